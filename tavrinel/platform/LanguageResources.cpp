/*
 * Parses the text of a language resource file into two tables, strings and icons, and answers
 * lookups by number from them. The latest section heading decides which table an entry goes to, so
 * a heading must come before the first entry. One malformed line rejects the whole text, and a
 * number given twice in a section keeps its last value.
 */
#include "tavrinel/platform/LanguageResources.h"

#include <charconv>
#include <sstream>

namespace tavrinel {
namespace {

// A trailing lone backslash is kept, and an unknown escape loses its backslash, so "\q" gives "q".
std::string Unescape(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        } else {
            text += value[i];
        }
    }
    return text;
}

std::string Lookup(const std::map<int, std::string>& table, int id) {
    const auto found = table.find(id);
    return found == table.end() ? std::string() : found->second;
}

}  // namespace

std::optional<LanguageResources> LanguageResources::Parse(const std::string& text) {
    LanguageResources resources;
    std::map<int, std::string>* section = nullptr;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line == "[strings]") {
            section = &resources.m_strings;
            continue;
        }
        if (line == "[icons]") {
            section = &resources.m_icons;
            continue;
        }
        const auto equals = line.find('=');
        if (section == nullptr || equals == std::string::npos || equals == 0) return std::nullopt;
        int id = 0;
        // The number must end exactly at the first "=": "103=a=b" gives 103 and "a=b", while "103
        // =a" is refused.
        const auto [end, error] = std::from_chars(line.data(), line.data() + equals, id);
        if (error != std::errc() || end != line.data() + equals) return std::nullopt;
        (*section)[id] = Unescape(line.substr(equals + 1));
    }
    return resources;
}

std::string LanguageResources::LoadString(int id) const {
    return Lookup(m_strings, id);
}

std::string LanguageResources::IconName(int id) const {
    return Lookup(m_icons, id);
}

}  // namespace tavrinel
