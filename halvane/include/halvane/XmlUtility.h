#pragma once

#include <string>
#include <vector>

// Tag-level XML text helpers: exact-text tags, no attributes, no nesting awareness.
// Only FromXml and the functions built on it throw (std::invalid_argument).
class CXmlUtility {
public:
    // The five special characters to and from named ("&lt;") or numeric ("&#60;") entities;
    // inserted text is never scanned again.
    static std::string XmlConvertToBaseEntity(const std::string& text);
    static std::string XmlConvertToHexEntity(const std::string& text);
    static std::string XmlConvertFromBaseEntity(const std::string& text);
    static std::string XmlConvertFromHexEntity(const std::string& text);

    // "<tag>value</tag>", or "<tag />" for an empty value when collapseEmpty is non-zero;
    // "\r\n" appended when newline is non-zero. The value is inserted unescaped.
    static std::string ToXml(const std::string& value, const std::string& tag, int newline,
                             int collapseEmpty);
    static std::string ToXml(int value, const std::string& tag);
    static std::string ToXml(unsigned value, const std::string& tag);
    // The zero character counts as an empty value.
    static std::string ToXml(char value, const std::string& tag);

    // Content of the first element with that tag; "" for "<tag/>" or "<tag />".
    // Throws std::invalid_argument when the tag or its closing tag is missing.
    static std::string FromXml(const std::string& xml, const std::string& tag);
    // Appends the contents of every element with that tag in document order. Throws
    // std::invalid_argument on a missing closing tag and leaves out as it was.
    static void FromXml(const std::string& xml, const std::string& tag,
                        std::vector<std::string>& out);
    // atoi of the content (0 when not a number).
    static int FromXmlToInt(const std::string& xml, const std::string& tag);
    static unsigned FromXmlToUInt(const std::string& xml, const std::string& tag);
    // First byte of the content, 0 when empty.
    static char FromXmlToChar(const std::string& xml, const std::string& tag);

private:
    CXmlUtility();
};

// An empty class kept in the library's exported surface; it does nothing.
class convert {
public:
    convert();
    convert(const convert& other);
    ~convert();
    convert& operator=(const convert& other);
};
