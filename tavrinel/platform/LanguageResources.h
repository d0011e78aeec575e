#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavrinel {

// Where the user interface language is kept (the registry store) and its two codes; the window
// kit writes it, the start-up reads it.
inline constexpr const char* kRegistryKeyPath = "SOFTWARE\\com_ostrevan\\Tavrinel";
inline constexpr const char* kLanguageValueName = "LANGUAGE";
inline constexpr int kLanguageEnglish = 1;
inline constexpr int kLanguageChinese = 0;

// User interface texts by number (the language library's string resources).
class StringSource {
public:
    virtual ~StringSource() = default;
    // The text of string `id` (UTF-8); empty when the resources have none.
    virtual std::string LoadString(int id) const = 0;
};

// The strings and icons of one language. A resource file is UTF-8 text:
//   [strings]            numbered texts, "\n" and "\\" escaped
//   103=Tavrinel
//   [icons]              numbered icons: a freedesktop theme name or a file in the program dir
//   200=go-up
// Blank lines and lines starting with "#" are ignored.
class LanguageResources final : public StringSource {
public:
    // Nullopt when a line is neither a section, a comment nor "number=value".
    static std::optional<LanguageResources> Parse(const std::string& text);

    std::string LoadString(int id) const override;
    // The icon of number `id`; empty when none.
    std::string IconName(int id) const;

    const std::map<int, std::string>& Strings() const { return m_strings; }
    const std::map<int, std::string>& Icons() const { return m_icons; }

private:
    std::map<int, std::string> m_strings;
    std::map<int, std::string> m_icons;
};

// Finds and loads the resource file of a language by its base name ("EnglishRes",
// "ChineseRes").
class LanguageResourceLoader {
public:
    virtual ~LanguageResourceLoader() = default;
    // Nullptr when the file is missing, unreadable or malformed.
    virtual std::unique_ptr<LanguageResources> Load(const std::string& baseName) = 0;
    // Where Load looks for `baseName`, for the message when it is not there.
    virtual std::string Location(const std::string& baseName) const { return baseName; }
};

}  // namespace tavrinel
