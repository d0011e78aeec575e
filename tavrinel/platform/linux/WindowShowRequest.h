#pragma once

#include <string>

namespace tavrinel {

// The request a second windowed start sends to the running window program over its local
// socket, and the answer that says the window was shown.
inline constexpr char kWindowShowRequest[] = "show\n";
inline constexpr char kWindowShownAnswer[] = "shown\n";

// Asks the window program listening on `socketPath` to show and raise its window; true once it
// answered that it did. False at once when nobody listens there (a socket file left by a
// crash, or only a headless agent runs), and after `timeoutMs` when nobody answers.
bool AskRunningWindowToShow(const std::string& socketPath, int timeoutMs);

}  // namespace tavrinel
