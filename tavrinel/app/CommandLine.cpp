/*
 * Turns the program's arguments into a single CommandLine value and supplies the fixed texts for
 * help and for starts that fail. Parsing has two stages: a loop reads the options from left to
 * right and stores their values, then a row of checks refuses combinations that do not fit
 * together and picks the mode. A refusal comes back as RunMode::Invalid with its reason in
 * `error`; nothing is printed or thrown for it here. The text functions keep no state and choose
 * their wording from the exit code they are given.
 */
#include "tavrinel/app/CommandLine.h"

#include <charconv>
#include <functional>

#include "tavrinel/core/TavrinelApp.h"

namespace tavrinel {
namespace {

// Accepts the text only if the whole of it is one decimal integer. std::from_chars ignores the
// locale and takes neither leading spaces nor a plus sign. `value` may already be written when the
// result is false: "3x" stores 3 and stops at the x, so callers must drop the value on false.
bool ParseNumber(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end && !text.empty();
}

// Builds the refusal from a fresh CommandLine, so none of the options read before the error reach
// the caller.
CommandLine Invalid(std::string why) {
    CommandLine line;
    line.mode = RunMode::Invalid;
    line.error = std::move(why);
    return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    // These flags only note what was seen; the mode is settled after the loop, so the order of the
    // options does not change which combinations are accepted. typeGiven is needed because the
    // defaults 3 and 0 are also legal values: "--user-type 3" could not be told from no option by
    // looking at the number.
    bool headless = false;
    bool saveLogin = false;
    bool typeGiven = false;
    bool status = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Guards every read of arguments[i + 1] below; it is false for the last argument.
        const bool hasValue = i + 1 < arguments.size();
        // Help and version return at once, so what follows them is not looked at and the
        // combination checks are skipped. An error to their left still wins: "--bogus --help" is
        // Invalid, while "--help --bogus" is Help.
        if (argument == "--help" || argument == "-h") {
            line.mode = RunMode::Help;
            return line;
        }
        if (argument == "--version" || argument == "-V") {
            line.mode = RunMode::Version;
            return line;
        }
        if (argument == "--headless") {
            headless = true;
        } else if (argument == "--status") {
            status = true;
        } else if (argument == "--json") {
            line.json = true;
        } else if (argument == "--take-folder-contents") {
            line.takeFolderContents = true;
        } else if (argument == "--save-login") {
            if (!hasValue) return Invalid("--save-login needs a user name");
            saveLogin = true;
            // Advancing i consumes the user name, which the loop would otherwise read as the next
            // option.
            line.userName = arguments[++i];
        } else if (argument == "--user-type") {
            // The order of the tests matters: hasValue comes first so that nothing is read past
            // the end, and the range is checked only after ParseNumber has stored a number.
            // "--user-type 4" parses, fails the upper bound and is refused.
            if (!hasValue || !ParseNumber(arguments[i + 1], line.userType) || line.userType < 1 ||
                line.userType > 3) {
                return Invalid("--user-type takes 1, 2 or 3");
            }
            ++i;
            typeGiven = true;
        } else if (argument == "--operator-type") {
            // The accepted values have a gap, so they are compared one by one: 2 is refused
            // although it lies between 1 and 3.
            if (!hasValue || !ParseNumber(arguments[i + 1], line.operatorType) ||
                (line.operatorType != 0 && line.operatorType != 1 && line.operatorType != 3)) {
                return Invalid("--operator-type takes 0, 1 or 3");
            }
            ++i;
            typeGiven = true;
        } else {
            return Invalid("unknown option '" + argument + "'");
        }
    }
    // Status is checked before the other modes and returns below, so the later checks need not
    // consider it. "--status --json" passes this test and the next one; "--status --headless"
    // stops here.
    if (status && (headless || saveLogin || typeGiven || line.takeFolderContents))
        return Invalid("--status goes alone, or with --json");
    if (line.json && !status) return Invalid("--json goes with --status");
    if (status) {
        line.mode = RunMode::Status;
        return line;
    }
    if (headless && saveLogin) return Invalid("--headless and --save-login go separately");
    if (typeGiven && !saveLogin)
        return Invalid("--user-type and --operator-type go with --save-login");
    // Catches an empty argument, as in --save-login "", which counts as a value in the loop.
    if (saveLogin && line.userName.empty()) return Invalid("--save-login needs a user name");
    if (saveLogin && line.takeFolderContents)
        return Invalid("--take-folder-contents goes with the windows or --headless");
    // saveLogin and headless cannot both be true here, since that pair was refused above, so the
    // order of this choice hides no conflict. With neither set the mode is Windows, also when
    // --take-folder-contents was given.
    line.mode = saveLogin ? RunMode::SaveLogin : headless ? RunMode::Headless : RunMode::Windows;
    return line;
}

bool HasDisplay(const std::function<const char*(const char*)>& environment) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = environment(name);
        // The null test must come before the dereference. A variable that is set but empty counts
        // as unset, and the search goes on to the next name.
        if (value != nullptr && *value != '\0') return true;
    }
    return false;
}

// The raw string goes out exactly as laid out here, spaces and line breaks included, and the
// characters )" would end it early. Options, defaults and exit codes are written out by hand, so a
// change in ParseCommandLine, in the CommandLine defaults or in the kExit constants has to be
// repeated in this text.
std::string UsageText() {
    return R"(Usage: TavrinelEx [--headless] [--take-folder-contents]
       TavrinelEx --save-login USER [--user-type N] [--operator-type N] < password
       TavrinelEx --status [--json]
       TavrinelEx --help | --version

The DICOM acquisition agent: gathers DICOM files from watched folders and the companion
receiver's buffer database, records them in its study database and uploads them to the cloud
file server for the logged-in user. Without an option it shows its windows (login, main window
and tray icon); that needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).

  --headless          run the whole pipeline without windows: log in with the stored login
                      (as the login window's automatic login does; while the servers give
                      no answer or answer 5xx it tries again, waiting 5 s, then longer, up
                      to 5 minutes), start collecting and uploading, and on SIGTERM or
                      SIGINT stop in order and exit
  --take-folder-contents
                      this run also takes the files the watched folders already hold
                      (once: a first install or a new folder otherwise takes only what
                      arrives after the program started); files already uploaded are
                      recognised and not sent again
  --save-login USER   read the password from standard input (one line), log in as USER
                      against the configured server and, on success, store the user, the
                      types, the password and automatic login on, for --headless
  --status            print whether an agent runs, the studies and files waiting, the files
                      whose upload failed with their last error, and the last upload, from
                      the study database opened read-only (the agent may run meanwhile)
  --json              with --status: one JSON object instead of text
  --user-type N       account type: 1 hospital, 2 imaging centre, 3 clinic (default 3)
  --operator-type N   uplink carrier: 0 Telecom, 1 Unicom, 3 Mobile (default 0)
  -h, --help          show this text
  -V, --version       show the version

Environment:
  TAVRINEL_SYSTEM_DIR   machine data folder holding the configuration directory
                        (default /var/lib/tavrinel)
  TAVRINEL_PROGRAM_DIR  program folder with xmlManage/DefaultInfo.xml, Logs/ and the language
                        resources (default: the folder of the executable)
  TAVRINEL_LOCK_DIR     folder of the single-instance lock file (default: the system
                        directory)
  CURL_CA_BUNDLE, SSL_CERT_FILE
                        trusted certificate authorities (PEM) for servers with a private
                        certificate authority (default: the system's store)

Exit status:
  0   stopped in order (windows, --headless), login stored (--save-login)
  1   the study database or the receiver database could not be opened, or the start failed
  2   no stored login, or the login was refused (the login window's message is printed); the
      login window was closed without a login
  3   no language resources; 4 another agent is running; 5 no configuration directory
  6   no display for the windows (run TavrinelEx --headless instead)
  7   the single-instance lock file cannot be opened
  8   this build has no windows (built with TAVRINEL_UI=OFF): run TavrinelEx --headless
  64  unknown option or bad value
  --status: 0 no file has failed, 1 a file has failed, 9 the study database is missing or
      cannot be read

Messages go to standard error; the application log is Logs/Tavrinel.log in the program folder.
)";
}

std::string NoWindowsText() {
    return "TavrinelEx: this build has no windows (built with TAVRINEL_UI=OFF); run TavrinelEx "
           "--headless to collect and upload without windows (see --help)\n";
}

// Covers fewer codes than StartFailureBoxText: kExitAlreadyRunning and kExitLockUnusable have a
// box text but get an empty hint here.
std::string StartFailureHint(int exitCode) {
    switch (exitCode) {
        case kExitNoLanguageResources:
            return "The program folder (the executable's folder, or TAVRINEL_PROGRAM_DIR) must "
                   "hold EnglishRes.lang and ChineseRes.lang.\n";
        case kExitNoConfigDirectory:
            return "Run the agent as a user who may write there (the service's user, tavrinel), "
                   "or choose another machine folder with TAVRINEL_SYSTEM_DIR, for example\n"
                   "  TAVRINEL_SYSTEM_DIR=$HOME/.local/share/tavrinel TavrinelEx --headless\n";
        default:
            return {};
    }
}

// Each case fills both languages, because the return at the end joins them without checking for an
// empty one. A new case has to set both.
std::string StartFailureBoxText(int exitCode, const std::string& detail) {
    std::string english;
    std::string chinese;
    switch (exitCode) {
        case kExitNoLanguageResources:
            english =
                "The language files are missing or unreadable. Install Tavrinel again, or "
                "set TAVRINEL_PROGRAM_DIR to the folder holding EnglishRes.lang and "
                "ChineseRes.lang.";
            chinese =
                "语言文件缺失或无法读取。请重新安装 Tavrinel，或将 TAVRINEL_PROGRAM_DIR "
                "设为包含 EnglishRes.lang 和 ChineseRes.lang 的文件夹。";
            break;
        case kExitAlreadyRunning:
            english =
                "Another Tavrinel agent (the service, or another user's program) is "
                "running on this machine's folders. Stop it first.";
            chinese =
                "本机文件夹上已有另一个 Tavrinel 代理在运行（服务，或其他用户的程序）。"
                "请先停止它。";
            break;
        case kExitNoConfigDirectory:
            english =
                "The settings folder cannot be made here. Start Tavrinel as a user who "
                "may write there, or choose another folder with TAVRINEL_SYSTEM_DIR.";
            chinese =
                "无法在此创建设置文件夹。请以有写入权限的用户启动 Tavrinel，或用 "
                "TAVRINEL_SYSTEM_DIR 另选文件夹。";
            break;
        case kExitLockUnusable:
            english =
                "The single-instance lock file cannot be opened. Check the owner and "
                "rights of the system folder.";
            chinese = "无法打开单实例锁文件。请检查系统文件夹的所有者和权限。";
            break;
        // Leaves before the common heading is added, so an unrelated code gives an empty string
        // and not a bare "cannot start".
        default:
            return {};
    }
    // The start's own account once, under both: it names paths and the system's reason.
    const std::string more = detail.empty() ? std::string() : "\n\n(" + detail + ")";
    return "Tavrinel cannot start. " + english + "\n\nTavrinel 无法启动。" + chinese + more;
}

}  // namespace tavrinel
