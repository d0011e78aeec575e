#pragma once

// The checks a window makes on its edits before it saves: a number within its range, a text
// within its length; a refusal names the field and what it accepts in the window's language.

#include <optional>
#include <string>

namespace tavrinel::ui {

struct FieldRefusal {
    int control = 0;   // the control id of the refused edit
    std::string text;  // the message naming the field and its range or length
};

// The number of an edit's text when it is a whole decimal number within [low, high].
std::optional<int> NumberInRange(const std::string& text, int low, int high);

// "<label> enter a whole number from <low> to <high>." in the language (1 English, 0 Chinese);
// the label's own trailing colon is dropped.
FieldRefusal RangeRefusal(int control, const std::string& label, int low, int high,
                          int languageCode);
// The same for a text longer than `maxCharacters` (counted in characters, not bytes).
FieldRefusal LengthRefusal(int control, const std::string& label, int maxCharacters,
                           int languageCode);
// Characters of a UTF-8 text.
std::size_t CharacterCount(const std::string& utf8);
// True when the path holds a double-byte (non-ASCII) character.
bool HasDoubleByteCharacter(const std::string& path);

}  // namespace tavrinel::ui
