#pragma once

#include <string>

namespace tavrinel {

enum class MessageBoxIcon { None, Information, Warning, Error, Question };
enum class MessageBoxButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No, Retry };

// A modal box with a text and buttons; returns the button the user chose. Texts are UTF-8.
class MessageBox {
public:
    virtual ~MessageBox() = default;
    virtual MessageBoxAnswer Show(const std::string& text, const std::string& caption,
                                  MessageBoxIcon icon, MessageBoxButtons buttons) = 0;
};

// The answer a box gives without a user: its first button (OK, Yes or Retry).
MessageBoxAnswer DefaultAnswer(MessageBoxButtons buttons);

}  // namespace tavrinel
