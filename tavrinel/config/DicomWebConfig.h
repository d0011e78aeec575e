#pragma once

#include <cstdint>
#include <string>

namespace tavrinel {

class AppLog;
class IniDocument;
class IniFile;

enum class DicomWebAuth { None, Basic, Bearer };

// The [DicomWeb] section of config.ini: a DICOMweb archive as the upload target instead of the
// cloud file server. Without the section nothing changes (Enabled 0).
struct DicomWebSettings {
    static constexpr int kDefaultMaxInstancesPerRequest = 64;
    static constexpr std::int64_t kDefaultMaxBytesPerRequest = 32 * 1024 * 1024;
    static constexpr int kMaxInstancesLimit = 1000;

    bool enabled = false;
    std::string baseUrl;  // ends before "/studies", e.g. "http://pacs:8042/dicom-web"
    DicomWebAuth auth = DicomWebAuth::None;
    std::string user;        // basic only
    std::string secretFile;  // the password (basic) or the token (bearer); never in config.ini
    std::string caFile;      // empty: the system's certificate authorities
    int maxInstancesPerRequest = kDefaultMaxInstancesPerRequest;
    std::int64_t maxBytesPerRequest = kDefaultMaxBytesPerRequest;
    bool authInvalid = false;  // Auth held something other than none, basic or bearer

    bool operator==(const DicomWebSettings&) const = default;

    // Reads the section; missing or unusable numbers give the defaults.
    static DicomWebSettings Read(const IniDocument& ini);
    // Writes every key of the section in one replacement of the file.
    bool Write(const IniFile& file) const;

    // Empty when the settings can be used; otherwise one line naming the bad key, for the log
    // and the settings window (English; `english` false gives the Chinese line).
    std::string Problem(bool english = true) const;
};

const char* DicomWebAuthName(DicomWebAuth auth);
// "none", "basic", "bearer" in any case; false for anything else.
bool ParseDicomWebAuth(const std::string& text, DicomWebAuth& auth);

// The secret of the archive, read from the file at each use so that an operator can refresh a
// token without a restart. Refused when the file is missing, empty or not owned by the agent's
// user; a file that others can read is narrowed to 0600 first, with a warning in the log.
// False with the reason (never the secret) in `problem`.
bool ReadDicomWebSecret(const DicomWebSettings& settings, const AppLog* log, std::string& secret,
                        std::string& problem);

}  // namespace tavrinel
