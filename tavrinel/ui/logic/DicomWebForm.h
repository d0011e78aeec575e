#pragma once

// The settings window's DICOMweb archive group: the values its controls show, the checks before
// saving, the save of the [DicomWeb] section and its secret file, and the Test's question to the
// archive with its answer in the window's language.

#include <optional>
#include <string>
#include <vector>

#include "tavrinel/cloud/dicomweb/QidoClient.h"
#include "tavrinel/config/DicomWebConfig.h"
#include "tavrinel/ui/logic/FormRules.h"

namespace tavrinel {
class AppLog;
class CSystemConfig;
class MessageBox;
class StringSource;
}  // namespace tavrinel

namespace tavrinel::ui {

// The group's controls.
inline constexpr int kDicomWebHeading = 1400;
inline constexpr int kDicomWebEnabled = 1401;  // check box
inline constexpr int kDicomWebBaseUrlLabel = 1402;
inline constexpr int kDicomWebBaseUrl = 1403;
inline constexpr int kDicomWebAuthLabel = 1404;
inline constexpr int kDicomWebAuth = 1405;  // list: none, basic, bearer
inline constexpr int kDicomWebUserLabel = 1406;
inline constexpr int kDicomWebUser = 1407;
inline constexpr int kDicomWebSecretLabel = 1408;
inline constexpr int kDicomWebSecret = 1409;  // masked; empty keeps the secret file as it is
inline constexpr int kDicomWebSecretFileLabel = 1410;
inline constexpr int kDicomWebSecretFile = 1411;
inline constexpr int kDicomWebCaFileLabel = 1412;
inline constexpr int kDicomWebCaFile = 1413;
inline constexpr int kDicomWebMaxInstancesLabel = 1414;
inline constexpr int kDicomWebMaxInstances = 1415;
inline constexpr int kDicomWebMaxMebibytesLabel = 1416;
inline constexpr int kDicomWebMaxMebibytes = 1417;
inline constexpr int kDicomWebTest = 1418;
inline constexpr int kDicomWebTestResult = 1419;

// The group's string resources.
inline constexpr int kDicomWebHeadingText = 340;
inline constexpr int kDicomWebEnabledText = 341;
inline constexpr int kDicomWebBaseUrlText = 342;
inline constexpr int kDicomWebAuthText = 343;
inline constexpr int kDicomWebUserText = 344;
inline constexpr int kDicomWebSecretText = 345;
inline constexpr int kDicomWebSecretFileText = 346;
inline constexpr int kDicomWebCaFileText = 347;
inline constexpr int kDicomWebMaxInstancesText = 348;
inline constexpr int kDicomWebMaxMebibytesText = 349;
inline constexpr int kDicomWebTestText = 350;
inline constexpr int kDicomWebSecretHintText = 362;  // the secret edit's placeholder

inline constexpr int kDicomWebMostMebibytes = 1024;  // per request, the most the window accepts

// What the group's controls hold. The numbers are the edits' texts.
struct DicomWebFormValues {
    bool enabled = false;
    std::string baseUrl;
    int authIndex = 0;  // DicomWebAuthItems()
    std::string user;
    std::string secret;  // typed now; never filled from the secret file
    std::string secretFile;
    std::string caFile;
    std::string maxInstances;
    std::string maxMebibytes;  // MiB in the window, bytes in config.ini
};

// The items of the authentication list, as config.ini spells them.
const std::vector<const char*>& DicomWebAuthItems();

// The controls' values for the stored section; the secret edit stays empty.
DicomWebFormValues LoadDicomWebForm(const DicomWebSettings& settings);

// Where a typed secret goes when SecretFile is empty.
std::string DefaultDicomWebSecretFile(const std::string& configDirectory);

// The settings the controls stand for. An edit that holds no usable number gives the stored
// value; a typed secret without a secret file names the default one.
DicomWebSettings DicomWebSettingsFromForm(const DicomWebFormValues& values,
                                          const DicomWebSettings& stored,
                                          const std::string& configDirectory);

// The first control that cannot be saved, with its message; nullopt when all can. The address
// and the login are checked only while the archive is enabled.
std::optional<FieldRefusal> CheckDicomWebForm(const DicomWebFormValues& values,
                                              const DicomWebSettings& settings,
                                              const StringSource& texts, int languageCode);

// Writes a typed secret to the settings' secret file (0600) first, then the section when it
// changed. A change of Enabled switches the upload target, which the pipeline chooses when it
// starts: a box says the program restarts for it, and `targetChanged` is set. False, after a
// box, when a file could not be written. The secret goes to no log and no box.
bool SaveDicomWebForm(const DicomWebSettings& settings, const std::string& typedSecret,
                      CSystemConfig& config, const StringSource& texts, MessageBox& messageBox,
                      bool* targetChanged = nullptr);

// The Test: one QIDO-RS query with the given settings; a typed secret is used instead of the
// secret file. Slow (network): call it off the window thread.
ArchiveProbe ProbeDicomWebArchive(const DicomWebSettings& settings, const std::string& typedSecret,
                                  const AppLog& log);

// The Test's outcome for the result label, in the language of `texts`.
std::string DicomWebProbeText(const ArchiveProbe& probe, const StringSource& texts);
// The result label while the Test runs.
std::string DicomWebTestingText(const StringSource& texts);

}  // namespace tavrinel::ui
