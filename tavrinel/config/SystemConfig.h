#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tavrinel/config/DicomWebConfig.h"
#include "tavrinel/config/IniFile.h"

namespace tavrinel {

class AppLog;

// The model of the program's settings file "config.ini" and of the two password files beside
// it, "pass" (the user's saved password) and "managePass" (the administrator password).
//
// Built-in secrets are settings here, with their old values as defaults so that existing
// installations keep working:
// - the administrator name is the key [Manager] ManagerName of config.ini ("tivmakes");
// - the administrator password used when "managePass" is missing or empty, and the key of both
//   password files, live in "security.ini" in the configuration directory, section [Security],
//   keys DefaultManagerPassword ("PELK_WIND.") and PasswordFileKey ("pantreqo"; its first 8
//   bytes are the DES key). The program never writes that file; a site that sets its own
//   values creates it with mode 0600. An empty value counts as missing.
// Passwords never reach the log: failures name the file and key only.
class CSystemConfig {
public:
    static constexpr const char* kDefaultManagerName = "tivmakes";
    static constexpr const char* kDefaultManagerPassword = "PELK_WIND.";
    static constexpr const char* kDefaultPasswordFileKey = "pantreqo";

    // `log` receives the write failures; it must outlive every copy (may be null).
    explicit CSystemConfig(const AppLog* log = nullptr);
    virtual ~CSystemConfig() = default;
    CSystemConfig(const CSystemConfig&) = default;
    CSystemConfig& operator=(const CSystemConfig&) = default;

    // The folders that the path defaults derive from, both with or without a trailing "/":
    // LogsPath defaults to "<log directory>/Logs" (the log directory is the program directory
    // unless a desktop start keeps its files in the user's folder), dicomImagePath to
    // "<system directory>/dcm_images/". Call before loadSettings.
    void setInstallPaths(const std::string& logDirectory, const std::string& systemDirectory);
    // Paths of config.ini, "pass", "managePass" and "security.ini" in the configuration directory.
    void setConfigPaths(const std::string& configDirectory);
    // Reads every key in the order of the file's definition, applies the limits, creates the
    // image and log folders and decrypts the password files. Missing files give the defaults.
    void loadSettings();

    // Writers: each stores the value and writes its key at once. True when the file holds it;
    // a failure is logged and leaves the file as it was (the model keeps the new value).
    bool setUserName(const std::string& value);
    bool setUserNameType(int value);
    bool setUploadOperatorType(int value);
    bool setAutoLogin(bool value);
    bool setAutoOpenApp(bool value);
    bool setExitApp(bool value);
    // The four server addresses take the default address of the start-up (DefaultInfo.xml).
    bool resetWebLoginURL(const std::string& defaultAddress);
    bool resetRegisterURL(const std::string& defaultAddress);
    bool resetRetrievalPWDURL(const std::string& defaultAddress);
    bool resetVersionManageURL(const std::string& defaultAddress);
    // Cut above 16 (after taking the low 16 bits), then written.
    bool setMaxTaskCount(int value);
    // 0, 1, or anything else for the target's own pace.
    bool setUploadPace(int pace);
    // Written as given; the pipeline checks it and logs what is wrong with it.
    bool setUploadRateSchedule(const std::string& value);
    bool setValidateMaxTaskCount(int value);
    bool setDicomImageBuffer(int value);
    bool setDicomImageXV(int value);
    bool setDicomFileTransfer(bool value);
    bool setWatchDirectory(bool value);
    bool setSortDicomFileTerm(int value);
    bool setRefreshTimeInterval(int value);
    bool setLangure(int value);
    // Keys the settings window writes as they are.
    bool setDicomImagePath(const std::string& value);
    bool setFileNameExtension(const std::string& value);
    bool setWatchDirPathOne(const std::string& value);
    bool setWatchDirPathTwo(const std::string& value);
    bool setWatchDirPathThr(const std::string& value);
    // The whole [DicomWeb] section.
    bool setDicomWeb(const DicomWebSettings& value);

    // Stores the user password and writes "pass".
    bool saveUserPassword(const std::string& password);
    // The administrator password returns to its default, written to "managePass".
    bool resetManagerPassword();

    const std::string& userPassword() const { return m_userPassword; }
    const std::string& managerPassword() const { return m_managerPassword; }
    const std::string& configFilePath() const { return m_configFile.path(); }
    const std::string& userPasswordFilePath() const { return m_userPasswordPath; }
    const std::string& managerPasswordFilePath() const { return m_managerPasswordPath; }
    const std::string& securityFilePath() const { return m_securityFile.path(); }
    // Defaults in force (from the install paths and security.ini).
    const std::string& defaultImagePath() const { return m_defaultImagePath; }
    const std::string& defaultLogsPath() const { return m_defaultLogsPath; }
    const std::string& defaultManagerPassword() const { return m_defaultManagerPassword; }

    // [Login]
    bool isSavePassword = false;
    bool isAutoLogin = false;
    std::string userName;
    int userNameType = 3;
    int UploadOperatorType = 0;
    bool isChange = false;
    bool isExitApp = false;
    bool isAutoOpenApp = true;
    // [Manager]
    std::string ManagerName = kDefaultManagerName;
    // [SysConfig]
    bool isBatchProcess = false;
    int Langure = 0;
    unsigned short maxTaskCount = 5;
    // UploadPace: 0 the scheduler's 3 s tick with its settle wait, 1 fast (a worker starts as
    // soon as a file is ready and a slot is free, connections are kept alive); unset (-1) is
    // the target's own: fast for a DICOMweb archive, the tick for the cloud.
    int uploadPace = -1;
    // UploadRateSchedule: weekly caps on the total upload rate, e.g.
    // "Mon-Fri 07:30-18:00 20000; * 0" (kbit/s; see RateSchedule); empty: no cap.
    std::string uploadRateSchedule;
    // StopGraceSeconds: how long an orderly stop lets the uploads on their way finish the
    // request they are sending (0 to 300).
    static constexpr int kDefaultStopGraceSeconds = 10;
    int stopGraceSeconds = kDefaultStopGraceSeconds;
    bool UsesFastPace() const { return uploadPace < 0 ? dicomWeb.enabled : uploadPace == 1; }
    std::string DBBatchCount = "20";
    unsigned short validateMaxTaskCount = 5;
    std::string WebLoginURL;
    std::string RegisterURL;
    std::string RetrievalPWDURL;
    std::string VersionManageURL;
    std::string DicomUploadServeName = "Srv_DicomUpload";
    int retryUploadCount = 0;
    bool isDicomFileTransfer = false;
    std::string DicomTransferServeName = "Srv_SCP_DicomFile";
    int SortDicomFileTerm = 0;
    int RefreshTimeInterval = 5;
    bool isWatchDirectory = false;
    bool isStartDicomUplaodService = true;
    std::string WatchDirectoryServeName = "Srv_Watch_DicomDir";
    std::string WatchDirPathOne = "/";
    std::string WatchDirPathTwo = "/";
    std::string WatchDirPathThr = "/";
    std::string FileNameExtension = ".dcm;.DCM;.dic;.DIC";
    std::string dicomImagePath;
    unsigned short dicomImageBuffer = 10;
    unsigned short dicomImageXV = 100;
    int DataBaseHeightSize = 100;
    std::string LogsPath;
    int StartUploadStyle = 3;
    int StartWatchDirStyle = 3;
    int StartSCPStyle = 3;
    // [DicomWeb]: the archive that takes the uploads instead of the cloud when enabled.
    DicomWebSettings dicomWeb;
    // Intake of files picked by hand; always on, not stored.
    bool isManualFileIntake = true;

private:
    void loadSecuritySettings();
    bool writeString(const char* section, const char* key, const std::string& value);
    bool writeInt(const char* section, const char* key, int value);
    bool writeBool(const char* section, const char* key, bool value);
    void logWriteFailure(const std::string& file, const char* key) const;

    const AppLog* m_log;
    IniFile m_configFile;
    IniFile m_securityFile;
    std::string m_userPasswordPath;
    std::string m_managerPasswordPath;
    std::string m_userPassword;
    std::string m_managerPassword = kDefaultManagerPassword;
    std::string m_defaultImagePath = "/var/lib/tavrinel/dcm_images/";
    std::string m_defaultLogsPath = "Logs";
    std::string m_defaultManagerPassword = kDefaultManagerPassword;
    std::string m_passwordFileKey = kDefaultPasswordFileKey;
};

// Where the drive windows map their shares, read once at start: [SysConfig] MountBase of
// "<configDirectory>/config.ini" when it is an absolute path, else DefaultMountBase().
std::string MountBaseSetting(const std::string& configDirectory);

// The process-wide settings shared between the window thread and the workers. The window
// thread is the only writer and replaces the model as a whole; a worker takes a snapshot at the
// start of each pass and reads only that, so it never sees half of a replacement.
class SystemConfigHolder {
public:
    explicit SystemConfigHolder(CSystemConfig initial = CSystemConfig());

    // An immutable snapshot; cheap, safe from any thread.
    std::shared_ptr<const CSystemConfig> Snapshot() const;
    // A private copy to change (window thread).
    CSystemConfig Copy() const { return *Snapshot(); }
    void Replace(CSystemConfig config);
    // Applies `change` to a copy (its writers may write the files) and publishes the result.
    void Update(const std::function<void(CSystemConfig&)>& change);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const CSystemConfig> m_current;
};

}  // namespace tavrinel
