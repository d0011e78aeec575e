#pragma once

#include <stdexcept>
#include <string>

namespace tavrinel {

// Conversions between the machine's narrow code pages, UTF-16 and UTF-8. On Linux the "ANSI"
// and "OEM" code pages are both the narrow charset of the locale (UTF-8 for plain ASCII
// locales, GBK when chosen). Sources are taken as zero-terminated: text after an embedded NUL
// is ignored. Invalid or unrepresentable sequences are replaced (U+FFFD, or "?" in a narrow
// target that cannot hold it), never reported. Failures throw TextConversionError carrying
// "Error in conversion." (the charset cannot be used).
class TextConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The iconv name of the narrow charset that stands for the ANSI and OEM code pages: the
// foundation library's choice (CStrUtility::AnsiCharset).
std::string NarrowCharset();

std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToOem(const std::string& text);

std::u16string AnsiToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);
std::u16string Utf8ToWide(const std::string& text);
std::string WideToOem(const std::u16string& text);

// The same steps with the narrow charset named explicitly (an iconv name such as "GBK").
std::u16string NarrowToWide(const std::string& text, const std::string& charset);
std::string WideToNarrow(const std::u16string& text, const std::string& charset);

}  // namespace tavrinel
