/*
 * Decides whether an edit's text is acceptable and words the refusal when it is not, in functions
 * without shared state. NumberInRange judges the text; the refusal builders pair the control's id
 * with a message, Chinese for code 0 and English for any other.
 */
#include "tavrinel/ui/logic/FormRules.h"

#include <cstdlib>

namespace tavrinel::ui {
namespace {

// Strips full-width colons, then ASCII colons, then spaces from the end, so "Name :" becomes
// "Name" and the message can add its own colon.
std::string Field(std::string label) {
    for (const std::string colon : {"：", ":", " "}) {
        while (label.size() >= colon.size() &&
               label.compare(label.size() - colon.size(), colon.size(), colon) == 0) {
            label.erase(label.size() - colon.size());
        }
    }
    return label;
}

}  // namespace

std::optional<int> NumberInRange(const std::string& text, int low, int high) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    if (first == std::string::npos) return std::nullopt;
    const std::string digits = text.substr(first, last - first + 1);
    std::size_t start = digits[0] == '-' || digits[0] == '+' ? 1 : 0;
    // A lone sign is no number, and the cap of 12 characters, sign included, keeps strtoll far
    // from overflow.
    if (start == digits.size() || digits.size() > 12) return std::nullopt;
    for (std::size_t i = start; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    }
    const long long value = std::strtoll(digits.c_str(), nullptr, 10);
    // Compared before narrowing, so 4294967297 is refused and does not wrap to 1.
    if (value < low || value > high) return std::nullopt;
    return static_cast<int>(value);
}

FieldRefusal RangeRefusal(int control, const std::string& label, int low, int high,
                          int languageCode) {
    const std::string from = std::to_string(low);
    const std::string to = std::to_string(high);
    if (languageCode == 0) {
        return {control, Field(label) + "：请输入 " + from + " 到 " + to + " 之间的整数。"};
    }
    return {control, Field(label) + ": enter a whole number from " + from + " to " + to + "."};
}

FieldRefusal LengthRefusal(int control, const std::string& label, int maxCharacters,
                           int languageCode) {
    const std::string most = std::to_string(maxCharacters);
    if (languageCode == 0) {
        return {control, Field(label) + "：最多 " + most + " 个字符。"};
    }
    return {control, Field(label) + ": at most " + most + " characters."};
}

std::size_t CharacterCount(const std::string& utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        // UTF-8 continuation bytes look like 10xxxxxx and are skipped: "é" is C3 A9 and counts
        // once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool HasDoubleByteCharacter(const std::string& path) {
    for (const char c : path) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

}  // namespace tavrinel::ui
