#pragma once

#include <deque>
#include <string>
#include <vector>

#include "tavrinel/platform/MessageBox.h"

namespace tavrinel::testing {

// Records every box and answers from a script; with the script used up, a box gets its
// default answer.
class ScriptedMessageBox final : public MessageBox {
public:
    struct Shown {
        std::string text;
        std::string caption;
        MessageBoxIcon icon;
        MessageBoxButtons buttons;
    };

    void Script(MessageBoxAnswer answer) { m_answers.push_back(answer); }

    MessageBoxAnswer Show(const std::string& text, const std::string& caption, MessageBoxIcon icon,
                          MessageBoxButtons buttons) override {
        shown.push_back({text, caption, icon, buttons});
        if (m_answers.empty()) return DefaultAnswer(buttons);
        const MessageBoxAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    std::vector<Shown> shown;

private:
    std::deque<MessageBoxAnswer> m_answers;
};

}  // namespace tavrinel::testing
