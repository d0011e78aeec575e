/*
 * Maps each button set to its first button's answer; Ok and OkCancel leave the switch and share
 * the final return, which also ends every path.
 */
#include "tavrinel/platform/MessageBox.h"

namespace tavrinel {

MessageBoxAnswer DefaultAnswer(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::YesNo:
        case MessageBoxButtons::YesNoCancel:
            return MessageBoxAnswer::Yes;
        case MessageBoxButtons::RetryCancel:
            return MessageBoxAnswer::Retry;
        case MessageBoxButtons::Ok:
        case MessageBoxButtons::OkCancel:
            break;
    }
    return MessageBoxAnswer::Ok;
}

}  // namespace tavrinel
