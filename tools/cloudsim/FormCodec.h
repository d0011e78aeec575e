#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The emulator's own reading of URL-encoded forms and writing of JSON text. It deliberately
// shares nothing with the agent's client code, so an encoding slip on one side cannot hide
// behind the same slip on the other.
namespace cloudsim {

// Fields in the order they appear on the wire. A name may repeat; "+" reads as a space.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits "a=1&b=2" and percent-decodes names and values. False when a "%" is not followed by
// two hexadecimal digits.
bool ParseForm(const std::string& body, FormFields& fields);

// Value of the first field with that name; empty when absent.
std::string FieldValue(const FormFields& fields, const std::string& name);
bool HasField(const FormFields& fields, const std::string& name);

// A JSON string literal with quotes; bytes of 0x80 and above pass unchanged.
std::string JsonString(const std::string& text);

// Small builder for one flat JSON object.
class JsonObject {
public:
    JsonObject& Text(const std::string& name, const std::string& value);
    JsonObject& Number(const std::string& name, long long value);
    // Inserts already formed JSON (an object or array) as the value.
    JsonObject& Raw(const std::string& name, const std::string& json);
    std::string str() const { return "{" + m_body + "}"; }

private:
    void Key(const std::string& name);
    std::string m_body;
};

// A file name made from a name that came over the wire: only [A-Za-z0-9._-] survive, never a
// leading dot, at most 120 characters, so it cannot leave the data folder or hide.
std::string SafeName(const std::string& name);

// Lower-case hexadecimal MD5 of the bytes.
std::string Md5Hex(std::string_view bytes);

// A random lower-case hexadecimal text of 2 * byteCount digits from the system's generator.
std::string RandomHex(std::size_t byteCount);

}  // namespace cloudsim
