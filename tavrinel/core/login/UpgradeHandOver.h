#pragma once

#include <string>
#include <vector>

#include "tavrinel/cloud/VersionCheck.h"
#include "tavrinel/platform/ProcessLauncher.h"
#include "tavrinel/platform/ServiceControl.h"

namespace tavrinel {

// Results of the version window's modal run, and the numbers of its two buttons.
inline constexpr int kVersionUpgrade = 1199;
inline constexpr int kVersionDecline = 1200;

// Control numbers of the version window.
namespace version_control {
inline constexpr int kClose = 1196;  // title button; it declines
inline constexpr int kHeadline = 1197;
inline constexpr int kDescription = 1198;
}  // namespace version_control

// The running program's version as the version check compares it (revision 0).
ProgramVersion RunningProgramVersion();

// True when the reply's version is newer than the running one, part by part.
bool IsVersionOffered(const CVersionResponseData& reply, const ProgramVersion& running);

// The version window's headline: "There's a new version: " or "有新版本: " and the version.
std::string VersionHeadline(int languageCode, const std::string& version);

// The box shown when the upgrade program could not be started; the program goes on with the
// running version.
std::string UpgradeProgramMissingText(int languageCode);

// Takes a companion program out of the way, as an upgrade and a receiver restart do: when a
// process of that name runs, its service is stopped and removed if the service manager knows
// it, then every process of that name is ended. An empty name never matches.
void RemoveRunningCompanion(ProcessLauncher& processes, ServiceControl& services,
                            const std::string& name);

// The upgrade program's parameter text: "-p Upgrade Now...-url" (English) or
// "-p 正在升级... -url" (Chinese), then the package url and "-i", nothing in between.
std::string UpgradeParameterText(int languageCode, const std::string& packageUrl);

// A command line's arguments as a program on the original platform receives them: split at
// spaces and tabs outside double quotes; a quote toggles quoting and is dropped; backslashes
// are literal except before a quote (2n backslashes give n, 2n+1 give n and a literal quote).
std::vector<std::string> SplitCommandLine(const std::string& text);

// The hand-over to the upgrade program.
class UpgradeHandOver {
public:
    // upgradeProgram: full path of "Quillsen"; programDirectory: its working folder.
    UpgradeHandOver(ProcessLauncher& processes, ServiceControl& services,
                    std::string upgradeProgram, std::string programDirectory, int languageCode);

    // Removes each running companion of `serviceNames` in order, then starts the upgrade program
    // in the program directory with the parameter text for `packageUrl`. True when it started.
    bool Run(const std::vector<std::string>& serviceNames, const std::string& packageUrl);

private:
    ProcessLauncher& m_processes;
    ServiceControl& m_services;
    std::string m_upgradeProgram;
    std::string m_programDirectory;
    int m_languageCode;
};

}  // namespace tavrinel
