#pragma once

// Opening a hyperlink's URL with the desktop's handler, and the texts of its failures. Free of
// Qt: the hyperlink control runs Open off the user-interface thread and shows the text.

#include <string>

#include "tavrinel/platform/ProcessLauncher.h"

namespace tavrinel::kit {

// The failure codes of opening a document (the values the platform's "open" verb reports).
inline constexpr int kOpenOutOfResources = 0;
inline constexpr int kOpenFileNotFound = 2;
inline constexpr int kOpenAccessDenied = 5;
inline constexpr int kOpenOutOfMemory = 8;
inline constexpr int kOpenNoAssociation = 31;

struct LinkOpenResult {
    bool opened = false;
    int errorCode = 0;  // when not opened: one of the codes above or another number
    bool operator==(const LinkOpenResult&) const = default;
};

// The reason text of a failure code ("Unknown Error (%d) occurred." for codes without one).
std::string OpenFailureReason(int errorCode);
// The whole text of the warning box for a failed link.
std::string HyperLinkFailureText(int errorCode);

// True for the URLs a link may open: http, https and file.
bool IsOpenableUrl(const std::string& url);

// Maps how the opener program went onto the failure codes: the program missing 2, no permission
// to run it 5, no memory 8, no handler for the URL 31; other failures keep their own number.
LinkOpenResult ToLinkOpenResult(const ProgramRun& run);

// Opens URLs with the desktop's opener program (xdg-open), always through an argument vector.
class LinkOpener {
public:
    // openerProgram: "xdg-open", found through PATH, or a path to an opener.
    LinkOpener(ProcessLauncher& launcher, std::string openerProgram);
    // Waits for the opener; call it off the user-interface thread.
    LinkOpenResult Open(const std::string& url) const;

private:
    ProcessLauncher& m_launcher;
    std::string m_openerProgram;
};

}  // namespace tavrinel::kit
