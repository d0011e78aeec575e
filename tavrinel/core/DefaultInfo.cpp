/*
 * Pulls four server addresses out of a small XML file: the path is checked, the document parsed,
 * and one walk over the selected element's children fills a struct that is returned by value. The
 * parse tree lives only for the call, so the texts are copied out of it.
 */
#include "tavrinel/core/DefaultInfo.h"

#include <tinyxml.h>

#include <cstring>
#include <filesystem>

namespace tavrinel {
namespace {

std::string TextOf(const TiXmlElement& element) {
    const char* text = element.GetText();
    // GetText gives null for an element without text, and a std::string must not be built from
    // null.
    return text == nullptr ? std::string() : std::string(text);
}

}  // namespace

DefaultServerAddresses ReadDefaultInfo(const std::string& path) {
    DefaultServerAddresses addresses;
    std::error_code error;
    // The size check comes before the parser opens the file: 1048576 bytes still pass, one more
    // does not. The error_code overloads report a missing file without throwing.
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > kMaxDefaultInfoSize || error) {
        return addresses;
    }
    TiXmlDocument document;
    if (!document.LoadFile(path.c_str())) return addresses;
    const TiXmlElement* root = document.RootElement();
    const TiXmlElement* selection = root == nullptr ? nullptr : root->FirstChildElement();
    const TiXmlAttribute* cityAttribute =
        selection == nullptr ? nullptr : selection->FirstAttribute();
    if (cityAttribute == nullptr || cityAttribute->Value() == nullptr) return addresses;
    const std::string city = cityAttribute->Value();

    for (const TiXmlElement* child = selection->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const char* childCity = child->Attribute("City");
        if (childCity == nullptr || city != childCity) continue;
        // No break follows a match, so an empty element in a later match overwrites an earlier
        // address with an empty string.
        for (const TiXmlElement* item = child->FirstChildElement(); item != nullptr;
             item = item->NextSiblingElement()) {
            const char* name = item->Value();
            if (std::strcmp(name, "WebLoginURL") == 0) {
                addresses.webLoginUrl = TextOf(*item);
            } else if (std::strcmp(name, "RegisterURL") == 0) {
                addresses.registerUrl = TextOf(*item);
            } else if (std::strcmp(name, "RetrievalPWDURL") == 0) {
                addresses.retrievalPwdUrl = TextOf(*item);
            } else if (std::strcmp(name, "VersionManageURL") == 0) {
                addresses.versionManageUrl = TextOf(*item);
            }
        }
    }
    return addresses;
}

}  // namespace tavrinel
