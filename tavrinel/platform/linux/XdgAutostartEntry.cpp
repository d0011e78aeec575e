/*
 * Writes and removes the desktop entry that starts a program with the session. Install turns the
 * path into two differently escaped values, one for Exec and one for TryExec, and touches the disk
 * only when both could be built. The Exec text is made in two layers: each argument is quoted on
 * its own, then the whole line is escaped as a string value. An empty string is how the helpers
 * report text that an entry cannot hold.
 */
#include "tavrinel/platform/linux/XdgAutostartEntry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

XdgAutostartEntry::XdgAutostartEntry(std::string autostartFolder, EnvironmentValues carried)
    : m_folder(std::move(autostartFolder)), m_carried(std::move(carried)) {}

std::string XdgAutostartEntry::FilePath(const std::string& name) const {
    return m_folder + "/" + name + ".desktop";
}

bool XdgAutostartEntry::Install(const std::string& name, const std::string& executablePath) {
    // A slash in the name would move the file out of the autostart folder. Remove makes the same
    // check, so both accept the same names.
    if (m_folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
    const std::string exec = DesktopExecValue(executablePath, m_carried);
    const std::string tryExec = DesktopStringValue(executablePath);
    if (exec.empty() || tryExec.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error) return false;
    const std::string contents =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        name +
        "\n"
        "Exec=" +
        exec +
        "\n"
        // Desktops skip an entry whose TryExec file is gone: a removed program is not started.
        "TryExec=" +
        tryExec +
        "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return ReplaceFileContents(FilePath(name), contents, FileAccess::Shared);
}

bool XdgAutostartEntry::Remove(const std::string& name) {
    if (m_folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
    if (::unlink(FilePath(name).c_str()) == 0) return true;
    // An entry that is already gone counts as removed, so a second Remove also returns true.
    return errno == ENOENT;
}

std::string DefaultAutostartFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over and HOME decides instead.
    if (configHome != nullptr && configHome[0] == '/')
        return std::string(configHome) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/autostart";
    return {};
}

std::string DesktopStringValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') return {};
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '\t') {
            // Only a blank at the very start is escaped, since value is no longer empty after it:
            // two blanks and "a" become "\s a".
            value += "\\t";
        } else if (c == ' ' && value.empty()) {
            value += "\\s";
        } else {
            value += c;
        }
    }
    return value;
}

namespace {

// One argument of an Exec command line, quoted where a reserved character asks for it; empty
// for text with a line break, which no value can hold.
std::string ExecArgument(const std::string& text) {
    // Empty text becomes a pair of quotes, so an empty result can only mean that the text was
    // refused.
    bool needsQuotes = text.empty();
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') return {};
        if (std::string_view(" \t'\"\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
            needsQuotes = true;
        }
    }
    if (!needsQuotes) return text;
    std::string argument = "\"";
    for (char c : text) {
        // Inside the quotes just these four characters take a backslash; the other reserved ones
        // are covered by the quotes themselves.
        if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
        argument += c;
    }
    return argument + '"';
}

}  // namespace

EnvironmentValues FolderEnvironment() {
    EnvironmentValues values;
    for (const char* name : {"TAVRINEL_SYSTEM_DIR", "TAVRINEL_PROGRAM_DIR"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || value[0] == '\0') continue;
        // The session starts the agent elsewhere than this run's working folder.
        std::error_code error;
        // When no absolute path can be formed, the value is carried as it was set.
        const std::filesystem::path absolute = std::filesystem::absolute(value, error);
        values.emplace_back(name, error ? std::string(value) : absolute.string());
    }
    if (const char* base = std::getenv("TAVRINEL_MOUNT_BASE"); base != nullptr && base[0] == '/') {
        values.emplace_back("TAVRINEL_MOUNT_BASE", base);
    }
    return values;
}

std::string DesktopExecValue(const std::string& executablePath,
                             const EnvironmentValues& environment) {
    if (executablePath.empty() || executablePath[0] != '/') return {};
    std::string line;
    if (!environment.empty()) {
        line = "/usr/bin/env";
        for (const auto& [name, value] : environment) {
            // Name and value are quoted together as one argument, so a value with a blank still
            // reaches env in one piece.
            const std::string argument = ExecArgument(name + "=" + value);
            if (argument.empty()) return {};
            line += " " + argument;
        }
        line += " ";
    }
    const std::string program = ExecArgument(executablePath);
    if (program.empty()) return {};
    line += program;
    // The Exec key is a string value (a backslash is written doubled) whose field codes start
    // with "%" (written doubled).
    std::string value;
    // This pass must come after the quoting, because it also doubles the backslashes that
    // ExecArgument added: /opt/a$b is first quoted as "/opt/a\$b" and then written as
    // "/opt/a\\$b".
    for (char c : line) {
        if (c == '\\') value += '\\';
        if (c == '%') value += '%';
        value += c;
    }
    return value;
}

}  // namespace tavrinel
