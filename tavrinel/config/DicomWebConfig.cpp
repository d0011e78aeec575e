/*
 * Turns the [DicomWeb] section of an INI document into a settings struct, writes it back, checks
 * it and fetches the secret it points to. Reading never fails: unusable numbers become defaults
 * and an unknown Auth is remembered in a flag, so Problem() has to be asked before the settings
 * are used. Problem() judges the text of the settings alone; it neither looks at the enabled flag
 * nor opens the secret file. ReadDicomWebSecret() does that file work at the time of use, checking
 * ownership first, then permissions, then content.
 */
#include "tavrinel/config/DicomWebConfig.h"

#include <cctype>
#include <string_view>

#include "tavrinel/config/IniFile.h"
#include "tavrinel/config/PasswordFile.h"
#include "tavrinel/platform/SafeFile.h"

namespace tavrinel {

namespace {

const char* const kSection = "DicomWeb";
// Addresses of cloud DICOM stores are long; the old keys' 127-byte limit does not apply here.
const std::size_t kMaxValueBytes = 2048;
const std::size_t kMaxSecretBytes = 64 * 1024;

std::string Lower(std::string text) {
    // tolower is undefined for negative values, which a plain char holds for bytes above 127 where
    // char is signed; hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool StartsWith(const std::string& text, std::string_view prefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Stricter than IniDocument::GetInt, which would read "32MB" as 32: here a unit, a sign or any
// other non-digit gives the fallback, and so does zero.
std::int64_t ReadBytes(const IniDocument& ini, const char* key, std::int64_t fallback) {
    const std::string text = Trim(ini.GetString(kSection, key, ""));
    // Fifteen digits reach at most 999,999,999,999,999, so the sum below cannot overflow 64 bits
    // and needs no check in the loop.
    if (text.empty() || text.size() > 15) return fallback;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value > 0 ? value : fallback;
}

}  // namespace

// The names are those ParseDicomWebAuth() accepts, so a written Auth key reads back as the same
// value.
const char* DicomWebAuthName(DicomWebAuth auth) {
    switch (auth) {
        case DicomWebAuth::Basic:
            return "basic";
        case DicomWebAuth::Bearer:
            return "bearer";
        case DicomWebAuth::None:
            break;
    }
    return "none";
}

// An empty text counts as "none", so a bare "Auth=" line is valid. On false, `auth` keeps the
// value the caller had.
bool ParseDicomWebAuth(const std::string& text, DicomWebAuth& auth) {
    const std::string name = Lower(Trim(text));
    if (name == "none" || name.empty()) {
        auth = DicomWebAuth::None;
    } else if (name == "basic") {
        auth = DicomWebAuth::Basic;
    } else if (name == "bearer") {
        auth = DicomWebAuth::Bearer;
    } else {
        return false;
    }
    return true;
}

DicomWebSettings DicomWebSettings::Read(const IniDocument& ini) {
    DicomWebSettings settings;
    settings.enabled = ini.GetBool(kSection, "Enabled", false);
    settings.baseUrl = Trim(ini.GetString(kSection, "BaseUrl", "", kMaxValueBytes));
    while (!settings.baseUrl.empty() && settings.baseUrl.back() == '/') settings.baseUrl.pop_back();
    if (!ParseDicomWebAuth(ini.GetString(kSection, "Auth", "none"), settings.auth)) {
        // Kept unusable rather than silently sent without a login: Problem() names it.
        settings.auth = DicomWebAuth::None;
        settings.authInvalid = true;
    }
    // Not trimmed here, unlike the paths below: blanks inside a quoted user name are kept.
    settings.user = ini.GetString(kSection, "User", "", kMaxValueBytes);
    settings.secretFile = Trim(ini.GetString(kSection, "SecretFile", "", kMaxValueBytes));
    settings.caFile = Trim(ini.GetString(kSection, "CaFile", "", kMaxValueBytes));
    const int instances =
        ini.GetInt(kSection, "MaxInstancesPerRequest", kDefaultMaxInstancesPerRequest);
    // Zero and negative counts give the default, large ones the limit: 0 becomes 64, 5000 becomes
    // 1000.
    settings.maxInstancesPerRequest =
        instances <= 0 ? kDefaultMaxInstancesPerRequest
                       : (instances > kMaxInstancesLimit ? kMaxInstancesLimit : instances);
    settings.maxBytesPerRequest = ReadBytes(ini, "MaxBytesPerRequest", kDefaultMaxBytesPerRequest);
    return settings;
}

bool DicomWebSettings::Write(const IniFile& file) const {
    return file.WriteStrings(kSection,
                             {{"Enabled", enabled ? "1" : "0"},
                              {"BaseUrl", baseUrl},
                              {"Auth", DicomWebAuthName(auth)},
                              {"User", user},
                              {"SecretFile", secretFile},
                              {"CaFile", caFile},
                              {"MaxInstancesPerRequest", std::to_string(maxInstancesPerRequest)},
                              {"MaxBytesPerRequest", std::to_string(maxBytesPerRequest)}});
}

// Reports the first problem found, so a user who corrects one key may then see the next.
std::string DicomWebSettings::Problem(bool english) const {
    const std::string lowered = Lower(baseUrl);
    const bool http = StartsWith(lowered, "http://") || StartsWith(lowered, "https://");
    const std::size_t schemeEnd = baseUrl.find("://");
    if (!http || schemeEnd == std::string::npos || baseUrl.size() <= schemeEnd + 3 ||
        baseUrl.find_first_of(" \t\r\n") != std::string::npos) {
        return english ? "[DicomWeb] BaseUrl must be an http:// or https:// address of the "
                         "archive's DICOMweb root, not '" +
                             baseUrl + "'"
                       : "[DicomWeb] BaseUrl 必须是以 http:// 或 https:// 开头的 DICOMweb "
                         "地址，而不是 '" +
                             baseUrl + "'";
    }
    // Has to be asked apart from `auth`: Read() leaves None there for an unknown name, which would
    // pass both checks below.
    if (authInvalid) {
        return english ? "[DicomWeb] Auth must be none, basic or bearer"
                       : "[DicomWeb] Auth 只能是 none、basic 或 bearer";
    }
    if (auth == DicomWebAuth::Basic && user.empty()) {
        return english ? "[DicomWeb] User is empty; basic authentication needs a user name"
                       : "[DicomWeb] User 为空；basic 认证需要用户名";
    }
    if (auth != DicomWebAuth::None && secretFile.empty()) {
        return english ? "[DicomWeb] SecretFile is empty; the archive's password or token is "
                         "read from that file"
                       : "[DicomWeb] SecretFile 为空；归档服务器的密码或令牌从该文件读取";
    }
    return {};
}

bool ReadDicomWebSecret(const DicomWebSettings& settings, const AppLog* log, std::string& secret,
                        std::string& problem) {
    // Both outputs are cleared first, so a failed call cannot leave an earlier secret with the
    // caller.
    secret.clear();
    problem.clear();
    const std::string& path = settings.secretFile;
    if (path.empty()) {
        problem = "no SecretFile is set in [DicomWeb]";
        return false;
    }
    if (!OwnedByThisUser(path)) {
        problem =
            "the secret file '" + path + "' is missing or not owned by the user the agent runs as";
        return false;
    }
    // Runs before the read. Its outcome is only logged; a file that could not be narrowed is still
    // read.
    NarrowSecretFile(path, log);
    std::string bytes;
    if (ReadWholeFile(path, bytes, kMaxSecretBytes) != ReadResult::Ok) {
        problem = "the secret file '" + path + "' cannot be read";
        return false;
    }
    // One line: an editor's final line end is not part of the secret.
    const std::size_t end = bytes.find_first_of("\r\n");
    // Without a line end `end` is npos and substr takes everything. Blanks are kept as part of the
    // secret, and a file whose first line is empty counts as empty even if text follows.
    secret = bytes.substr(0, end);
    if (secret.empty()) {
        problem = "the secret file '" + path + "' is empty";
        return false;
    }
    return true;
}

}  // namespace tavrinel
