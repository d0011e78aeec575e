#pragma once

#include "tavrinel/platform/RegistryStore.h"

namespace tavrinel::kit {

// Stores the user interface language (1 English, 0 Chinese) for the next start. A store that
// cannot be written is not reported: the language then stays as it was.
void WriteLanguage(RegistryStore& registry, int languageCode);

}  // namespace tavrinel::kit
