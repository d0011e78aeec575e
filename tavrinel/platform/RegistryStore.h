#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavrinel {

// The machine-wide store of small values that the program keeps outside its settings files
// (the user interface language). Keys are paths such as "SOFTWARE\com_ostrevan\Tavrinel".
class RegistryStore {
public:
    virtual ~RegistryStore() = default;
    // Nullopt when the key or value is missing or is no number.
    virtual std::optional<std::uint32_t> ReadDword(const std::string& keyPath,
                                                   const std::string& valueName) const = 0;
    // False when the store cannot be written.
    virtual bool WriteDword(const std::string& keyPath, const std::string& valueName,
                            std::uint32_t value) = 0;
};

}  // namespace tavrinel
