#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tavrinel/platform/AutostartEntry.h"

namespace tavrinel {

// Environment variables as name and value, in order.
using EnvironmentValues = std::vector<std::pair<std::string, std::string>>;

// The freedesktop autostart file "<autostart folder>/<name>.desktop" whose Exec line starts the
// executable (through /usr/bin/env with `carried` when there is any, so that the session starts
// the agent on the same folders as this run) and whose TryExec line names it, so that an entry
// outliving the program is ignored. The folder is created when missing.
class XdgAutostartEntry final : public AutostartEntry {
public:
    explicit XdgAutostartEntry(std::string autostartFolder, EnvironmentValues carried = {});

    bool Install(const std::string& name, const std::string& executablePath) override;
    bool Remove(const std::string& name) override;

    std::string FilePath(const std::string& name) const;

private:
    std::string m_folder;
    EnvironmentValues m_carried;
};

// The variables of this process that choose the agent's folders, those that are set:
// TAVRINEL_SYSTEM_DIR and TAVRINEL_PROGRAM_DIR made absolute, TAVRINEL_MOUNT_BASE when absolute.
EnvironmentValues FolderEnvironment();

// "$XDG_CONFIG_HOME/autostart", else "$HOME/.config/autostart"; empty when neither is set.
std::string DefaultAutostartFolder();

// The Exec value that runs exactly this path, with `environment` set by /usr/bin/env first when
// it is not empty: quoted and escaped where the desktop entry rules require it. Empty for what
// no Exec line can hold (a line break, a relative path).
std::string DesktopExecValue(const std::string& executablePath,
                             const EnvironmentValues& environment = {});

// A desktop entry string value holding `text` (a backslash doubled, a tab as \t, a leading blank
// as \s); empty for text with a line break, which no value can hold.
std::string DesktopStringValue(const std::string& text);

}  // namespace tavrinel
