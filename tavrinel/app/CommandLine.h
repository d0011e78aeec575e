#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavrinel {

enum class RunMode {
    Windows,    // no option: the windows
    Headless,   // --headless
    SaveLogin,  // --save-login USER [--user-type N] [--operator-type N]
    Status,     // --status [--json]
    Help,
    Version,
    Invalid,  // `error` says why
};

struct CommandLine {
    RunMode mode = RunMode::Windows;
    std::string userName;
    int userType = 3;                 // 1, 2 or 3, as the login window's account type radios
    int operatorType = 0;             // 0, 1 or 3, as the login window's operator list
    bool takeFolderContents = false;  // --take-folder-contents
    bool json = false;                // --json (with --status)
    std::string error;
};

// Exit codes of the program besides those of the start-up (TavrinelApp.h).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;           // the pipeline could not be prepared or started
inline constexpr int kExitLoginFailed = 2;      // no stored login, or the login was refused
inline constexpr int kExitNoDisplay = 6;        // windows asked for, but there is no display
inline constexpr int kExitNoWindows = 8;        // windows asked for, but built without them
inline constexpr int kExitNoStudyDatabase = 9;  // --status: the study database cannot be read
inline constexpr int kExitUsage = 64;           // unknown option or bad value

// `arguments` without the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// Whether windows can be shown: DISPLAY, WAYLAND_DISPLAY or a Qt platform is set (not empty).
// `environment` reads one variable (std::getenv), nullptr when unset.
bool HasDisplay(const std::function<const char*(const char*)>& environment);

// What a windowed start of a build without windows (TAVRINEL_UI=OFF) prints before it ends with
// kExitNoWindows (ending in a line feed).
std::string NoWindowsText();

// The text of --help.
std::string UsageText();

// What the operator can do about a start that ended with kExitNoLanguageResources or
// kExitNoConfigDirectory (lines ending in a line feed); empty for other codes.
std::string StartFailureHint(int exitCode);

// The box of a windowed start that cannot go on, in English and then in Chinese (the language
// files may be what is missing): why, and what to do. `detail` is the start's own account of
// the failure, when it gave one. Empty for an exit code that is no such failure.
std::string StartFailureBoxText(int exitCode, const std::string& detail);

}  // namespace tavrinel
