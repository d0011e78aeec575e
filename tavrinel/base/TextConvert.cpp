/*
 * Converts text between a narrow charset, UTF-16 and UTF-8 through iconv. Every public conversion
 * comes down to NarrowToWide or WideToNarrow, which cut the source at its first zero and hand its
 * bytes to Convert, together with a substitute already encoded for the target and a rule for
 * stepping over bad input. Conversions from one narrow form to another go through UTF-16, so a
 * replacement made in the first step is converted again in the second.
 */
#include "tavrinel/base/TextConvert.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "halvane/StrUtility.h"

namespace tavrinel {
namespace {

const char* const kConversionError = "Error in conversion.";

// The byte order is named because plain "UTF-16" may make iconv write a byte order mark, which
// would end up as an extra unit at the front of the text.
const char* Utf16Name() {
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

// Compares without case, hyphens and underscores, so "utf-8" and "UTF_8" both match.
bool IsUtf8Name(const std::string& charset) {
    std::string upper;
    for (char c : charset) {
        if (c != '-' && c != '_') upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return upper == "UTF8";
}

class IconvHandle {
public:
    IconvHandle(const std::string& to, const std::string& from)
        : m_cd(iconv_open(to.c_str(), from.c_str())) {
        // iconv_open signals failure with -1, not null. Throwing here also keeps the destructor
        // from running, so iconv_close never gets that value.
        if (m_cd == reinterpret_cast<iconv_t>(-1)) throw TextConversionError(kConversionError);
    }
    ~IconvHandle() { iconv_close(m_cd); }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// How many input bytes an unconvertible sequence at `in` spans: one byte of a narrow source,
// one UTF-16 unit (two for a surrogate pair) of a wide source.
using SkipFn = std::size_t (*)(const char* in, std::size_t left);

std::size_t SkipNarrow(const char*, std::size_t) {
    return 1;
}

// A valid pair such as D83D DE00 is skipped as 4 bytes and so yields one substitute, not two; a
// lone surrogate is skipped as 2. The units are copied out with memcpy because the byte pointer
// need not be aligned for char16_t.
std::size_t SkipWide(const char* in, std::size_t left) {
    if (left < 2) return left;
    char16_t first;
    std::memcpy(&first, in, 2);
    if (first >= 0xD800 && first <= 0xDBFF && left >= 4) {
        char16_t second;
        std::memcpy(&second, in + 2, 2);
        if (second >= 0xDC00 && second <= 0xDFFF) return 4;
    }
    return 2;
}

// Converts bytes, replacing what the target cannot take instead of failing, the way the
// platform conversions do without their strict flag.
std::string Convert(const char* input, std::size_t length, const std::string& from,
                    const std::string& to, const std::string& substitute, SkipFn skip) {
    std::string output;
    if (length == 0) return output;
    IconvHandle cd(to, from);
    // Only a first guess, since the buffer doubles when it fills: 3 input bytes start with 28. The
    // size is never below 20, which the substitute step relies on.
    output.resize(length * 4 + 16);
    char* in = const_cast<char*>(input);
    std::size_t inLeft = length;
    std::size_t used = 0;
    while (true) {
        // Worked out again on each round, because a resize may have moved the buffer.
        char* out = output.data() + used;
        std::size_t outLeft = output.size() - used;
        const std::size_t rc = iconv(cd.get(), inLeft > 0 ? &in : nullptr, &inLeft, &out, &outLeft);
        used = output.size() - outLeft;
        if (rc != static_cast<std::size_t>(-1)) {
            if (inLeft == 0) {
                // Flush any shift state of a stateful target.
                char* flushOut = output.data() + used;
                std::size_t flushLeft = output.size() - used;
                if (iconv(cd.get(), nullptr, nullptr, &flushOut, &flushLeft) !=
                    static_cast<std::size_t>(-1)) {
                    used = output.size() - flushLeft;
                    break;
                }
                // When the flush finds no room, the buffer grows and the loop comes round with no
                // input left; iconv then gets a null source and writes the pending shift sequence.
                if (errno != E2BIG) break;
                output.resize(output.size() * 2);
                continue;
            }
            continue;
        }
        if (errno == E2BIG) {
            // iconv has already moved `in` and `inLeft` past what it converted, so the next round
            // goes on from there.
            output.resize(output.size() * 2);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // `in` stands at the start of the refused sequence. In UTF-8 input ending with the
            // cut-off bytes E4 BD, each byte is skipped by itself, which gives two substitutes.
            const std::size_t n = skip(in, inLeft);
            in += n;
            inLeft -= n;
            // One doubling is enough: it adds at least 20 bytes, and the substitutes used here are
            // at most 3 long.
            if (output.size() - used < substitute.size()) output.resize(output.size() * 2);
            std::memcpy(output.data() + used, substitute.data(), substitute.size());
            used += substitute.size();
            // Puts the descriptor back in its initial state without writing anything, so the next
            // sequence is read afresh.
            iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
            if (inLeft == 0) break;
        } else {
            throw TextConversionError(kConversionError);
        }
    }
    output.resize(used);
    return output;
}

// The two bytes are in the machine's own order, matching the one Utf16Name selects.
std::string WideSubstitute() {
    const char16_t replacement = u'\uFFFD';
    return std::string(reinterpret_cast<const char*>(&replacement), sizeof replacement);
}

std::u16string BytesToWide(const std::string& bytes) {
    std::u16string wide(bytes.size() / 2, u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * 2);
    // The result ends at the first terminating zero, as a zero-terminated buffer would.
    const auto end = wide.find(u'\0');
    if (end != std::u16string::npos) wide.resize(end);
    return wide;
}

// Counts UTF-16 units, not bytes; the caller doubles it for Convert.
std::size_t WideLength(const std::u16string& text) {
    const auto end = text.find(u'\0');
    return end == std::u16string::npos ? text.size() : end;
}

}  // namespace

std::string NarrowCharset() {
    return CStrUtility::AnsiCharset();
}

std::u16string NarrowToWide(const std::string& text, const std::string& charset) {
    return BytesToWide(Convert(text.c_str(), std::strlen(text.c_str()), charset, Utf16Name(),
                               WideSubstitute(), SkipNarrow));
}

std::string WideToNarrow(const std::u16string& text, const std::string& charset) {
    // Must be bytes of the target charset, since Convert copies them in unconverted; EF BF BD is
    // U+FFFD in UTF-8.
    const std::string substitute = IsUtf8Name(charset) ? "\xEF\xBF\xBD" : "?";
    std::string narrow = Convert(reinterpret_cast<const char*>(text.data()), WideLength(text) * 2,
                                 Utf16Name(), charset, substitute, SkipWide);
    narrow.resize(std::strlen(narrow.c_str()));
    return narrow;
}

std::u16string AnsiToWide(const std::string& text) {
    return NarrowToWide(text, NarrowCharset());
}
std::string WideToUtf8(const std::u16string& text) {
    return WideToNarrow(text, "UTF-8");
}
std::u16string Utf8ToWide(const std::string& text) {
    return NarrowToWide(text, "UTF-8");
}
std::string WideToOem(const std::u16string& text) {
    return WideToNarrow(text, NarrowCharset());
}

// A byte that is invalid in the narrow charset becomes U+FFFD on the way to UTF-16 and comes out
// as EF BF BD.
std::string AnsiToUtf8(const std::string& text) {
    return WideToUtf8(AnsiToWide(text));
}
std::string Utf8ToOem(const std::string& text) {
    return WideToOem(Utf8ToWide(text));
}

}  // namespace tavrinel
