/*
 * Carries a start through to the running main window, giving up with an exit code at the first
 * step that fails. The language comes first because the later message boxes depend on it, then the
 * single-instance lock, then the configuration directory. After these the paths, default addresses
 * and resources are gathered into one AgentContext, which is handed to the main window. That
 * context and the lock are locals of Run, so both outlast the modal run.
 */
#include "tavrinel/core/TavrinelApp.h"

#include <filesystem>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/DefaultInfo.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/model/DicomToolkitLog.h"

namespace tavrinel {
namespace {

const char* const kBoxCaption = "TavrinelEx";

// Creates the folder and every missing one above it; an existing folder counts as success.
// On failure `why` holds the system's reason.
bool CreateDirectoryChain(const std::string& path, std::string& why) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // create_directories also returns false for a folder that already exists, so its result is not
    // used; the error code and a second look at the path decide.
    if (!error && std::filesystem::is_directory(path, error)) return true;
    why = error ? error.message() : "a file of that name is in the way";
    return false;
}

}  // namespace

int ReadLanguageCode(const RegistryStore& registry) {
    const auto value = registry.ReadDword(kRegistryKeyPath, kLanguageValueName);
    // The stored number is passed on without a range test: a stored 5 comes back as 5, and Run
    // then picks the Chinese resources, since it tests only for English.
    return value ? static_cast<int>(*value) : kLanguageChinese;
}

int CTavrinelApp::Run() {
    // Language.
    const int languageCode = ReadLanguageCode(m_services.registry);
    const std::string resourceName =
        languageCode == kLanguageEnglish ? kEnglishResources : kChineseResources;
    std::unique_ptr<LanguageResources> resources = m_services.languageLoader.Load(resourceName);
    if (!resources) {
        m_services.messageBox.Show("no language res.dll!", kBoxCaption, MessageBoxIcon::Warning,
                                   MessageBoxButtons::Ok);
        const std::string looked = m_services.languageLoader.Location(resourceName);
        m_startFailure = "the language resources " + looked + " are missing or unreadable";
        AppLog(m_services.environment.LogDirectory())
            .WriteLog("[Error]: Language resources missing or unreadable: " + looked);
        return kExitNoLanguageResources;
    }

    // Single instance, held until the main window has ended.
    const std::unique_ptr<NamedMutex> instance = m_services.mutexes.Create(kSingleInstanceMutex);
    if (instance->AlreadyExisted()) {
        // True means the other run has shown its window, so this start ends as a success with 0
        // and no box.
        if (m_services.mainWindow.ShowRunningWindow()) return 0;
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
    const std::string logDirectory = m_services.environment.LogDirectory();
    const AppLog log(logDirectory);
    const std::optional<std::string> systemDirectory = m_services.environment.SystemDirectory();
    bool configReady = false;
    std::string why;
    const std::string configDirectory =
        systemDirectory ? *systemDirectory + "/" + kConfigDirectoryName : "";
    if (!systemDirectory) {
        log.WriteLog("[Error]: GetSystemDirectory() is Failed !");
        // Reached only with a known system directory, so an empty configDirectory is never handed
        // to the folder creation.
        why = "the system directory is unknown";
    } else if (!CreateDirectoryChain(configDirectory, why)) {
        log.WriteLog(
            "[Error]: CreateDirectory is Failed ! Directory Name is "
            "'nembrook_Institutionconfig_data'");
    } else {
        configReady = true;
    }
    if (!configReady) {
        log.WriteLog("[Error]: Create Config Directory is Error.");
        // An unknown system directory reads: the configuration directory (none) cannot be created:
        // the system directory is unknown.
        m_startFailure = "the configuration directory " +
                         (configDirectory.empty() ? std::string("(none)") : configDirectory) +
                         " cannot be created: " + why;
        log.WriteLog("[Error]: " + m_startFailure);
        return kExitNoConfigDirectory;
    }

    // Dereferencing is valid here because a missing system directory left configReady false and
    // returned above.
    GlobalPaths paths = MakeGlobalPaths(programDirectory, *systemDirectory, logDirectory);
    DefaultServerAddresses addresses = ReadDefaultInfo(paths.defaultInfoFile);
    // The default addresses are read before this line because paths is moved from here, after
    // which its members can no longer be relied on.
    AgentContext context(std::move(paths), languageCode, std::move(resources),
                         std::move(addresses));
    context.SetTakeWhatFoldersHold(m_takeWhatFoldersHold);
    // Standard error is for what the operator must see; the toolkit's notes on damaged files
    // belong in the log, with the file's name.
    RouteDicomToolkitLog(context.Log());
    // Locals go in reverse order: context is destroyed before instance, so the lock is still held
    // while the context is torn down.
    return m_services.mainWindow.RunModal(context);
}

}  // namespace tavrinel
