#pragma once

#include <string>
#include <vector>

// Telephone number classes of CStrUtility::IsPhoneNumber.
enum EPhoneNumType {
    PHONE_NONE = 0,             // not a telephone number
    PHONE_MOBILE = 1,           // 13x/15x and 9 more digits
    PHONE_MOBILE_PREFIXED = 2,  // the same with a leading 0
    PHONE_FIXED = 3,            // digits only (also a 13x/15x text of another length)
    PHONE_FIXED_AREA_CODE = 4,  // a leading 0 and digits
    PHONE_INTERNATIONAL = 5,    // "00" and digits
    PHONE_SERVICE_S = 6,        // "S" and digits
    PHONE_SERVICE_H = 7         // "H" and digits
};

// Narrow-string chores: code pages, trimming and splitting, URL escaping, strict number parsing,
// telephone and keypad strings, spoken numbers and the DES text cipher.
//
// Code pages: the "ANSI" code page (called GBK in the names below) is AnsiCharset(). Wide
// strings are UTF-16: each wchar_t holds one UTF-16 code unit, so a character outside the BMP
// takes two elements (a surrogate pair) and round trips are exact. A wchar_t above 0xFFFF given
// to a conversion is taken as a code point (U+FFFD when above U+10FFFF). Every conversion stops
// at the first zero, returns empty when the code page is unknown, writes "?" for a character the
// target code page cannot hold (U+FFFD when the target is UTF-8) and U+FFFD for each malformed
// input byte.
class CStrUtility {
public:
    // Chooses the iconv name of the ANSI code page (for example "GBK"); empty returns to the
    // locale's. Thread-safe.
    static void SetAnsiCharset(const std::string& charset);
    // The chosen name, else the locale's charset, UTF-8 when the locale names plain ASCII.
    static std::string AnsiCharset();

    static std::wstring GBK2Unicode(const std::string& text);
    static std::string Unicode2GBK(const std::wstring& text);
    static std::wstring UTF82Unicode(const std::string& text);
    static std::string Unicode2UTF8(const std::wstring& text);
    static std::string GBK2UTF8(const std::string& text);
    static std::string UTF82GBK(const std::string& text);

    // Decodes one sequence (up to six bytes, not validated) at *pos and advances *pos; a byte
    // that cannot lead gives 63 ("?") and advances by one. Stops at a zero byte inside the
    // sequence, so it never reads past the end of a zero-terminated string.
    static unsigned int utf8_decode(const char* s, unsigned int* pos);
    // The same, bounded by the buffer's length: a sequence cut by the end gives 63 and moves
    // *pos to length; *pos at or beyond length gives 0 and leaves *pos alone.
    static unsigned int utf8_decode(const char* s, unsigned int* pos, unsigned int length);

    static std::string& Trim(std::string& s);            // spaces (0x20) at both ends
    static std::string& RemoveAllSpace(std::string& s);  // every C-locale white space byte
    static std::vector<std::string>& Split(const std::string& text, char separator,
                                           std::vector<std::string>& out);  // appends
    static std::vector<std::string> Split(const std::string& text, char separator);
    static std::string& Toupper(std::string& s);
    static std::string& Tolower(std::string& s);
    static int Compare(const std::string& a, const std::string& b, bool ignoreCase);
    // Replaces until no occurrence is left. An empty pattern changes nothing; a replacement that
    // holds the pattern gets one left-to-right pass instead of an endless loop.
    static std::string& replace_all(std::string& s, const std::string& pattern,
                                    const std::string& replacement);
    // One left-to-right pass; an empty pattern changes nothing.
    static std::string& replace_all_distinct(std::string& s, const std::string& pattern,
                                             const std::string& replacement);

    static std::string UrlEncode(const std::string& text);
    // "%" not followed by a hexadecimal digit is copied as it stands.
    static std::string UrlDecode(const std::string& text);

    // Number checks: 1 accepted, 0 rejected; out may be null and is written only on acceptance.
    static int IsConvertToUChar(const std::string& text, unsigned char* out);
    static int IsConvertToChar(const std::string& text, char* out);
    static int IsConvertToUShort(const std::string& text, unsigned short* out, int base);
    static int IsConvertToShort(const std::string& text, short* out, int base);
    static int IsConvertToUInt(const std::string& text, unsigned int* out);
    static int IsConvertToULong(const std::string& text, unsigned int* out);
    static int IsConvertToInt(const std::string& text, int* out);
    static int IsConvertToLong(const std::string& text, int* out);
    static int IsConvertToDouble(const std::string& text, double* out);
    static int IsDigit(std::string& s, int removeSpace, int emptyResult);
    // Accumulates every hexadecimal digit of the text, skipping the rest; wraps on overflow.
    static int hStrToInt(const char* text);

    static int IsDtmf(char c);
    static int IsDtmf(const std::string& s);
    static EPhoneNumType IsPhoneNumber(std::string& s, unsigned char minLength);
    // Chinese reading in letters: digits, S ten, B hundred, Q thousand, W 10^4, Y 10^8, F minus.
    static std::string GetReadNumerical(int number);

    // DES text cipher: the key is the first 8 bytes of the key text, zero padded; des_e pads the
    // text with zero bytes to whole blocks, des_d drops each block from its first zero byte.
    static std::string des_e(const std::string& plain, const std::string& key);
    static std::string des_d(const std::string& cipher, const std::string& key);

private:
    CStrUtility() = delete;
};
