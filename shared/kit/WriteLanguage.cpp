/*
 * Stores the code as one unsigned 32-bit registry value without a range check, so -1 becomes
 * 4294967295.
 */
#include "shared/kit/WriteLanguage.h"

#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel::kit {

void WriteLanguage(RegistryStore& registry, int languageCode) {
    registry.WriteDword(kRegistryKeyPath, kLanguageValueName,
                        static_cast<std::uint32_t>(languageCode));
}

}  // namespace tavrinel::kit
