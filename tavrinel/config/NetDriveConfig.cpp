/*
 * Keeps the settings of a fixed set of network drives in memory and mirrors them in one INI file.
 * The path has to be set before loading or writing; loading then fills the memory copy, getters
 * answer from it, and each setter updates it and writes its key through to the file. The drive
 * number selects both the array slot and the prefix of the section and key names, so it is checked
 * before either is used.
 */
#include "tavrinel/config/NetDriveConfig.h"

#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/PasswordFile.h"

namespace tavrinel {

namespace {

// Indexed by number - 1. Raising kDriveCount needs a prefix added here, since a missing entry
// would be a null pointer.
const char* const kPrefixes[CNetDriveConfig::kDriveCount] = {"One_", "Two_", "Thr_"};

bool ValidNumber(int number) {
    return number >= 1 && number <= CNetDriveConfig::kDriveCount;
}

// As in KeyOf(), the number must already be valid. Drive 2 gives section "Two_NetDrive" and, with
// suffix "UserName", key "Two_UserName".
std::string SectionOf(int number) {
    return std::string(kPrefixes[number - 1]) + "NetDrive";
}

std::string KeyOf(int number, const char* suffix) {
    return std::string(kPrefixes[number - 1]) + suffix;
}

}  // namespace

CNetDriveConfig::CNetDriveConfig(const AppLog* log) : m_log(log) {}

// Only points to the new file; the drives in memory stay as they were until loadNetDriveConfig()
// runs.
void CNetDriveConfig::setConfigPath(const std::string& configDirectory) {
    std::string folder = configDirectory;
    if (folder.empty() || folder.back() != '/') folder += '/';
    m_file = IniFile(folder + "NetDriveConfig.ini", FileAccess::Private);
}

void CNetDriveConfig::loadNetDriveConfig() {
    // Narrowed before the read, because an existing file may have wider permissions than the ones
    // used for new writes.
    NarrowSecretFile(m_file.path(), m_log);
    // One load serves all the keys, so the drives come from a single state of the file.
    const IniDocument ini = m_file.Load();
    for (int number = 1; number <= kDriveCount; ++number) {
        const std::string section = SectionOf(number);
        NetDrive& drive = m_drives[number - 1];
        drive.isMount = ini.GetBool(section, KeyOf(number, "IsMountNetDrive"), false);
        drive.serviceName = ini.GetString(section, KeyOf(number, "ServiceName"), "");
        drive.shareName = ini.GetString(section, KeyOf(number, "ShareDirName"), "");
        drive.userName = ini.GetString(section, KeyOf(number, "UserName"), "");
        drive.password = ini.GetString(section, KeyOf(number, "PassWD"), "");
        drive.localName = ini.GetString(section, KeyOf(number, "LocalName"), "");
    }
}

const NetDrive& CNetDriveConfig::drive(int number) const {
    // Static because a reference is returned. For a valid number the reference points into
    // m_drives, so a later setter or load changes what it shows.
    static const NetDrive kEmpty;
    return ValidNumber(number) ? m_drives[number - 1] : kEmpty;
}

std::string CNetDriveConfig::localDeviceName(int number) const {
    const std::string& name = drive(number).localName;
    // Takes one byte: "Zebra" gives "Z:".
    return name.empty() ? std::string() : name.substr(0, 1) + ":";
}

// An invalid number returns false without a log line; only a failed write is logged, with the key
// but not the text, which may be a password.
bool CNetDriveConfig::write(int number, const char* keySuffix, const std::string& text) {
    if (!ValidNumber(number)) return false;
    const std::string key = KeyOf(number, keySuffix);
    if (m_file.WriteString(SectionOf(number), key, text)) return true;
    if (m_log != nullptr) {
        m_log->WriteLog("[Error]: WritePrivateProfileString(" + m_file.path() + ", " + key +
                        ") is Failed !");
    }
    return false;
}

bool CNetDriveConfig::setMountNetDrive(int number, bool value) {
    // Memory is updated before the file, here and in the setters below. When the write fails the
    // new value stays in memory and only the result tells that the file differs.
    if (ValidNumber(number)) m_drives[number - 1].isMount = value;
    return write(number, "IsMountNetDrive", value ? "1" : "0");
}

bool CNetDriveConfig::setServiceName(int number, const std::string& value) {
    if (ValidNumber(number)) m_drives[number - 1].serviceName = value;
    return write(number, "ServiceName", value);
}

bool CNetDriveConfig::setShareDirName(int number, const std::string& value) {
    if (ValidNumber(number)) m_drives[number - 1].shareName = value;
    return write(number, "ShareDirName", value);
}

bool CNetDriveConfig::setUserName(int number, const std::string& value) {
    if (ValidNumber(number)) m_drives[number - 1].userName = value;
    return write(number, "UserName", value);
}

bool CNetDriveConfig::setPassWD(int number, const std::string& value) {
    if (ValidNumber(number)) m_drives[number - 1].password = value;
    return write(number, "PassWD", value);
}

bool CNetDriveConfig::setLocalName(int number, const std::string& value) {
    if (ValidNumber(number)) m_drives[number - 1].localName = value;
    return write(number, "LocalName", value);
}

}  // namespace tavrinel
