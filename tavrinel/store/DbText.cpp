#include "tavrinel/store/DbText.h"

namespace tavrinel::store_text {

// The agent's in-memory text is the locale's character set, UTF-8 on every supported system,
// so the borders are identities until the code page conversions are wired in.
bool MemoryIsUtf8() { return true; }
std::string MemoryToDatabase(const std::string& text) { return text; }
std::string DatabaseToOem(const std::string& text) { return text; }
std::string DatabaseToMemory(const std::string& text) { return text; }

}  // namespace tavrinel::store_text
