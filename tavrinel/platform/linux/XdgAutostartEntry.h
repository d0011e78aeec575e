#pragma once

#include "tavrinel/platform/AutostartEntry.h"

namespace tavrinel {

// The freedesktop autostart file "<autostart folder>/<name>.desktop" whose Exec line starts the
// executable and whose TryExec line names it, so that an entry outliving the program is
// ignored. The folder is created when missing.
class XdgAutostartEntry final : public AutostartEntry {
public:
    explicit XdgAutostartEntry(std::string autostartFolder);

    bool Install(const std::string& name, const std::string& executablePath) override;
    bool Remove(const std::string& name) override;

    std::string FilePath(const std::string& name) const;

private:
    std::string m_folder;
};

// "$XDG_CONFIG_HOME/autostart", else "$HOME/.config/autostart"; empty when neither is set.
std::string DefaultAutostartFolder();

// The Exec value that runs exactly this path: quoted and escaped where the desktop entry rules
// require it. Empty for a path that no Exec line can hold (a line break in it, a relative path).
std::string DesktopExecValue(const std::string& executablePath);

// A desktop entry string value holding `text` (a backslash doubled, a tab as \t, a leading blank
// as \s); empty for text with a line break, which no value can hold.
std::string DesktopStringValue(const std::string& text);

}  // namespace tavrinel
