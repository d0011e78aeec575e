#pragma once

#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/NamedMutex.h"
#include "tavrinel/platform/ProcessEnvironment.h"
#include "tavrinel/platform/RegistryStore.h"

namespace tavrinel {

class AgentContext;

// Runs the main window until the user ends the program.
class MainWindowRunner {
public:
    virtual ~MainWindowRunner() = default;
    // Returns the process exit code.
    virtual int RunModal(AgentContext& context) = 0;
    // Another run holds the single-instance lock: true when that run showed its window on
    // request, so this start has nothing left to do.
    virtual bool ShowRunningWindow() { return false; }
};

// The platform services the start-up uses.
struct StartupServices {
    ProcessEnvironment& environment;
    RegistryStore& registry;  // the store at <system directory>/registry.ini
    LanguageResourceLoader& languageLoader;
    NamedMutexFactory& mutexes;
    MessageBox& messageBox;
    MainWindowRunner& mainWindow;
};

// Exit codes of a start that did not reach the main window.
inline constexpr int kExitNoLanguageResources = 3;
inline constexpr int kExitAlreadyRunning = 4;
inline constexpr int kExitNoConfigDirectory = 5;
inline constexpr int kExitLockUnusable = 7;

// The process start-up: language, single instance, configuration directory, paths and default
// addresses, then the main window. Nothing is written before the single-instance
// check has passed.
class CTavrinelApp {
public:
    explicit CTavrinelApp(StartupServices services) : m_services(services) {}

    // The exit code of the main window, or one of the codes above.
    int Run();
    // Hands the operator's one-time request on to the context.
    void SetTakeWhatFoldersHold(bool take) { m_takeWhatFoldersHold = take; }

    // After a start that ended with one of the codes above: what was missing and where, for
    // the operator on standard error (the box of the start-up says less). Empty otherwise.
    const std::string& startFailure() const { return m_startFailure; }

private:
    StartupServices m_services;
    std::string m_startFailure;
    bool m_takeWhatFoldersHold = false;
};

// The language code stored in the registry store; Chinese when none can be read.
int ReadLanguageCode(const RegistryStore& registry);

}  // namespace tavrinel
