#include "tavrinel/core/TavrinelApp.h"

#include <filesystem>

#include "tavrinel/core/AgentContext.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/core/DefaultInfo.h"
#include "tavrinel/core/Globals.h"

namespace tavrinel {
namespace {

const char* const kBoxCaption = "TavrinelEx";

// Creates the folder and every missing one above it; an existing folder counts as success.
bool CreateDirectoryChain(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return !error && std::filesystem::is_directory(path, error);
}

}  // namespace

int ReadLanguageCode(const RegistryStore& registry) {
    const auto value = registry.ReadDword(kRegistryKeyPath, kLanguageValueName);
    return value ? static_cast<int>(*value) : kLanguageChinese;
}

int CTavrinelApp::Run() {
    // Language.
    const int languageCode = ReadLanguageCode(m_services.registry);
    std::unique_ptr<LanguageResources> resources = m_services.languageLoader.Load(
        languageCode == kLanguageEnglish ? kEnglishResources : kChineseResources);
    if (!resources) {
        m_services.messageBox.Show("no language res.dll!", kBoxCaption, MessageBoxIcon::Warning,
                                   MessageBoxButtons::Ok);
        return kExitNoLanguageResources;
    }

    // Single instance, held until the main window has ended.
    const std::unique_ptr<NamedMutex> instance = m_services.mutexes.Create(kSingleInstanceMutex);
    if (instance->AlreadyExisted()) {
        m_services.messageBox.Show(languageCode == kLanguageEnglish
                                       ? "The application is already running !"
                                       : "应用程序已经在运行!",
                                   kBoxCaption, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return kExitAlreadyRunning;
    }
    if (instance->Unusable()) {
        m_services.messageBox.Show(
            languageCode == kLanguageEnglish
                ? "The single-instance lock file cannot be opened; the application does not "
                  "start. Check the owner and rights of the system directory."
                : "无法打开单实例锁文件，应用程序不能启动。请检查系统目录的所有者和权限。",
            kBoxCaption, MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return kExitLockUnusable;
    }

    // Configuration directory; the leading dot of its name hides it.
    const std::string programDirectory = m_services.environment.ProgramDirectory();
    const AppLog log(programDirectory);
    const std::optional<std::string> systemDirectory = m_services.environment.SystemDirectory();
    bool configReady = false;
    if (!systemDirectory) {
        log.WriteLog("[Error]: GetSystemDirectory() is Failed !");
    } else if (!CreateDirectoryChain(*systemDirectory + "/" + kConfigDirectoryName)) {
        log.WriteLog(
            "[Error]: CreateDirectory is Failed ! Directory Name is "
            "'nembrook_Institutionconfig_data'");
    } else {
        configReady = true;
    }
    if (!configReady) {
        log.WriteLog("[Error]: Create Config Directory is Error.");
        return kExitNoConfigDirectory;
    }

    GlobalPaths paths = MakeGlobalPaths(programDirectory, *systemDirectory);
    DefaultServerAddresses addresses = ReadDefaultInfo(paths.defaultInfoFile);
    AgentContext context(std::move(paths), languageCode, std::move(resources),
                         std::move(addresses));
    return m_services.mainWindow.RunModal(context);
}

}  // namespace tavrinel
