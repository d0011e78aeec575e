/*
 * Opens a URL by running an external opener program and reports the outcome as a small set of
 * failure codes. LinkOpener::Open checks the URL's scheme, runs the program and passes the run to
 * ToLinkOpenResult. A caller turns a failed result's code into the warning text with
 * HyperLinkFailureText, which takes the reason from OpenFailureReason's table.
 */
#include "shared/kit/LinkOpener.h"

#include <cerrno>
#include <cstdio>
#include <map>

namespace tavrinel::kit {

namespace {

// Exit codes of xdg-open: 2 a named file does not exist, 3 a required tool is missing, 4 the
// action failed (no application took the URL).
constexpr int kXdgFileMissing = 2;
constexpr int kXdgToolMissing = 3;
constexpr int kXdgActionFailed = 4;

bool StartsWith(const std::string& text, const char* prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::string OpenFailureReason(int errorCode) {
    static const std::map<int, std::string> kReasons = {
        {0, "The operating system is out\not memory or resources."},
        {2, "The specified file was not found."},
        {3, "The specified path was not found."},
        {5, "The operating system denied\naccess to the specified file."},
        {8, "There was not enough memory to complete the operation."},
        {11, "The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image)."},
        {26, "A sharing violation occurred. "},
        {27, "The filename association is\nincomplete or invalid."},
        {28, "The DDE transaction could not\nbe completed because the request timed out."},
        {29, "The DDE transaction failed."},
        {30,
         "The DDE transaction could not\nbe completed because other DDE transactions\n"
         "were being processed."},
        {31, "There is no application associated\nwith the given filename extension."},
        {32, "The specified dynamic-link library was not found."},
    };
    const auto found = kReasons.find(errorCode);
    if (found != kReasons.end()) return found->second;
    // The longest result, with -2147483648 as the code, has 37 characters, so it fits.
    char text[64];
    std::snprintf(text, sizeof text, "Unknown Error (%d) occurred.", errorCode);
    return text;
}

std::string HyperLinkFailureText(int errorCode) {
    return "Undale to Open HyperLink:\n\n" + OpenFailureReason(errorCode);
}

bool IsOpenableUrl(const std::string& url) {
    return StartsWith(url, "http://") || StartsWith(url, "https://") || StartsWith(url, "file:");
}

LinkOpenResult ToLinkOpenResult(const ProgramRun& run) {
    // The start error is judged first, because an exit status says something about the opener only
    // if it ran. ENOENT at the start gives 2, for example, while a started opener that exits with
    // 3 gives 31.
    switch (run.spawnError) {
        case 0:
            break;
        case ENOENT:
        case ENOTDIR:
            return {false, kOpenFileNotFound};
        case EACCES:
        case EPERM:
            return {false, kOpenAccessDenied};
        case ENOMEM:
        case EAGAIN:
            return {false, kOpenOutOfMemory};
        default:
            // An error without a mapping keeps its errno value, and OpenFailureReason then looks
            // that number up like any other code.
            return {false, run.spawnError};
    }
    switch (run.exitStatus) {
        case 0:
            return {true, 0};
        case kXdgFileMissing:
            return {false, kOpenFileNotFound};
        case kXdgToolMissing:
        case kXdgActionFailed:
            return {false, kOpenNoAssociation};
        default:
            // Exit status 1, for example, is passed on as code 1 and shown as "Unknown Error (1)
            // occurred."
            return {false, run.exitStatus};
    }
}

LinkOpener::LinkOpener(ProcessLauncher& launcher, std::string openerProgram)
    : m_launcher(launcher), m_openerProgram(std::move(openerProgram)) {}

LinkOpenResult LinkOpener::Open(const std::string& url) const {
    // Anything else could reach the opener as an option or a local program.
    if (!IsOpenableUrl(url)) return {false, kOpenNoAssociation};
    return ToLinkOpenResult(m_launcher.RunProgram(m_openerProgram, {url}));
}

}  // namespace tavrinel::kit
