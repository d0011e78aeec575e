#pragma once

#include <string>

#include "tavrinel/platform/LanguageResources.h"

namespace tavrinel {

// Fixed names the whole program shares.
inline constexpr const char* kEnglishResources = "EnglishRes";
inline constexpr const char* kChineseResources = "ChineseRes";
inline constexpr const char* kSingleInstanceMutex = "global";
inline constexpr const char* kConfigDirectoryName = ".nembrook_Institutionconfig_data";
inline constexpr const char* kRegistryFileName = "registry.ini";

inline constexpr const char* kServiceDicomUpload = "Srv_DicomUpload";
inline constexpr const char* kServiceScpDicomFile = "Srv_SCP_DicomFile";
inline constexpr const char* kServiceWatchDicomDir = "Srv_Watch_DicomDir";

inline constexpr const char* kDefaultFileNameExtensions = ".dcm;.DCM;.dic;.DIC";
inline constexpr const char* kDefaultWatchFolder = "/";

inline constexpr const char* kCheckTokenPath = "/checkToken";
inline constexpr const char* kHeartBeatPath = "/heartBeat";
inline constexpr const char* kFileNameMapPath = "/fileNameMap";
inline constexpr const char* kFileUploadPath = "/fileUpload";
inline constexpr const char* kCancelUploadPath = "/cancelUpload";

// Every path the program forms at start-up from its program and system directories.
struct GlobalPaths {
    std::string programDirectory;        // ends in "/"
    std::string systemDirectory;         // no trailing "/"
    std::string configDirectory;         // <system>/.nembrook_Institutionconfig_data
    std::string logDirectory;            // the folder holding Logs/: <program> or the user's
    std::string logFile;                 // <log>Logs/Tavrinel.log
    std::string logsFolderDefault;       // <log>Logs: default of the LogsPath setting
    std::string receiverProgram;         // <program>Plenwick
    std::string upgradeProgram;          // <program>Quillsen
    std::string trafficMonitorProgram;   // <program>Brenmoor
    std::string defaultInfoFile;         // <program>xmlManage/DefaultInfo.xml
    std::string studyDatabase;           // <config>/buffer.db
    std::string receiverBufferDatabase;  // <config>/SCPbuffer.db
    std::string configFile;              // <config>/config.ini
    std::string dicomConfigFile;         // <config>/DicomConfig.ini
    std::string netDriveConfigFile;      // <config>/NetDriveConfig.ini
    std::string registryFile;            // <system>/registry.ini
    std::string defaultImageFolder;      // <system>/dcm_images/: default of dicomImagePath
};

// programDirectory and logDirectory end in "/"; systemDirectory has no trailing "/". The log
// is kept under the program directory unless `logDirectory` names another folder.
GlobalPaths MakeGlobalPaths(const std::string& programDirectory, const std::string& systemDirectory,
                            const std::string& logDirectory = {});

// "major.minor.build" of this build's version.
std::string ProgramVersionText();

}  // namespace tavrinel
