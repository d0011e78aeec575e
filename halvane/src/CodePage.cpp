// Code page conversions of CStrUtility through iconv.
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "halvane/StrUtility.h"

namespace {

// Guards g_chosenCharset, which SetAnsiCharset may replace while another thread converts.
std::mutex g_charsetMutex;
std::string g_chosenCharset;  // empty: the locale's

const char kUtf8[] = "UTF-8";
const char kUtf16[] = "UTF-16LE";
// U+FFFD, the replacement character, as UTF-8 bytes. The next constant is the same character as
// UTF-16LE, low byte first.
const char kReplacementUtf8[] = "\xEF\xBF\xBD";
const char kReplacementUtf16[] = "\xFD\xFF";

// Drops '-' and '_' and raises a to z before comparing, so "utf-8", "UTF_8" and "utf8" all match.
bool IsUtf8Name(const std::string& name) {
    std::string n;
    for (char c : name) {
        if (c != '-' && c != '_') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return n == "UTF8";
}

// Owns one iconv descriptor. iconv_open reports failure as (iconv_t)-1, so ok() must be checked
// before get() is used. Copying is deleted because two owners would close the same descriptor
// twice.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (ok()) iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// How many input bytes to skip, and what to write, when iconv refuses the input at p.
using SkipFn = size_t (*)(const char* p, size_t left);

// Used for byte-oriented input, where the length of a bad character is unknown. Conversion resumes
// at the very next byte, so several bad bytes in a row can give several replacements.
size_t SkipOneByte(const char*, size_t) {
    return 1;
}

// One UTF-16LE character: a valid surrogate pair counts as one, anything else one unit.
size_t SkipUtf16Char(const char* p, size_t left) {
    // A lone trailing byte is no full unit; returning what is left keeps the skip inside the
    // input.
    if (left < 2) return left;
    const unsigned unit =
        static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8);
    // Example: bytes 3D D8 00 DE are the units D83D and DE00, a valid pair, so 4 is returned and
    // the character yields one replacement, not two.
    if (unit >= 0xD800 && unit < 0xDC00 && left >= 4) {
        const unsigned next =
            static_cast<unsigned char>(p[2]) | (static_cast<unsigned char>(p[3]) << 8);
        if (next >= 0xDC00 && next < 0xE000) return 4;
    }
    return 2;
}

// Converts len bytes; input that cannot be converted becomes `replacement` (already in the
// target code page). False when the code pages are unknown or iconv fails otherwise.
bool Convert(const char* to, const char* from, const char* in, size_t len, std::string& out,
             const std::string& replacement, SkipFn skip) {
    IconvHandle cd(to, from);
    if (!cd.ok()) return false;
    out.clear();
    char buffer[4096];
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = len;
    bool flushing = false;
    for (;;) {
        char* outPtr = buffer;
        size_t outLeft = sizeof(buffer);
        // Once the input is used up, a call without input makes iconv write any closing shift
        // sequence that a stateful code page needs.
        const size_t rc = flushing ? iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft)
                                   : iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        // Saved at once, because the append below may allocate and change errno.
        const int err = errno;
        // Appended before the result is examined: iconv may have converted a good stretch before
        // it stopped, and that output must come ahead of any replacement.
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (rc != static_cast<size_t>(-1)) {
            if (flushing) return true;
            flushing = true;
            continue;
        }
        // The output buffer was full. Its bytes are already in out and iconv has advanced inPtr
        // and inLeft, so the loop goes on with an empty buffer.
        if (err == E2BIG) continue;
        if (err == EILSEQ) {
            out += replacement;
            const size_t n = skip(inPtr, inLeft);
            inPtr += n;
            inLeft -= n;
        } else if (err == EINVAL) {  // a sequence cut by the end of the input
            out += replacement;
            inPtr += inLeft;
            inLeft = 0;
        } else {
            return false;
        }
    }
}

// Gives one wchar_t per UTF-16 unit, so a character above U+FFFF takes two elements even where
// wchar_t has 32 bits. Text after an embedded zero byte is dropped, and a failed conversion gives
// an empty string.
std::wstring ToWide(const std::string& text, const std::string& charset) {
    const size_t len = std::strlen(text.c_str());
    std::string utf16;
    if (!Convert(kUtf16, charset.c_str(), text.data(), len, utf16,
                 std::string(kReplacementUtf16, 2), SkipOneByte)) {
        return std::wstring();
    }
    std::wstring result;
    result.reserve(utf16.size() / 2);
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        // Low byte first: 2D 4E becomes 0x4E2D. The casts to unsigned char stop bytes from 0x80 up
        // being sign-extended.
        result += static_cast<wchar_t>(static_cast<unsigned char>(utf16[i]) |
                                       (static_cast<unsigned char>(utf16[i + 1]) << 8));
    }
    return result;
}

void AppendUnit(std::string& utf16, unsigned unit) {
    utf16 += static_cast<char>(unit & 0xFF);
    utf16 += static_cast<char>(unit >> 8);
}

// Accepts both wide forms: surrogate units, as ToWide produces them, pass through unchanged, while
// whole code points above U+FFFF are split here. Ends at the first zero, as ToWide does.
std::string FromWide(const std::wstring& text, const std::string& charset) {
    std::string utf16;
    utf16.reserve(text.size() * 2);
    for (wchar_t wc : text) {
        // wchar_t may be signed; the mask removes the sign bits that widening to a 64-bit long
        // would add.
        const unsigned long c = static_cast<unsigned long>(wc) & 0xFFFFFFFFul;
        if (c == 0) break;
        if (c <= 0xFFFF) {
            AppendUnit(utf16, static_cast<unsigned>(c));
        } else if (c <= 0x10FFFF) {
            // Example: U+1F600 gives v = 0xF600; v >> 10 is 0x3D, making 0xD83D, and the low ten
            // bits are 0x200, making 0xDC00 + 0x200 = 0xDE00.
            const unsigned long v = c - 0x10000;
            AppendUnit(utf16, static_cast<unsigned>(0xD800 + (v >> 10)));
            AppendUnit(utf16, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
        } else {
            AppendUnit(utf16, 0xFFFD);
        }
    }
    // Convert adds the replacement without converting it, so it has to suit the target: U+FFFD for
    // UTF-8, a plain question mark for other code pages.
    const std::string replacement = IsUtf8Name(charset) ? kReplacementUtf8 : "?";
    std::string result;
    if (!Convert(charset.c_str(), kUtf16, utf16.data(), utf16.size(), result, replacement,
                 SkipUtf16Char)) {
        return std::string();
    }
    return result;
}

}  // namespace

void CStrUtility::SetAnsiCharset(const std::string& charset) {
    std::lock_guard<std::mutex> lock(g_charsetMutex);
    g_chosenCharset = charset;
}

std::string CStrUtility::AnsiCharset() {
    {
        std::lock_guard<std::mutex> lock(g_charsetMutex);
        // The copy is made while the lock is held, so a concurrent SetAnsiCharset cannot alter it
        // halfway.
        if (!g_chosenCharset.empty()) return g_chosenCharset;
    }
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0') return kUtf8;
    const std::string name = codeset;
    // These are names for plain ASCII, as the "C" locale reports. ASCII is a subset of UTF-8, so
    // choosing UTF-8 reads the same text and also keeps other characters.
    if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII" || name == "646") {
        return kUtf8;
    }
    return name;
}

// Despite the name, the code page is whatever AnsiCharset returns at the time of the call, not
// necessarily GBK.
std::wstring CStrUtility::GBK2Unicode(const std::string& text) {
    return ToWide(text, AnsiCharset());
}

std::string CStrUtility::Unicode2GBK(const std::wstring& text) {
    return FromWide(text, AnsiCharset());
}

std::wstring CStrUtility::UTF82Unicode(const std::string& text) {
    return ToWide(text, kUtf8);
}

std::string CStrUtility::Unicode2UTF8(const std::wstring& text) {
    return FromWide(text, kUtf8);
}

std::string CStrUtility::GBK2UTF8(const std::string& text) {
    return Unicode2UTF8(GBK2Unicode(text));
}

std::string CStrUtility::UTF82GBK(const std::string& text) {
    return Unicode2GBK(UTF82Unicode(text));
}

// Takes the sequence length from the lead byte (0xE4 means 3) and passes the end position to the
// bounded overload. On the terminating zero it returns 0 yet still moves pos past it, so a caller
// must stop at 0.
unsigned int CStrUtility::utf8_decode(const char* s, unsigned int* pos) {
    const unsigned char lead = static_cast<unsigned char>(s[*pos]);
    unsigned length = 1;
    if (lead >= 0xC0 && lead < 0xFE) {
        length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
    }
    // A zero byte ends a C string: never look beyond it.
    for (unsigned i = 1; i < length; ++i) {
        // The zero becomes the limit, so the overload sees a cut sequence, returns 63 and leaves
        // pos on the zero.
        if (s[*pos + i] == '\0') return utf8_decode(s, pos, *pos + i);
    }
    return utf8_decode(s, pos, *pos + length);
}

// Decodes one character at pos and moves pos behind it; length is the end position in s, not a
// count from pos. A stray continuation byte, 0xFE or 0xFF costs one byte and gives 63, the code of
// '?'.
unsigned int CStrUtility::utf8_decode(const char* s, unsigned int* pos, unsigned int length) {
    // Leaves pos alone at the end, and ensures that length - *pos below cannot wrap.
    if (*pos >= length) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s) + *pos;
    const unsigned char lead = p[0];
    unsigned count;
    unsigned value;
    if (lead < 0x80) {
        *pos += 1;
        return lead;
    } else if (lead < 0xC0 || lead >= 0xFE) {
        *pos += 1;
        return 63;
    } else if (lead < 0xE0) {
        count = 2;
        value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        count = 3;
        value = lead & 0x0Fu;
    } else if (lead < 0xF8) {
        count = 4;
        value = lead & 0x07u;
    } else if (lead < 0xFC) {
        count = 5;
        value = lead & 0x03u;
    } else {
        count = 6;
        value = lead & 0x01u;
    }
    if (length - *pos < count) {
        *pos = length;
        return 63;
    }
    // Each further byte adds six bits. Example: E4 B8 AD starts with 4, becomes 0x138 and then
    // 0x4E2D.
    for (unsigned i = 1; i < count; ++i) value = (value << 6) | (p[i] & 0x3Fu);
    *pos += count;
    return value;
}
