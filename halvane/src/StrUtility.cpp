/*
 * Offers static text helpers: trimming, splitting, replacing, URL coding, strict number parsing,
 * phone number sorting, number reading and DES text encryption. They keep no state between calls
 * apart from a URL table built once. Helpers that take a non-const string mostly edit it in place
 * and return the same reference so calls can be chained. The IsConvertTo functions return 1 or 0,
 * write the result just on success, and accept a null out when a check is enough.
 */
#include "halvane/StrUtility.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "halvane/DesCipher.h"

namespace {

// A fixed set of six characters, so the result does not depend on the locale as isspace() does.
bool IsCSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool AllDigits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (!IsAsciiDigit(c)) return false;
    }
    return true;
}

// Spaces off both ends, sign taken off, leading zeros dropped; false when nothing is left
// before the zeros are dropped. An empty `digits` means the value zero.
bool PrepareSmallInteger(const std::string& text, char& sign, std::string& digits) {
    std::string s = text;
    CStrUtility::Trim(s);
    if (s.empty()) return false;
    sign = 0;
    if (s[0] == '+' || s[0] == '-') {
        sign = s[0];
        s.erase(0, 1);
        if (s.empty()) return false;
    }
    // "-007" gives the sign '-' and digits "7"; "000" gives empty digits.
    const size_t firstNonZero = s.find_first_not_of('0');
    digits = firstNonZero == std::string::npos ? std::string() : s.substr(firstNonZero);
    return true;
}

// The whole text read by strtol in `base`; the C string must end where the std::string ends.
bool ParseWholeLong(const std::string& text, int base, long& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtol() sets errno on a range error but does not clear it on success, so an old ERANGE
    // would be misread.
    errno = 0;
    value = std::strtol(begin, &end, base);
    if (errno == ERANGE) return false;
    // A zero byte inside text stops strtol() early and fails here. Empty text passes with value 0,
    // since end then equals begin.
    return end == begin + text.size();
}

}  // namespace

// Removes the space character alone; tabs and line ends stay.
std::string& CStrUtility::Trim(std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        s.clear();
        return s;
    }
    // The tail goes first so that the index in first stays valid. The search cannot fail here,
    // since a character other than a space exists.
    s.erase(s.find_last_not_of(' ') + 1);
    s.erase(0, first);
    return s;
}

// Unlike Trim(), this also removes whitespace inside the text, tabs and line ends included.
std::string& CStrUtility::RemoveAllSpace(std::string& s) {
    Trim(s);
    std::string kept;
    kept.reserve(s.size());
    for (unsigned char c : s) {
        if (!IsCSpace(c)) kept += static_cast<char>(c);
    }
    s.swap(kept);
    return s;
}

// Appends to out without clearing it. There is one piece more than there are separators: "a,,b"
// gives "a", "" and "b", and empty text gives one empty piece.
std::vector<std::string>& CStrUtility::Split(const std::string& text, char separator,
                                             std::vector<std::string>& out) {
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

std::vector<std::string> CStrUtility::Split(const std::string& text, char separator) {
    std::vector<std::string> out;
    Split(text, separator, out);
    return out;
}

// Changes ASCII letters alone, so bytes of multi-byte characters stay intact.
std::string& CStrUtility::Toupper(std::string& s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

std::string& CStrUtility::Tolower(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The sign of the result gives the order, as with std::string::compare(). Ignoring case compares
// upper-case copies, so '_' sorts after the letters.
int CStrUtility::Compare(const std::string& a, const std::string& b, bool ignoreCase) {
    if (!ignoreCase) return a.compare(b);
    std::string ua = a;
    std::string ub = b;
    return Toupper(ua).compare(Toupper(ub));
}

std::string& CStrUtility::replace_all(std::string& s, const std::string& pattern,
                                      const std::string& replacement) {
    // An empty pattern is found at every position, so the search would never run out.
    if (pattern.empty()) return s;
    // Replacing again from the start would never end.
    if (replacement.find(pattern) != std::string::npos) {
        return replace_all_distinct(s, pattern, replacement);
    }
    // Each search restarts at the beginning, so matches formed by a replacement are replaced too:
    // "aaaa" with "aa" to "a" ends as "a".
    for (size_t at = s.find(pattern); at != std::string::npos; at = s.find(pattern)) {
        s.replace(at, pattern.size(), replacement);
    }
    return s;
}

// A single pass that continues after the inserted text and never looks into it: "aaaa" with "aa"
// to "a" ends as "aa".
std::string& CStrUtility::replace_all_distinct(std::string& s, const std::string& pattern,
                                               const std::string& replacement) {
    if (pattern.empty()) return s;
    for (size_t at = s.find(pattern); at != std::string::npos;
         at = s.find(pattern, at + replacement.size())) {
        s.replace(at, pattern.size(), replacement);
    }
    return s;
}

namespace {

// Each byte's URL form in up to three characters, and how many of them count. Writing all three
// and advancing by the count keeps the loop free of unpredictable branches.
struct UrlEncodeTable {
    char text[256][3];
    unsigned char length[256];
    UrlEncodeTable() : text{}, length{} {
        static const char kHex[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            const bool keep =
                (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            text[c][0] = keep ? static_cast<char>(c) : '%';
            // Filled for kept characters as well; their length of 1 makes the encoder overwrite
            // these two.
            text[c][1] = kHex[c >> 4];
            text[c][2] = kHex[c & 0x0F];
            length[c] = keep ? 1 : 3;
        }
    }
};

}  // namespace

// Everything except ASCII letters and digits is escaped with lower-case hex digits: "a b" becomes
// "a%20b".
std::string CStrUtility::UrlEncode(const std::string& text) {
    static const UrlEncodeTable table;
    std::string out;
    // Three characters per input byte is the worst case, so the three writes below always fit; the
    // surplus is cut off at the end.
    out.resize(text.size() * 3);
    char* w = out.data();
    for (unsigned char c : text) {
        w[0] = table.text[c][0];
        w[1] = table.text[c][1];
        w[2] = table.text[c][2];
        w += table.length[c];
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return out;
}

std::string CStrUtility::UrlDecode(const std::string& text) {
    std::string out;
    // Decoding never lengthens the text, so the input size is enough.
    out.resize(text.size());
    char* w = out.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        int high;
        if (c == '+') {
            *w++ = ' ';
        } else if (c == '%' && i + 1 < n && (high = HexValue(p[i + 1])) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. With one hex digit, as in "%4" at the
            // end, that digit alone is the value. A "%" with no hex digit after it is copied
            // unchanged.
            const int low = i + 2 < n ? HexValue(p[i + 2]) : -1;
            *w++ = static_cast<char>(low >= 0 ? high * 16 + low : high);
            i += 2;  // the two characters after "%" are used up, as "%2x" reads them
        } else {
            *w++ = static_cast<char>(c);
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return out;
}

int CStrUtility::IsConvertToUChar(const std::string& text, unsigned char* out) {
    char sign;
    std::string digits;
    if (!PrepareSmallInteger(text, sign, digits)) return 0;
    // Zero passes with either sign, so "-0" is accepted.
    if (digits.empty()) {
        if (out) *out = 0;
        return 1;
    }
    if (sign == '-' || digits.size() > 3) return 0;
    const unsigned char value = static_cast<unsigned char>(std::atoi(digits.c_str()));
    // Converting back detects overflow: "300" is cut to 44, and "44" differs from "300".
    if (std::to_string(value) != digits) return 0;
    if (out) *out = value;
    return 1;
}

int CStrUtility::IsConvertToChar(const std::string& text, char* out) {
    char sign;
    std::string digits;
    if (!PrepareSmallInteger(text, sign, digits)) return 0;
    if (digits.empty()) {
        if (out) *out = 0;
        return 1;
    }
    if (digits.size() > 3) return 0;
    // The sign returns so that both texts can match: "-128" survives the round trip, while "200"
    // becomes -56 and fails.
    if (sign == '-') digits.insert(0, 1, '-');
    // Uses signed char because the signedness of plain char depends on the platform.
    const signed char value = static_cast<signed char>(std::atoi(digits.c_str()));
    if (std::to_string(value) != digits) return 0;
    if (out) *out = static_cast<char>(value);
    return 1;
}

// Follows strtol() rules, so leading whitespace, a sign and, in base 16, a "0x" prefix are
// accepted, unlike in IsConvertToUInt().
int CStrUtility::IsConvertToUShort(const std::string& text, unsigned short* out, int base) {
    long value;
    if (!ParseWholeLong(text, base, value) || value < 0 || value > 65535) return 0;
    if (out) *out = static_cast<unsigned short>(value);
    return 1;
}

int CStrUtility::IsConvertToShort(const std::string& text, short* out, int base) {
    long value;
    if (!ParseWholeLong(text, base, value) || value < -32768 || value > 32767) return 0;
    if (out) *out = static_cast<short>(value);
    return 1;
}

int CStrUtility::IsConvertToUInt(const std::string& text, unsigned int* out) {
    // Canonical form only: digits, no sign, no leading zeros; at most ten digits.
    if (text.empty() || text.size() > 10 || !AllDigits(text)) return 0;
    // "0" passes but "007" does not.
    if (text.size() > 1 && text[0] == '0') return 0;
    // Ten digits always fit in 64 bits, so the range test sees the true value: 4294967295 passes
    // and 4294967296 fails.
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > UINT32_MAX) return 0;
    if (out) *out = static_cast<unsigned int>(value);
    return 1;
}

// Has the same 32-bit range whatever the width of long, since out is an unsigned int.
int CStrUtility::IsConvertToULong(const std::string& text, unsigned int* out) {
    return IsConvertToUInt(text, out);
}

int CStrUtility::IsConvertToInt(const std::string& text, int* out) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    if (digits.empty() || digits.size() > 10 || !AllDigits(digits)) return 0;
    // Rejects "-0" as well as leading zeros, so each value has one accepted spelling.
    if (digits[0] == '0' && (digits.size() > 1 || negative)) return 0;
    // Read without its sign in 64 bits, because the magnitude of -2147483648 does not fit in an
    // int.
    const long long magnitude = std::strtoll(digits.c_str(), nullptr, 10);
    const long long value = negative ? -magnitude : magnitude;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    if (out) *out = static_cast<int>(value);
    return 1;
}

int CStrUtility::IsConvertToLong(const std::string& text, int* out) {
    return IsConvertToInt(text, out);
}

int CStrUtility::IsConvertToDouble(const std::string& text, double* out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // strtod() must use up the whole text, so even a trailing space fails, while leading
    // whitespace and forms such as "1e3" pass.
    if (end != begin + text.size()) return 0;
    if (out) *out = value;
    return 1;
}

// With removeSpace set, the caller's string is changed. The caller also chooses the answer for
// empty text, so it can be told apart from 0 and 1.
int CStrUtility::IsDigit(std::string& s, int removeSpace, int emptyResult) {
    if (removeSpace) RemoveAllSpace(s);
    if (s.empty()) return emptyResult;
    return AllDigits(s) ? 1 : 0;
}

// Skips characters that are not hex digits, so "0x1F" gives 31: the x drops out. Beyond eight
// digits the unsigned value wraps and the last eight count.
int CStrUtility::hStrToInt(const char* text) {
    if (text == nullptr) return 0;
    unsigned int value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const int digit = HexValue(static_cast<unsigned char>(*p));
        if (digit >= 0) value = value * 16u + static_cast<unsigned int>(digit);
    }
    return static_cast<int>(value);
}

// The zero test is needed because strchr() also finds the terminator of its string.
int CStrUtility::IsDtmf(char c) {
    return c != '\0' && std::strchr("1234567890*#", c) ? 1 : 0;
}

int CStrUtility::IsDtmf(const std::string& s) {
    if (s.empty()) return 0;
    for (char c : s) {
        if (!IsDtmf(c)) return 0;
    }
    return 1;
}

// Strips whitespace from the caller's string, then lets the first matching prefix decide. Longer
// prefixes must therefore be tested before the plain leading '0'.
EPhoneNumType CStrUtility::IsPhoneNumber(std::string& s, unsigned char minLength) {
    RemoveAllSpace(s);
    const unsigned char length = static_cast<unsigned char>(s.size() & 0xFF);
    if (s.empty() || length < minLength) return PHONE_NONE;
    const auto digitsFrom = [&s](size_t from) {
        std::string rest = s.substr(from);
        return IsDigit(rest, 0, 0) == 1;
    };
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    if (first == 'H' || first == 'S') {
        if (!digitsFrom(1)) return PHONE_NONE;
        return first == 'H' ? PHONE_SERVICE_H : PHONE_SERVICE_S;
    }
    // compare() stops at the end of a short string, so a number of one character simply does not
    // match.
    if (s.compare(0, 2, "00") == 0) return digitsFrom(2) ? PHONE_INTERNATIONAL : PHONE_NONE;
    if (s.compare(0, 3, "013") == 0 || s.compare(0, 3, "015") == 0) {
        // The prefix has matched, so the subtraction cannot go below zero. Three characters plus
        // nine make 12 here; the form without the 0 below makes 11.
        if (s.size() - 3 != 9) return PHONE_FIXED_AREA_CODE;
        return digitsFrom(3) ? PHONE_MOBILE_PREFIXED : PHONE_NONE;
    }
    if (s.compare(0, 2, "13") == 0 || s.compare(0, 2, "15") == 0) {
        if (s.size() - 2 != 9) return PHONE_FIXED;
        return digitsFrom(2) ? PHONE_MOBILE : PHONE_NONE;
    }
    if (first != '0') return digitsFrom(0) ? PHONE_FIXED : PHONE_NONE;
    return digitsFrom(1) ? PHONE_FIXED_AREA_CODE : PHONE_NONE;
}

std::string CStrUtility::GetReadNumerical(int number) {
    // Indexed by the digit's power of ten, with W at 4 and Y at 8. An int has at most ten digits,
    // so the index stays inside the table.
    static const char kUnits[] = {0, 'S', 'B', 'Q', 'W', 'S', 'B', 'Q', 'Y', 'S', 'B', 'Q'};
    // Widened before negation, because the smallest int has no positive counterpart.
    const long long magnitude = number < 0 ? -static_cast<long long>(number) : number;
    const std::string digits = std::to_string(magnitude);
    std::string symbols;  // least significant first; back() is the latest symbol
    const auto isLetter = [](char c) { return c >= 'A' && c <= 'Z'; };
    for (size_t pos = 0; pos < digits.size(); ++pos) {
        const char digit = digits[digits.size() - 1 - pos];
        const char unit = kUnits[pos];
        const char last = symbols.empty() ? '\0' : symbols.back();
        if (digit == '0') {
            if (symbols.empty()) continue;
            if (unit == 'W' || unit == 'Y') {
                // 105000 has a zero at W, yet W must be written for the digits above it; the
                // reading is "SW05Q".
                if (last != '0') symbols += '0';
                symbols += unit;
            } else if (last != '0' && last != 'W' && last != 'Y') {
                // A run of zeros gives one '0', and none directly above W or Y: 1005 reads "1Q05".
                symbols += '0';
            }
        } else if (unit == 'Y') {
            // Removes a W whose group had no digits: 100000005 has built "50W" by now, drops the W
            // and ends as "1Y05".
            if (isLetter(last)) symbols.pop_back();
            symbols += 'Y';
            symbols += digit;
        } else {
            if (unit != 0) symbols += unit;
            symbols += digit;
        }
    }
    if (symbols.empty()) return "0";
    std::string reading(symbols.rbegin(), symbols.rend());
    // 12 is built as "1S2" and shortened to "S2". The 'F' must be added afterwards, or -12 would
    // no longer begin with "1S" and would keep its 1.
    if (reading.size() >= 2 && reading.compare(0, 2, "1S") == 0) reading.erase(0, 1);
    if (number < 0) reading.insert(0, 1, 'F');
    return reading;
}

namespace {

// Uses the first eight bytes of key and fills a shorter key with zero bytes. Both directions build
// their cipher here, so they agree on this.
DesCipher TextCipherFor(const std::string& key) {
    unsigned char keyBytes[8] = {};
    std::memcpy(keyBytes, key.data(), key.size() < 8 ? key.size() : 8);
    return DesCipher(keyBytes, DesVariant::TextCipher());
}

}  // namespace

// Encrypts each eight-byte block separately, without chaining. The result is binary and may
// contain zero bytes, so use its size rather than C string functions.
std::string CStrUtility::des_e(const std::string& plain, const std::string& key) {
    const DesCipher cipher = TextCipherFor(key);
    std::string out;
    // Rounds up to whole blocks: 10 bytes give 17 / 8 * 8 = 16.
    out.reserve((plain.size() + 7) / 8 * 8);
    for (size_t at = 0; at < plain.size(); at += 8) {
        // Cleared for every block, so a short last block is padded with zero bytes.
        unsigned char in[8] = {};
        unsigned char block[8];
        std::memcpy(in, plain.data() + at, plain.size() - at < 8 ? plain.size() - at : 8);
        cipher.EncryptBlock(in, block);
        out.append(reinterpret_cast<const char*>(block), 8);
    }
    return out;
}

std::string CStrUtility::des_d(const std::string& cipherText, const std::string& key) {
    const DesCipher cipher = TextCipherFor(key);
    std::string out;
    out.reserve(cipherText.size());
    for (size_t at = 0; at < cipherText.size(); at += 8) {
        unsigned char in[8] = {};
        unsigned char block[8];
        std::memcpy(in, cipherText.data() + at,
                    cipherText.size() - at < 8 ? cipherText.size() - at : 8);
        cipher.DecryptBlock(in, block);
        // No length is stored, so padding is removed by stopping at the first zero byte of each
        // block. The plain text must therefore contain no zero bytes; one would cut off the rest
        // of its block.
        out.append(reinterpret_cast<const char*>(block),
                   strnlen(reinterpret_cast<const char*>(block), 8));
    }
    return out;
}
