#pragma once

#include <string>

namespace tavrinel::store_text {

// The borders between the in-memory narrow text and the UTF-8 of the database. Statements are
// converted here before they run; paths read back for the file system come back through here.
// True when the in-memory charset is UTF-8, which makes every border an identity.
bool MemoryIsUtf8();

std::string MemoryToDatabase(const std::string& text);
std::string DatabaseToOem(const std::string& text);
std::string DatabaseToMemory(const std::string& text);

}  // namespace tavrinel::store_text
