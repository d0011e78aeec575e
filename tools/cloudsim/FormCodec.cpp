/*
 * Reads URL-encoded forms, writes JSON text and makes digests, random texts and file names in
 * plain characters. ParseForm splits the raw body before Decode touches the pieces, so an encoded
 * "&" or "=" stays part of a name or value. JsonObject collects its members in one string, and its
 * names and text values pass through JsonString.
 */
#include "FormCodec.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace cloudsim {

namespace {

// Returns -1 for anything but a hexadecimal digit, which Decode turns into a refusal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Decode(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist: "%41" passes and becomes "A", while "%4" at the end is
            // refused.
            if (i + 2 >= text.size()) return false;
            const int high = HexDigit(text[i + 1]);
            const int low = HexDigit(text[i + 2]);
            if (high < 0 || low < 0) return false;
            out += static_cast<char>(high * 16 + low);
            // Skips the two digits. The decoded character is not looked at again, so "%2B" gives a
            // plus sign and not a space.
            i += 2;
        } else {
            out += c;
        }
    }
    return true;
}

std::string ToHex(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // The high half goes first and zeros are kept, so the byte 0x0a gives "0a".
        hex += digits[bytes[i] >> 4];
        hex += digits[bytes[i] & 0x0f];
    }
    return hex;
}

}  // namespace

bool ParseForm(const std::string& body, FormFields& fields) {
    fields.clear();
    if (body.empty()) return true;
    std::size_t start = 0;
    // The test includes the end of the body, so "a=1&" gives the field a and then one with an
    // empty name and value.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        const std::string piece = body.substr(start, end - start);
        const std::size_t equals = piece.find('=');
        std::string name;
        std::string value;
        // Without "=", the whole piece is the name and the value stays empty. On a false return,
        // fields holds those read before the bad piece.
        if (!Decode(piece.substr(0, equals), name)) return false;
        if (equals != std::string::npos && !Decode(piece.substr(equals + 1), value)) return false;
        fields.emplace_back(name, value);
        start = end + 1;
    }
    return true;
}

// An absent field and an empty one look the same here; HasField tells them apart.
std::string FieldValue(const FormFields& fields, const std::string& name) {
    for (const auto& field : fields) {
        if (field.first == name) return field.second;
    }
    return {};
}

bool HasField(const FormFields& fields, const std::string& name) {
    for (const auto& field : fields) {
        if (field.first == name) return true;
    }
    return false;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // The unsigned value is needed for the control character test: where char is signed, bytes
        // of 0x80 and above would be negative and be escaped by mistake.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

void JsonObject::Key(const std::string& name) {
    // An empty body means this is the first member, so no comma is due. Repeated names are not
    // checked.
    if (!m_body.empty()) m_body += ',';
    m_body += JsonString(name);
    m_body += ':';
}

JsonObject& JsonObject::Text(const std::string& name, const std::string& value) {
    Key(name);
    m_body += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Number(const std::string& name, long long value) {
    Key(name);
    m_body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Raw(const std::string& name, const std::string& json) {
    Key(name);
    // The text goes in unchecked, so the caller must pass valid JSON.
    m_body += json;
    return *this;
}

// Replaces characters one for one, then the leading dot: "../a" becomes ".._a" and then "_._a". An
// empty name becomes "unnamed", so the result is never empty.
std::string SafeName(const std::string& name) {
    std::string safe;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        safe += plain ? c : '_';
    }
    while (!safe.empty() && safe[0] == '.') safe[0] = '_';
    if (safe.empty()) safe = "unnamed";
    return safe.substr(0, 120);
}

std::string Md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed digest gives an empty text instead of the usual 32 digits.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    return ToHex(digest, length);
}

std::string RandomHex(std::size_t byteCount) {
    std::string bytes(byteCount, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(byteCount)) !=
        1) {
        // Failure throws, so a caller never receives predictable text in place of random digits.
        throw std::runtime_error("no random bytes");
    }
    return ToHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace cloudsim
