/*
 * Decides whether an offered version is newer and hands the program over to the upgrade program.
 * The hand-over first removes the running companions, then builds one parameter text, splits it
 * into arguments and starts the upgrade program with them. The window texts come in English, with
 * Chinese for any other language code.
 */
#include "tavrinel/core/login/UpgradeHandOver.h"

#include "tavrinel/core/Globals.h"

namespace tavrinel {

ProgramVersion RunningProgramVersion() {
    return ParseVersionText(ProgramVersionText());
}

bool IsVersionOffered(const CVersionResponseData& reply, const ProgramVersion& running) {
    return IsNewerVersion(ParseVersionText(reply.version), running);
}

std::string VersionHeadline(int languageCode, const std::string& version) {
    return (languageCode == kLanguageEnglish ? "There's a new version: " : "有新版本: ") + version;
}

std::string UpgradeProgramMissingText(int languageCode) {
    return languageCode == kLanguageEnglish
               ? "The upgrade program could not be started (is it installed next to the "
                 "program?). The program goes on with the version it runs now."
               : "无法启动升级程序（请检查它是否安装在程序目录中）。程序继续使用当前版本运行。";
}

void RemoveRunningCompanion(ProcessLauncher& processes, ServiceControl& services,
                            const std::string& name) {
    // The process check comes before the service check, so a service whose program is not running
    // stays installed.
    if (name.empty() || !processes.IsProcessRunning(name)) return;
    // A refused removal is no reason to keep the old program running.
    if (services.ServiceExists(name)) services.StopAndDeleteService(name);
    processes.TerminateProcesses(name);
}

std::string UpgradeParameterText(int languageCode, const std::string& packageUrl) {
    const char* const prefix =
        languageCode == kLanguageEnglish ? "-p Upgrade Now...-url" : "-p 正在升级... -url";
    // For a package url U without blanks or quotes, the English text splits into `-p`, `Upgrade`
    // and `Now...-urlU-i`, the Chinese one into `-p`, `正在升级...` and `-urlU-i`.
    return prefix + packageUrl + "-i";
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        // Set before the character is examined, so a bare pair of quotes still yields an empty
        // argument, while a run of blanks yields none.
        inArgument = true;
        if (c == '\\') {
            std::size_t slashes = 0;
            while (i < text.size() && text[i] == '\\') ++slashes, ++i;
            if (i < text.size() && text[i] == '"') {
                current.append(slashes / 2, '\\');
                // Three backslashes and a quote give one backslash and a literal quote, which is
                // stepped over here. After two backslashes the quote is left in place, and the
                // next round takes it as a toggle.
                if (slashes % 2 == 1) current += '"', ++i;
            } else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        } else {
            current += c;
        }
        ++i;
    }
    // The last argument has no blank after it to push it; an unclosed quote ends here as well.
    if (inArgument) arguments.push_back(current);
    return arguments;
}

UpgradeHandOver::UpgradeHandOver(ProcessLauncher& processes, ServiceControl& services,
                                 std::string upgradeProgram, std::string programDirectory,
                                 int languageCode)
    : m_processes(processes),
      m_services(services),
      m_upgradeProgram(std::move(upgradeProgram)),
      m_programDirectory(std::move(programDirectory)),
      m_languageCode(languageCode) {}

bool UpgradeHandOver::Run(const std::vector<std::string>& serviceNames,
                          const std::string& packageUrl) {
    for (const std::string& name : serviceNames)
        RemoveRunningCompanion(m_processes, m_services, name);
    return m_processes.StartProgramIn(
        m_upgradeProgram, SplitCommandLine(UpgradeParameterText(m_languageCode, packageUrl)),
        m_programDirectory);
}

}  // namespace tavrinel
