/*
 * Builds and reads small XML fragments by plain text search, without a parser. The entity
 * conversions run one replacement scan over paired tables. The readers find an opening tag and
 * return the text up to the next closing tag, leaving entities in it as they stand. The typed
 * variants convert to or from text and go through the string versions.
 */
#include "halvane/XmlUtility.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

using EntityTable = std::array<const char*, 5>;

// Table positions decide ties: the lower position wins when two matches start together.
const EntityTable kCharacters = {"&", "<", ">", "\"", "'"};
// Paired by index with kCharacters, so an entry moved in one table must move in the other.
const EntityTable kBaseEntities = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
const EntityTable kHexCharacters = {"&", "<", ">", "'", "\""};
// The two quotes stand in the opposite order to the base tables, matching kHexCharacters.
const EntityTable kHexEntities = {"&#38;", "&#60;", "&#62;", "&#39;", "&#34;"};

// Goes over the input once and never rescans its own output, so "&lt;" encodes to "&amp;lt;", and
// decoding that gives "&lt;" back, not "<".
std::string ReplaceAll(const std::string& text, const EntityTable& from, const EntityTable& to) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (true) {
        std::size_t earliest = std::string::npos;
        std::size_t which = 0;
        for (std::size_t i = 0; i < from.size(); ++i) {
            const std::size_t found = text.find(from[i], position);
            if (found < earliest) {
                earliest = found;
                which = i;
            }
        }
        if (earliest == std::string::npos) break;
        result.append(text, position, earliest - position);
        result.append(to[which]);
        // Steps over the whole match: in "a&lt;b" the entity starts at 1 and is 4 long, so the
        // scan goes on at 5.
        position = earliest + std::char_traits<char>::length(from[which]);
    }
    result.append(text, position, std::string::npos);
    return result;
}

struct TagMatch {
    std::size_t position = std::string::npos;
    std::size_t length = 0;
    bool empty = false;  // "<tag />" or "<tag/>"
};

// Only these three exact spellings count, so an opening tag with attributes is not found. The
// earliest match wins; position stays npos when there is none.
TagMatch FindOpening(const std::string& xml, const std::string& tag, std::size_t from) {
    const std::string forms[3] = {"<" + tag + ">", "<" + tag + " />", "<" + tag + "/>"};
    TagMatch match;
    for (int i = 0; i < 3; ++i) {
        const std::size_t found = xml.find(forms[i], from);
        if (found < match.position) {
            match.position = found;
            match.length = forms[i].size();
            match.empty = i != 0;
        }
    }
    return match;
}

std::invalid_argument MissingTag(const std::string& xml, const std::string& tag) {
    return std::invalid_argument("tag \"" + tag + "\" not exist in \"" + xml + "\".");
}

}  // namespace

CXmlUtility::CXmlUtility() = default;

std::string CXmlUtility::XmlConvertToBaseEntity(const std::string& text) {
    return ReplaceAll(text, kCharacters, kBaseEntities);
}

std::string CXmlUtility::XmlConvertToHexEntity(const std::string& text) {
    return ReplaceAll(text, kHexCharacters, kHexEntities);
}

std::string CXmlUtility::XmlConvertFromBaseEntity(const std::string& text) {
    return ReplaceAll(text, kBaseEntities, kCharacters);
}

std::string CXmlUtility::XmlConvertFromHexEntity(const std::string& text) {
    return ReplaceAll(text, kHexEntities, kHexCharacters);
}

// The value goes in unescaped, so text with markup characters needs an entity conversion first. An
// empty value with tag "a" and both flags set gives "<a />" plus CR LF.
std::string CXmlUtility::ToXml(const std::string& value, const std::string& tag, int newline,
                               int collapseEmpty) {
    std::string xml;
    if (value.empty() && collapseEmpty != 0) {
        xml = "<" + tag + " />";
    } else {
        xml = "<" + tag + ">" + value + "</" + tag + ">";
    }
    if (newline != 0) xml += "\r\n";
    return xml;
}

std::string CXmlUtility::ToXml(int value, const std::string& tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return ToXml(std::string(text), tag, 0, 1);
}

std::string CXmlUtility::ToXml(unsigned value, const std::string& tag) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return ToXml(std::string(text), tag, 0, 1);
}

std::string CXmlUtility::ToXml(char value, const std::string& tag) {
    // A NUL character becomes an empty element, which FromXmlToChar turns back into NUL.
    return ToXml(value == '\0' ? std::string() : std::string(1, value), tag, 0, 1);
}

// For "<a>5</a>" and tag "a", the content starts at 3 and the closing tag at 4, so one character
// is returned. A missing opening or closing tag throws.
std::string CXmlUtility::FromXml(const std::string& xml, const std::string& tag) {
    const TagMatch open = FindOpening(xml, tag, 0);
    if (open.position == std::string::npos) throw MissingTag(xml, tag);
    if (open.empty) return "";
    const std::size_t contentStart = open.position + open.length;
    const std::size_t close = xml.find("</" + tag + ">", contentStart);
    if (close == std::string::npos) throw MissingTag(xml, tag);
    return xml.substr(contentStart, close - contentStart);
}

// Appends to what out already holds; finding no element is no error here, unlike in the
// single-value version.
void CXmlUtility::FromXml(const std::string& xml, const std::string& tag,
                          std::vector<std::string>& out) {
    const std::size_t sizeBefore = out.size();
    const std::string closing = "</" + tag + ">";
    std::size_t position = 0;
    while (true) {
        const TagMatch open = FindOpening(xml, tag, position);
        if (open.position == std::string::npos) return;
        const std::size_t contentStart = open.position + open.length;
        if (open.empty) {
            out.emplace_back();
            position = contentStart;
            continue;
        }
        const std::size_t close = xml.find(closing, contentStart);
        if (close == std::string::npos) {
            // Drops the values this call added, so the caller keeps the old contents when the
            // exception leaves.
            out.resize(sizeBefore);
            throw std::invalid_argument("\"" + xml + "\" is invalid!");
        }
        out.push_back(xml.substr(contentStart, close - contentStart));
        position = close + closing.size();
    }
}

int CXmlUtility::FromXmlToInt(const std::string& xml, const std::string& tag) {
    // atoi yields 0 for an empty element or text without a leading number, while a missing tag
    // still throws.
    return std::atoi(FromXml(xml, tag).c_str());
}

unsigned CXmlUtility::FromXmlToUInt(const std::string& xml, const std::string& tag) {
    return static_cast<unsigned>(std::atoi(FromXml(xml, tag).c_str()));
}

char CXmlUtility::FromXmlToChar(const std::string& xml, const std::string& tag) {
    const std::string content = FromXml(xml, tag);
    return content.empty() ? '\0' : content[0];
}

convert::convert() = default;
convert::convert(const convert&) = default;
convert::~convert() = default;
convert& convert::operator=(const convert&) = default;
