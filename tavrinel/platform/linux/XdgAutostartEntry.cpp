#include "tavrinel/platform/linux/XdgAutostartEntry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

XdgAutostartEntry::XdgAutostartEntry(std::string autostartFolder)
    : m_folder(std::move(autostartFolder)) {}

std::string XdgAutostartEntry::FilePath(const std::string& name) const {
    return m_folder + "/" + name + ".desktop";
}

bool XdgAutostartEntry::Install(const std::string& name, const std::string& executablePath) {
    if (m_folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
    const std::string exec = DesktopExecValue(executablePath);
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
    return errno == ENOENT;
}

std::string DefaultAutostartFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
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
            value += "\\t";
        } else if (c == ' ' && value.empty()) {
            value += "\\s";
        } else {
            value += c;
        }
    }
    return value;
}

std::string DesktopExecValue(const std::string& executablePath) {
    if (executablePath.empty() || executablePath[0] != '/') return {};
    bool needsQuotes = false;
    for (char c : executablePath) {
        if (c == '\n' || c == '\r' || c == '\0') return {};
        if (std::string_view(" \t'\"\\><~|&;$*?#()`").find(c) != std::string_view::npos) {
            needsQuotes = true;
        }
    }
    std::string argument;
    if (needsQuotes) {
        argument = "\"";
        for (char c : executablePath) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
            argument += c;
        }
        argument += '"';
    } else {
        argument = executablePath;
    }
    // The Exec key is a string value (a backslash is written doubled) whose field codes start
    // with "%" (written doubled).
    std::string value;
    for (char c : argument) {
        if (c == '\\') value += '\\';
        if (c == '%') value += '%';
        value += c;
    }
    return value;
}

}  // namespace tavrinel
