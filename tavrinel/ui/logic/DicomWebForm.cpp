/*
 * Carries the archive settings between the stored section and the texts of the window's edits, and
 * runs the test query. Loading fills the edits; on the way back the settings are built on top of
 * the stored ones, checked, and then written together with a typed secret. Testing takes such
 * built settings too, so they can be tried before they are saved. The functions keep no state of
 * their own, and their messages come from string resources with an English fallback.
 */
#include "tavrinel/ui/logic/DicomWebForm.h"

#include "tavrinel/cloud/dicomweb/DicomWebAccess.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"
#include "tavrinel/platform/SafeFile.h"

namespace tavrinel::ui {
namespace {

constexpr int kNoticeCaption = 154;
constexpr int kTestingText = 351;
constexpr int kReachableText = 352;
constexpr int kLoginRefusedText = 353;
constexpr int kNotDicomWebText = 354;
constexpr int kCertificateText = 355;
constexpr int kUnreachableText = 356;
constexpr int kTargetRestartText = 357;
constexpr int kSecretNotWrittenText = 358;
constexpr int kSectionNotWrittenText = 359;

// The factor between the window's MiB and the section's bytes. Loading rounds up: 1500000 bytes
// give (1500000 + 1048575) / 1048576 = 2, while exactly 1048576 bytes stay 1.
constexpr std::int64_t kMebibyte = 1024 * 1024;

// An empty resource counts as missing, so a language library without one of these ids still yields
// a readable English text.
std::string Text(const StringSource& texts, int id, const char* fallback) {
    std::string text = texts.LoadString(id);
    return text.empty() ? fallback : text;
}

void Notice(MessageBox& messageBox, const StringSource& texts, const std::string& text,
            MessageBoxIcon icon) {
    messageBox.Show(text, Text(texts, kNoticeCaption, "Notice"), icon, MessageBoxButtons::Ok);
}

// The control a Problem() line is about; it names the key (the address line quotes the
// address, so it is recognised first).
int ProblemControl(const std::string& problem) {
    if (problem.find("BaseUrl") != std::string::npos) return kDicomWebBaseUrl;
    // The first key found wins, so a line that names both User and Auth leads to the user edit.
    if (problem.find("SecretFile") != std::string::npos) return kDicomWebSecretFile;
    if (problem.find("User") != std::string::npos) return kDicomWebUser;
    if (problem.find("Auth") != std::string::npos) return kDicomWebAuth;
    // A line that names none of the keys still needs a control to point at; the address edit takes
    // it.
    return kDicomWebBaseUrl;
}

}  // namespace

// The position of an item is the form's authIndex, so a new order here needs the conversions in
// both directions changed as well.
const std::vector<const char*>& DicomWebAuthItems() {
    static const std::vector<const char*> items = {"none", "basic", "bearer"};
    return items;
}

DicomWebFormValues LoadDicomWebForm(const DicomWebSettings& settings) {
    DicomWebFormValues values;
    values.enabled = settings.enabled;
    values.baseUrl = settings.baseUrl;
    // The cast relies on the enumeration numbering None, Basic and Bearer as 0, 1 and 2, the order
    // of the list.
    values.authIndex = static_cast<int>(settings.auth);
    values.user = settings.user;
    values.secretFile = settings.secretFile;
    values.caFile = settings.caFile;
    values.maxInstances = std::to_string(settings.maxInstancesPerRequest);
    // Rounded up so that a byte count that is no whole MiB still shows a usable number.
    values.maxMebibytes = std::to_string((settings.maxBytesPerRequest + kMebibyte - 1) / kMebibyte);
    return values;
}

// An empty directory gives the bare file name, which is relative, and not a file in the root
// directory.
std::string DefaultDicomWebSecretFile(const std::string& configDirectory) {
    if (configDirectory.empty() || configDirectory.back() == '/') {
        return configDirectory + "dicomweb.secret";
    }
    return configDirectory + "/dicomweb.secret";
}

DicomWebSettings DicomWebSettingsFromForm(const DicomWebFormValues& values,
                                          const DicomWebSettings& stored,
                                          const std::string& configDirectory) {
    // Starting from the stored settings keeps whatever has no control in the group, and the old
    // number where an edit is unusable.
    DicomWebSettings settings = stored;
    settings.enabled = values.enabled;
    settings.baseUrl = values.baseUrl;
    const int auth = values.authIndex;
    // Mapped by hand and not cast, so that an index outside the list, such as -1, becomes None.
    settings.auth =
        auth == 1 ? DicomWebAuth::Basic : (auth == 2 ? DicomWebAuth::Bearer : DicomWebAuth::None);
    // Cleared because the method chosen in the list replaces whatever the stored section held.
    settings.authInvalid = false;
    settings.user = values.user;
    settings.secretFile = values.secretFile;
    if (settings.secretFile.empty() && !values.secret.empty()) {
        settings.secretFile = DefaultDicomWebSecretFile(configDirectory);
    }
    settings.caFile = values.caFile;
    if (const auto instances =
            NumberInRange(values.maxInstances, 1, DicomWebSettings::kMaxInstancesLimit)) {
        settings.maxInstancesPerRequest = *instances;
    }
    // A text of "16" becomes 16 * 1048576 = 16777216 bytes; "0", "1025" or a blank text leaves the
    // copied byte count alone.
    if (const auto mebibytes = NumberInRange(values.maxMebibytes, 1, kDicomWebMostMebibytes)) {
        settings.maxBytesPerRequest = *mebibytes * kMebibyte;
    }
    return settings;
}

std::optional<FieldRefusal> CheckDicomWebForm(const DicomWebFormValues& values,
                                              const DicomWebSettings& settings,
                                              const StringSource& texts, int languageCode) {
    if (settings.enabled) {
        const std::string problem = settings.Problem(languageCode == 1);
        if (!problem.empty()) return FieldRefusal{ProblemControl(problem), problem};
    }
    // Checked on the edit's own text, because the settings already hold the stored number where
    // the text was unusable. Both number checks apply while the archive is disabled too.
    if (!NumberInRange(values.maxInstances, 1, DicomWebSettings::kMaxInstancesLimit)) {
        return RangeRefusal(kDicomWebMaxInstances,
                            Text(texts, kDicomWebMaxInstancesText, "Files per request:"), 1,
                            DicomWebSettings::kMaxInstancesLimit, languageCode);
    }
    if (!NumberInRange(values.maxMebibytes, 1, kDicomWebMostMebibytes)) {
        return RangeRefusal(kDicomWebMaxMebibytes,
                            Text(texts, kDicomWebMaxMebibytesText, "MiB per request:"), 1,
                            kDicomWebMostMebibytes, languageCode);
    }
    return std::nullopt;
}

bool SaveDicomWebForm(const DicomWebSettings& settings, const std::string& typedSecret,
                      CSystemConfig& config, const StringSource& texts, MessageBox& messageBox,
                      bool* targetChanged) {
    // Written before the section, so that a failure here leaves the section as it was and not
    // pointing at a file that could not be written.
    if (!typedSecret.empty() &&
        !ReplaceFileContents(settings.secretFile, typedSecret, FileAccess::Private)) {
        Notice(messageBox, texts,
               Text(texts, kSecretNotWrittenText, "The secret file could not be written:") + " " +
                   settings.secretFile,
               MessageBoxIcon::Error);
        return false;
    }
    // Has to be a copy taken now: the comparison of Enabled further down needs the old value after
    // setDicomWeb has run.
    const DicomWebSettings before = config.dicomWeb;
    // A new secret alone ends here as a success, with no write of the section and no restart.
    if (settings == before) return true;
    if (!config.setDicomWeb(settings)) {
        Notice(messageBox, texts,
               Text(texts, kSectionNotWrittenText, "The settings could not be written."),
               MessageBoxIcon::Error);
        return false;
    }
    if (settings.enabled != before.enabled) {
        Notice(messageBox, texts,
               Text(texts, kTargetRestartText,
                    "Switching between the cloud and the DICOMweb archive restarts the program."),
               MessageBoxIcon::Information);
        // Set after the section has been stored, and not set to false on the other paths, so the
        // caller must initialise it.
        if (targetChanged != nullptr) *targetChanged = true;
    }
    return true;
}

ArchiveProbe ProbeDicomWebArchive(const DicomWebSettings& settings, const std::string& typedSecret,
                                  const AppLog& log) {
    DicomWebSettings asked = settings;
    // With a typed secret the access is built without a login, so that the secret file is not
    // needed for it; the header is added below by the method in the original settings.
    if (!typedSecret.empty()) asked.auth = DicomWebAuth::None;
    DicomWebAccess access;
    std::string problem;
    // Settings that give no access are reported as Unreachable, with the problem as the detail,
    // before a query is tried.
    if (!DicomWebAccess::Make(asked, &log, HttpOptions{}, access, problem)) {
        return {ArchiveProbeResult::Unreachable, problem};
    }
    // User "u" with secret "p" encodes "u:p" and sends "Basic dTpw". With the method None a typed
    // secret is left unused.
    if (!typedSecret.empty() && settings.auth == DicomWebAuth::Basic) {
        access.authorization = "Basic " + Base64(settings.user + ":" + typedSecret);
    } else if (!typedSecret.empty() && settings.auth == DicomWebAuth::Bearer) {
        access.authorization = "Bearer " + typedSecret;
    }
    return QidoClient(log, std::move(access)).Probe();
}

std::string DicomWebProbeText(const ArchiveProbe& probe, const StringSource& texts) {
    switch (probe.result) {
        case ArchiveProbeResult::Reachable:
            return Text(texts, kReachableText, "Reachable");
        case ArchiveProbeResult::LoginRefused:
            return Text(texts, kLoginRefusedText, "Login refused") + " (" + probe.detail + ")";
        case ArchiveProbeResult::NotDicomWeb:
            return Text(texts, kNotDicomWebText, "Not a DICOMweb server") + " (" + probe.detail +
                   ")";
        case ArchiveProbeResult::Certificate:
            return Text(texts, kCertificateText, "Certificate refused") + " (" + probe.detail + ")";
        // Shares the return below the switch, which also gives a text to a value outside the
        // listed results.
        case ArchiveProbeResult::Unreachable:
            break;
    }
    return Text(texts, kUnreachableText, "Unreachable") + " (" + probe.detail + ")";
}

std::string DicomWebTestingText(const StringSource& texts) {
    return Text(texts, kTestingText, "Testing...");
}

}  // namespace tavrinel::ui
