#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/core/DefaultInfo.h"
#include "tavrinel/core/Globals.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel {

// Owns what the program keeps once per process: made by the start-up before the main window,
// destroyed when the process ends. Tests build as many as they need.
class AgentContext {
public:
    AgentContext(GlobalPaths paths, int languageCode, std::unique_ptr<LanguageResources> resources,
                 DefaultServerAddresses defaultAddresses);
    AgentContext(const AgentContext&) = delete;
    AgentContext& operator=(const AgentContext&) = delete;

    const GlobalPaths& Paths() const { return m_paths; }
    const AppLog& Log() const { return m_log; }

    // 1 English, 0 Chinese; the settings window changes it while the program runs.
    int LanguageCode() const { return m_languageCode.load(); }
    void SetLanguageCode(int code) { m_languageCode.store(code); }

    // The texts and icons of the language chosen at start.
    const LanguageResources& Resources() const { return *m_resources; }
    const DefaultServerAddresses& DefaultAddresses() const { return m_defaultAddresses; }
    const std::string& VersionText() const { return m_versionText; }

    // The study model; take Studies().ModelMutex() around every access.
    CStudyObjectContainer& Studies() { return m_studies; }
    FileIdSequence& FileIds() { return m_fileIds; }
    // The operator asked this run to take what the watched folders already hold.
    bool TakesWhatFoldersHold() const { return m_takeWhatFoldersHold; }
    void SetTakeWhatFoldersHold(bool take) { m_takeWhatFoldersHold = take; }

private:
    GlobalPaths m_paths;
    AppLog m_log;
    std::atomic<int> m_languageCode;
    std::unique_ptr<LanguageResources> m_resources;
    DefaultServerAddresses m_defaultAddresses;
    std::string m_versionText;
    CStudyObjectContainer m_studies;
    FileIdSequence m_fileIds;
    bool m_takeWhatFoldersHold = false;
};

}  // namespace tavrinel
