#include "tavrinel/store/DbText.h"

#include <strings.h>

#include "halvane/StrUtility.h"

namespace tavrinel::store_text {

// With a UTF-8 in-memory charset the borders are identities: bytes pass unchanged, also bytes
// that are not valid UTF-8 (DICOM text in another character set), which a conversion would
// replace.
bool MemoryIsUtf8() {
    const std::string charset = CStrUtility::AnsiCharset();
    return strcasecmp(charset.c_str(), "UTF-8") == 0 || strcasecmp(charset.c_str(), "UTF8") == 0;
}

std::string MemoryToDatabase(const std::string& text) {
    return MemoryIsUtf8() ? text : CStrUtility::GBK2UTF8(text);
}

// On Linux the OEM and ANSI code pages are one charset.
std::string DatabaseToOem(const std::string& text) {
    return MemoryIsUtf8() ? text : CStrUtility::UTF82GBK(text);
}

std::string DatabaseToMemory(const std::string& text) {
    return MemoryIsUtf8() ? text : CStrUtility::UTF82GBK(text);
}

}  // namespace tavrinel::store_text
