#pragma once

#include <array>
#include <string>

#include "tavrinel/config/IniFile.h"

namespace tavrinel {

class AppLog;

// One network share to map to a local drive name.
struct NetDrive {
    bool isMount = false;     // map at program start
    std::string serviceName;  // server offering the share
    std::string shareName;    // shared folder on that server
    std::string userName;
    std::string password;   // kept in the file's clear-text format so existing files read
    std::string localName;  // only its first character is used, as the drive letter

    bool operator==(const NetDrive&) const = default;
};

// "NetDriveConfig.ini": three drives in sections "One_NetDrive", "Two_NetDrive" and
// "Thr_NetDrive", six keys each with the same prefix ("One_IsMountNetDrive", ...). The file
// holds passwords, so it is created with mode 0600 and never rewritten wider. It is created by
// the first write; nothing writes defaults. Drives are numbered 1 to 3; other numbers read as
// an empty drive and write nothing.
class CNetDriveConfig {
public:
    static constexpr int kDriveCount = 3;

    // `log` receives the write failures; it must outlive this object (may be null).
    explicit CNetDriveConfig(const AppLog* log = nullptr);
    virtual ~CNetDriveConfig() = default;

    // The file becomes "<configDirectory>/NetDriveConfig.ini".
    void setConfigPath(const std::string& configDirectory);
    // Reads the eighteen keys, drive one to three; missing keys give false and empty strings.
    void loadNetDriveConfig();

    const NetDrive& drive(int number) const;
    bool isMountNetDrive(int number) const { return drive(number).isMount; }
    const std::string& serviceName(int number) const { return drive(number).serviceName; }
    const std::string& shareDirName(int number) const { return drive(number).shareName; }
    const std::string& userName(int number) const { return drive(number).userName; }
    const std::string& passWD(int number) const { return drive(number).password; }
    const std::string& localName(int number) const { return drive(number).localName; }
    // The first character of the local name followed by ":" ("Z:"); empty without a name.
    std::string localDeviceName(int number) const;
    const std::string& filePath() const { return m_file.path(); }

    // One writer per key: stores the value and writes the key at once (booleans "1"/"0").
    // False (and logged, without the value) when the file could not be written.
    bool setMountNetDrive(int number, bool value);
    bool setServiceName(int number, const std::string& value);
    bool setShareDirName(int number, const std::string& value);
    bool setUserName(int number, const std::string& value);
    bool setPassWD(int number, const std::string& value);
    bool setLocalName(int number, const std::string& value);

private:
    bool write(int number, const char* keySuffix, const std::string& text);

    const AppLog* m_log;
    IniFile m_file;
    std::array<NetDrive, kDriveCount> m_drives;
};

}  // namespace tavrinel
