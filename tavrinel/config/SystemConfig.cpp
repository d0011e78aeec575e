/*
 * Loads the program's settings and passwords into a model, bounds many of the values, writes
 * single changes back and hands the model to other threads as immutable snapshots. setInstallPaths
 * and setConfigPaths come first, because loadSettings takes its default folders and file paths
 * from them. The setters change the model and then write the file, most of them through
 * writeString, which logs a failure. SystemConfigHolder keeps one const model behind a mutex:
 * readers share a pointer to it, while Update changes a copy and then swaps it in.
 */
#include "tavrinel/config/SystemConfig.h"

#include <filesystem>
#include <system_error>

#include "halvane/IOUtility.h"
#include "halvane/StrUtility.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/PasswordFile.h"
#include "tavrinel/platform/NetworkPath.h"

namespace tavrinel {

namespace {

// Section names shared by loadSettings and the writers; both sides must use the same one, or a
// saved key would not be found on the next load.
constexpr const char* kLogin = "Login";
constexpr const char* kManager = "Manager";
constexpr const char* kSysConfig = "SysConfig";
constexpr const char* kSecurity = "Security";

// An empty folder becomes "/", so names appended to it land in the root: "" and "Logs" give
// "/Logs".
std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The 16-bit settings keep the low 16 bits of what was read, so -1 becomes 65535.
unsigned short Low16(int value) {
    return static_cast<unsigned short>(value & 0xFFFF);
}

// The limit comes after the cut to 16 bits, so a negative number ends at the top: -1 becomes 65535
// and then 16, while 65536 becomes 0. A 0 passes through here; loadSettings replaces it with 5.
unsigned short LimitTaskCount(int value) {
    unsigned short count = Low16(value);
    return count > 16 ? 16 : count;
}

// Folders come from a file that may have been written on Windows ("C:\dcm_images\"); such a
// relative name would land in the working folder, so only absolute paths count as created.
bool CreateFolder(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    if (!SysUtility::CreateDirectory2(path, 0)) return false;
    // With an error code the check returns false instead of throwing, and a plain file of that
    // name does not count as a folder.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

// Both paths start equal to the in-class defaults; setInstallPaths relies on that equality to tell
// an untouched value from a loaded one.
CSystemConfig::CSystemConfig(const AppLog* log) : m_log(log) {
    dicomImagePath = m_defaultImagePath;
    LogsPath = m_defaultLogsPath;
}

void CSystemConfig::setInstallPaths(const std::string& logDirectory,
                                    const std::string& systemDirectory) {
    const std::string logsPath = WithTrailingSlash(logDirectory) + "Logs";
    const std::string imagePath = WithTrailingSlash(systemDirectory) + "dcm_images/";
    // Values still at the old defaults follow the new ones; loaded values stay.
    if (LogsPath == m_defaultLogsPath) LogsPath = logsPath;
    if (dicomImagePath == m_defaultImagePath) dicomImagePath = imagePath;
    // The old defaults are replaced only after both comparisons above; replaced earlier, an
    // untouched path would no longer match and would keep the old default.
    m_defaultLogsPath = logsPath;
    m_defaultImagePath = imagePath;
}

// Must run before loadSettings and before any writer, since all of them use the paths set here.
void CSystemConfig::setConfigPaths(const std::string& configDirectory) {
    const std::string folder = WithTrailingSlash(configDirectory);
    m_configFile = IniFile(folder + "config.ini", FileAccess::Shared);
    m_securityFile = IniFile(folder + "security.ini", FileAccess::Private);
    m_userPasswordPath = folder + "pass";
    m_managerPasswordPath = folder + "managePass";
}

// Supplies the fallback administrator password and the text of the password file key, so it has to
// run before either password file is read or written.
void CSystemConfig::loadSecuritySettings() {
    NarrowSecretFile(m_securityFile.path(), m_log);
    const IniDocument security = m_securityFile.Load();
    m_defaultManagerPassword =
        security.GetString(kSecurity, "DefaultManagerPassword", kDefaultManagerPassword);
    // The default passed to GetString does not cover a key that is present with an empty value;
    // this check does. The same holds for the file key below.
    if (m_defaultManagerPassword.empty()) m_defaultManagerPassword = kDefaultManagerPassword;
    m_passwordFileKey = security.GetString(kSecurity, "PasswordFileKey", kDefaultPasswordFileKey);
    if (m_passwordFileKey.empty()) m_passwordFileKey = kDefaultPasswordFileKey;
}

// The security settings come first because the password files at the end are decrypted with their
// key. Numbers out of range are replaced or cut without a log entry, and config.ini is not
// corrected: the bounded values live in the model until a setter writes them.
void CSystemConfig::loadSettings() {
    loadSecuritySettings();
    // One read of the file: every key comes from the same version of it.
    const IniDocument ini = m_configFile.Load();

    isSavePassword = ini.GetBool(kLogin, "isSavePassword", false);
    isAutoLogin = ini.GetBool(kLogin, "isAutoLogin", false);
    userName = ini.GetString(kLogin, "userName", "");
    userNameType = ini.GetInt(kLogin, "userNameType", 3);
    UploadOperatorType = ini.GetInt(kLogin, "UploadOperatorType", 0);
    ManagerName = ini.GetString(kManager, "ManagerName", kDefaultManagerName);
    isChange = ini.GetBool(kLogin, "isChange", false);
    isExitApp = ini.GetBool(kLogin, "isExitApp", false);
    isAutoOpenApp = ini.GetBool(kLogin, "isAutoOpenApp", true);

    isBatchProcess = ini.GetBool(kSysConfig, "isBatchProcess", false);
    Langure = ini.GetInt(kSysConfig, "Langure", 0);
    // First reads of the task counts: only the upper limit; the second reads below decide.
    maxTaskCount = LimitTaskCount(ini.GetInt(kSysConfig, "maxTaskCount", 5));
    DBBatchCount = ini.GetString(kSysConfig, "DBBatchCount", "20");
    validateMaxTaskCount = LimitTaskCount(ini.GetInt(kSysConfig, "validateMaxTaskCount", 5));
    WebLoginURL = ini.GetString(kSysConfig, "WebLoginURL", "");
    RegisterURL = ini.GetString(kSysConfig, "RegisterURL", "");
    RetrievalPWDURL = ini.GetString(kSysConfig, "RetrievalPWDURL", "");
    VersionManageURL = ini.GetString(kSysConfig, "VersionManageURL", "");
    DicomUploadServeName = ini.GetString(kSysConfig, "DicomUploadServeName", "Srv_DicomUpload");
    maxTaskCount = LimitTaskCount(ini.GetInt(kSysConfig, "maxTaskCount", 5));
    // Zero, whether written as such or left over from the 16-bit cut, would mean no tasks at all,
    // so it becomes the default: 40 gives 16, 0 gives 5.
    if (maxTaskCount == 0) maxTaskCount = 5;
    uploadPace = ini.GetInt(kSysConfig, "UploadPace", -1);
    // Any number but 0 and 1 counts as unset, and UsesFastPace then follows dicomWeb.enabled.
    if (uploadPace != 0 && uploadPace != 1) uploadPace = -1;
    uploadRateSchedule = ini.GetString(kSysConfig, "UploadRateSchedule", "");
    stopGraceSeconds = ini.GetInt(kSysConfig, "StopGraceSeconds", kDefaultStopGraceSeconds);
    // Out of range means back to the default, not to the nearest limit: 301 gives 10, not 300.
    if (stopGraceSeconds < 0 || stopGraceSeconds > 300) stopGraceSeconds = kDefaultStopGraceSeconds;
    validateMaxTaskCount = LimitTaskCount(ini.GetInt(kSysConfig, "validateMaxTaskCount", 5));
    if (validateMaxTaskCount == 0) validateMaxTaskCount = 5;
    retryUploadCount = ini.GetInt(kSysConfig, "retryUploadCount", 0);
    if (retryUploadCount < 0) retryUploadCount = 0;
    isDicomFileTransfer = ini.GetBool(kSysConfig, "isDicomFileTransfer", false);
    DicomTransferServeName =
        ini.GetString(kSysConfig, "DicomTransferServeName", "Srv_SCP_DicomFile");
    SortDicomFileTerm = ini.GetInt(kSysConfig, "SortDicomFileTerm", 0);
    RefreshTimeInterval = ini.GetInt(kSysConfig, "RefreshTimeInterval", 5);
    isWatchDirectory = ini.GetBool(kSysConfig, "isWatchDirectory", false);
    isStartDicomUplaodService = ini.GetBool(kSysConfig, "isStartDicomUplaodService", true);
    WatchDirectoryServeName =
        ini.GetString(kSysConfig, "WatchDirectoryServeName", "Srv_Watch_DicomDir");
    WatchDirPathOne = ini.GetString(kSysConfig, "WatchDirPathOne", "/");
    WatchDirPathTwo = ini.GetString(kSysConfig, "WatchDirPathTwo", "/");
    WatchDirPathThr = ini.GetString(kSysConfig, "WatchDirPathThr", "/");
    FileNameExtension = ini.GetString(kSysConfig, "FileNameExtension", ".dcm;.DCM;.dic;.DIC");

    dicomImagePath = ini.GetString(kSysConfig, "dicomImagePath", m_defaultImagePath);
    // The limit counts bytes, not characters, and applies to the configured value only; the
    // default that replaces it is not measured again.
    if (dicomImagePath.size() > 30) dicomImagePath = m_defaultImagePath;
    // A folder that is relative or cannot be made is dropped for this run, and the default folder
    // is created in its place. The entry in config.ini stays as it is.
    if (!CreateFolder(dicomImagePath)) {
        dicomImagePath = m_defaultImagePath;
        CreateFolder(dicomImagePath);
    }

    dicomImageBuffer = Low16(ini.GetInt(kSysConfig, "dicomImageBuffer", 10));
    // Ends up between 1 and 200: 0 gives the default 10, 500 gives 200, and -1 gives 200 as well,
    // because the 16-bit cut has made it 65535.
    if (dicomImageBuffer == 0) dicomImageBuffer = 10;
    if (dicomImageBuffer > 200) dicomImageBuffer = 200;
    dicomImageXV = Low16(ini.GetInt(kSysConfig, "dicomImageXV", 100));
    // Same scheme with a range of 1 to 500: 0 gives 100, 800 gives 500.
    if (dicomImageXV == 0) dicomImageXV = 100;
    if (dicomImageXV > 500) dicomImageXV = 500;
    DataBaseHeightSize = ini.GetInt(kSysConfig, "DataBaseHeightSize", 100);
    // Has a lower limit only; 0 and negative numbers give 100.
    if (DataBaseHeightSize < 1) DataBaseHeightSize = 100;

    LogsPath = ini.GetString(kSysConfig, "LogsPath", m_defaultLogsPath);
    // Trimmed before the test for empty, so that a value made of blanks also falls back to the
    // default.
    CStrUtility::Trim(LogsPath);
    if (LogsPath.empty()) LogsPath = m_defaultLogsPath;
    // CreateFolder refuses relative names, so a Windows path or a bare "Logs" leads to the default
    // folder here.
    if (!CreateFolder(LogsPath)) {
        LogsPath = m_defaultLogsPath;
        CreateFolder(LogsPath);
    }

    StartUploadStyle = ini.GetInt(kSysConfig, "StartUploadStyle", 3);
    StartWatchDirStyle = ini.GetInt(kSysConfig, "StartWatchDirStyle", 3);
    StartSCPStyle = ini.GetInt(kSysConfig, "StartSCPStyle", 3);
    dicomWeb = DicomWebSettings::Read(ini);

    // Derived once for both files from the text that loadSecuritySettings has just read; the
    // writers derive it again from the same text.
    const PasswordFile::Key key = PasswordFile::KeyFromText(m_passwordFileKey);
    // Both files are narrowed before they are read, so the modes are already corrected when the
    // passwords are decrypted.
    NarrowSecretFile(m_userPasswordPath, m_log);
    NarrowSecretFile(m_managerPasswordPath, m_log);
    m_userPassword = PasswordFile::Read(m_userPasswordPath, key);
    m_managerPassword = PasswordFile::Read(m_managerPasswordPath, key);
    // A missing, unreadable or empty file all arrive here as an empty password. The default is
    // used in memory only; "managePass" itself is written by resetManagerPassword. An empty user
    // password stays empty.
    if (m_managerPassword.empty()) m_managerPassword = m_defaultManagerPassword;
}

// Takes the file and the key but not the value, so what was to be written does not appear in the
// log. Without a log the failure shows only in the writer's return value.
void CSystemConfig::logWriteFailure(const std::string& file, const char* key) const {
    if (m_log == nullptr) return;
    m_log->WriteLog("[Error]: WritePrivateProfileString(" + file + ", " + key + ") is Failed !");
}

// The common way to config.ini for the text, number and switch setters. Each call writes a single
// key, so a change of several settings is several separate writes, and some may succeed while
// others fail.
bool CSystemConfig::writeString(const char* section, const char* key, const std::string& value) {
    if (m_configFile.WriteString(section, key, value)) return true;
    logWriteFailure(m_configFile.path(), key);
    return false;
}

bool CSystemConfig::writeInt(const char* section, const char* key, int value) {
    return writeString(section, key, std::to_string(value));
}

// Switches are stored as "1" and "0", which loadSettings reads back with GetBool.
bool CSystemConfig::writeBool(const char* section, const char* key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

bool CSystemConfig::setUserName(const std::string& value) {
    userName = value;
    return writeString(kLogin, "userName", value);
}

bool CSystemConfig::setUserNameType(int value) {
    userNameType = value;
    return writeInt(kLogin, "userNameType", value);
}

bool CSystemConfig::setUploadOperatorType(int value) {
    UploadOperatorType = value;
    return writeInt(kLogin, "UploadOperatorType", value);
}

bool CSystemConfig::setAutoLogin(bool value) {
    isAutoLogin = value;
    return writeBool(kLogin, "isAutoLogin", value);
}

bool CSystemConfig::setAutoOpenApp(bool value) {
    isAutoOpenApp = value;
    return writeBool(kLogin, "isAutoOpenApp", value);
}

bool CSystemConfig::setExitApp(bool value) {
    isExitApp = value;
    return writeBool(kLogin, "isExitApp", value);
}

bool CSystemConfig::resetWebLoginURL(const std::string& defaultAddress) {
    WebLoginURL = defaultAddress;
    return writeString(kSysConfig, "WebLoginURL", defaultAddress);
}

bool CSystemConfig::resetRegisterURL(const std::string& defaultAddress) {
    RegisterURL = defaultAddress;
    return writeString(kSysConfig, "RegisterURL", defaultAddress);
}

bool CSystemConfig::resetRetrievalPWDURL(const std::string& defaultAddress) {
    RetrievalPWDURL = defaultAddress;
    return writeString(kSysConfig, "RetrievalPWDURL", defaultAddress);
}

bool CSystemConfig::resetVersionManageURL(const std::string& defaultAddress) {
    VersionManageURL = defaultAddress;
    return writeString(kSysConfig, "VersionManageURL", defaultAddress);
}

// Writes the limited number, not the argument, so model and file agree: 70000 is cut to 4464,
// limited to 16 and written as 16.
bool CSystemConfig::setMaxTaskCount(int value) {
    maxTaskCount = LimitTaskCount(value);
    return writeInt(kSysConfig, "maxTaskCount", maxTaskCount);
}

// Normalised before it is stored, by the same rule as in loadSettings: 7 becomes -1 in both the
// model and the file.
bool CSystemConfig::setUploadPace(int pace) {
    uploadPace = pace == 0 || pace == 1 ? pace : -1;
    return writeInt(kSysConfig, "UploadPace", uploadPace);
}

bool CSystemConfig::setUploadRateSchedule(const std::string& value) {
    uploadRateSchedule = value;
    return writeString(kSysConfig, "UploadRateSchedule", value);
}

bool CSystemConfig::setValidateMaxTaskCount(int value) {
    validateMaxTaskCount = LimitTaskCount(value);
    return writeInt(kSysConfig, "validateMaxTaskCount", validateMaxTaskCount);
}

// Only the 16-bit cut is applied here; the range of 1 to 200 belongs to loadSettings. The same
// split holds for setDicomImageXV and its range of 1 to 500.
bool CSystemConfig::setDicomImageBuffer(int value) {
    dicomImageBuffer = Low16(value);
    return writeInt(kSysConfig, "dicomImageBuffer", dicomImageBuffer);
}

bool CSystemConfig::setDicomImageXV(int value) {
    dicomImageXV = Low16(value);
    return writeInt(kSysConfig, "dicomImageXV", dicomImageXV);
}

bool CSystemConfig::setDicomFileTransfer(bool value) {
    isDicomFileTransfer = value;
    return writeBool(kSysConfig, "isDicomFileTransfer", value);
}

bool CSystemConfig::setWatchDirectory(bool value) {
    isWatchDirectory = value;
    return writeBool(kSysConfig, "isWatchDirectory", value);
}

bool CSystemConfig::setSortDicomFileTerm(int value) {
    SortDicomFileTerm = value;
    return writeInt(kSysConfig, "SortDicomFileTerm", value);
}

bool CSystemConfig::setRefreshTimeInterval(int value) {
    RefreshTimeInterval = value;
    return writeInt(kSysConfig, "RefreshTimeInterval", value);
}

// Changes the stored setting only; the language code of the running program is held separately in
// AgentContext.
bool CSystemConfig::setLangure(int value) {
    Langure = value;
    return writeInt(kSysConfig, "Langure", value);
}

// Neither creates the folder nor checks the length; loadSettings does both when it next reads the
// key.
bool CSystemConfig::setDicomImagePath(const std::string& value) {
    dicomImagePath = value;
    return writeString(kSysConfig, "dicomImagePath", value);
}

bool CSystemConfig::setFileNameExtension(const std::string& value) {
    FileNameExtension = value;
    return writeString(kSysConfig, "FileNameExtension", value);
}

bool CSystemConfig::setWatchDirPathOne(const std::string& value) {
    WatchDirPathOne = value;
    return writeString(kSysConfig, "WatchDirPathOne", value);
}

bool CSystemConfig::setWatchDirPathTwo(const std::string& value) {
    WatchDirPathTwo = value;
    return writeString(kSysConfig, "WatchDirPathTwo", value);
}

bool CSystemConfig::setWatchDirPathThr(const std::string& value) {
    WatchDirPathThr = value;
    return writeString(kSysConfig, "WatchDirPathThr", value);
}

// The section writes itself through DicomWebSettings::Write instead of writeString, so the failure
// is logged here, with the section name in place of a key. The new value can also change
// UsesFastPace while uploadPace is -1.
bool CSystemConfig::setDicomWeb(const DicomWebSettings& value) {
    dicomWeb = value;
    if (value.Write(m_configFile)) return true;
    logWriteFailure(m_configFile.path(), "DicomWeb");
    return false;
}

// Call after loadSettings: until then m_passwordFileKey holds the built-in text, and a file
// written with it would not decrypt under a key set in security.ini. The isSavePassword switch is
// not consulted, so that choice is the caller's.
bool CSystemConfig::saveUserPassword(const std::string& password) {
    m_userPassword = password;
    if (PasswordFile::Write(m_userPasswordPath, password,
                            PasswordFile::KeyFromText(m_passwordFileKey))) {
        return true;
    }
    if (m_log != nullptr) m_log->WriteLog("[Error]: saveUserPassword() is Failed !");
    return false;
}

bool CSystemConfig::resetManagerPassword() {
    m_managerPassword = m_defaultManagerPassword;
    if (PasswordFile::Write(m_managerPasswordPath, m_managerPassword,
                            PasswordFile::KeyFromText(m_passwordFileKey))) {
        return true;
    }
    if (m_log != nullptr) m_log->WriteLog("[Error]: resetManagerPassword() is Failed !");
    return false;
}

// Reads config.ini on its own, so it needs no loaded CSystemConfig. A relative value such as
// "mnt/shares" is passed over in favour of DefaultMountBase().
std::string MountBaseSetting(const std::string& configDirectory) {
    const std::string base = IniFile(WithTrailingSlash(configDirectory) + "config.ini")
                                 .Load()
                                 .GetString(kSysConfig, "MountBase", "");
    return !base.empty() && base[0] == '/' ? base : DefaultMountBase();
}

// Starts with a model in place, so m_current is not null and Copy can dereference the snapshot
// without a check.
SystemConfigHolder::SystemConfigHolder(CSystemConfig initial)
    : m_current(std::make_shared<const CSystemConfig>(std::move(initial))) {}

// The lock covers just the copying of the pointer. A caller's snapshot keeps its model alive after
// a Replace, so a worker can finish its pass on the old settings.
std::shared_ptr<const CSystemConfig> SystemConfigHolder::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

void SystemConfigHolder::Replace(CSystemConfig config) {
    // Built before the lock is taken, so that readers wait for the pointer swap and not for the
    // copying of all settings.
    auto next = std::make_shared<const CSystemConfig>(std::move(config));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = std::move(next);
}

// No lock is held while `change` runs, so its file writes do not block readers. Two overlapping
// updates would each start from the same model and the later one would undo the first, hence the
// single writer thread. If `change` throws, nothing is published.
void SystemConfigHolder::Update(const std::function<void(CSystemConfig&)>& change) {
    CSystemConfig next = Copy();
    change(next);
    Replace(std::move(next));
}

}  // namespace tavrinel
