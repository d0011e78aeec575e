#pragma once

// The settings window's logic: the values its controls show, which controls each radio pair
// enables, the checks before saving, choosing a watched folder, and the save in its ten steps.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/ui/logic/FormRules.h"

namespace tavrinel {
class FilePicker;
class MessageBox;
class StringSource;
}  // namespace tavrinel

namespace tavrinel::ui {

// Control numbers of the settings window (its archive and pace groups are in DicomWebForm.h and
// UploadPaceForm.h).
namespace settings_control {
inline constexpr int kClose = 1013;  // title button
inline constexpr int kHeading = 1148;
inline constexpr int kGeneralHeading = 1149;
inline constexpr int kLanguageLabel = 1150;
inline constexpr int kLanguage = 1151;
inline constexpr int kValidateCountLabel = 1152;
inline constexpr int kValidateCount = 1153;
inline constexpr int kValidateCountRange = 1154;
inline constexpr int kUploadCountLabel = 1155;
inline constexpr int kUploadCount = 1156;
inline constexpr int kUploadCountRange = 1157;
// The thumbnail settings, hidden.
inline constexpr int kImageSizeLabel = 1158;
inline constexpr int kImageSize = 1159;
inline constexpr int kImageSizeRange = 1160;
inline constexpr int kImageBufferLabel = 1161;
inline constexpr int kImageBuffer = 1162;
inline constexpr int kImageBufferRange = 1163;
inline constexpr int kImageFolderLabel = 1164;
inline constexpr int kImageFolder = 1165;
inline constexpr int kChooseImageFolder = 1166;
inline constexpr int kAutoLoginLabel = 1167;
inline constexpr int kAutoLogin = 1168;
inline constexpr int kRefreshIntervalLabel = 1169;
inline constexpr int kRefreshInterval = 1170;
inline constexpr int kOperatorLabel = 1246;
inline constexpr int kOperator = 1245;
inline constexpr int kReceiverHeading = 1171;
inline constexpr int kReceiverLabel = 1172;
inline constexpr int kReceiverOn = 1173;
inline constexpr int kReceiverOff = 1174;
inline constexpr int kReceiverBasic = 1175;     // opens the receiver's basic window
inline constexpr int kReceiverAdvanced = 1176;  // the advanced one, behind the administrator gate
inline constexpr int kKeepFilesLabel = 1177;
inline constexpr int kKeepFiles = 1195;
inline constexpr int kWatchHeading = 1181;
inline constexpr int kWatchLabel = 1182;
inline constexpr int kWatchOn = 1183;
inline constexpr int kWatchOff = 1184;
inline constexpr int kExtensionLabel = 1185;
inline constexpr int kExtension = 1186;
inline constexpr int kWatchFoldersLabel = 1187;
// Watched folder n (1 to 3) and the button that chooses it.
inline constexpr int WatchFolder(int n) {
    return 1188 + 2 * (n - 1);
}
inline constexpr int WatchFolderButton(int n) {
    return 1189 + 2 * (n - 1);
}
inline constexpr int kSave = 1194;
}  // namespace settings_control

// The switch that starts the program with the user's desktop session, and its texts.
inline constexpr int kStartWithDesktopLabel = 1460;
inline constexpr int kStartWithDesktop = 1461;
inline constexpr int kStartWithDesktopLabelText = 1534;
inline constexpr int kStartWithDesktopText = 1535;

// What the controls of the settings window hold.
struct SettingsFormValues {
    int language = 0;                  // 0 Chinese, 1 English (the language code)
    std::string validateMaxTaskCount;  // 1 to 16
    std::string maxTaskCount;          // 1 to 16
    std::string dicomImageXV;          // hidden
    std::string dicomImageBuffer;      // hidden
    std::string dicomImagePath;        // hidden
    bool autoLogin = false;
    bool startWithDesktop = true;
    int operatorTypeIndex = 0;
    int refreshIndex = 0;
    bool receiverOn = false;  // kReceiverOn, else kReceiverOff
    int keepFilesIndex = 0;
    bool watchOn = false;  // kWatchOn, else kWatchOff
    std::string fileNameExtension;
    std::array<std::string, 3> watchFolders;  // WatchFolder(1) to WatchFolder(3)
};

// Controls the receiver pair enables, and those the watch pair enables.
const std::vector<int>& ReceiverSectionControls();
const std::vector<int>& WatchSectionControls();

// The fixed items of the refresh and keep-files lists.
const std::vector<const char*>& RefreshIntervalItems();
const std::vector<const char*>& KeepFilesItems();

// The controls' values for the window's settings copy.
SettingsFormValues LoadSettingsForm(const CSystemConfig& config, int languageCode);

// The first visible edit that cannot be saved, with its message; nullopt when all can. The
// hidden thumbnail edits keep what the file holds and are not checked: nobody can correct them.
std::optional<FieldRefusal> CheckSettingsForm(const SettingsFormValues& values,
                                              const StringSource& texts, int languageCode);

// True for the root folder, which is never watched ("/", or "c:\" in any case from Windows).
bool IsRootFolder(const std::string& folder);

// What a save changes beyond config.ini. The pipeline's part runs on its own thread: none of
// these waits, so the window never freezes.
class SettingsEffects {
public:
    virtual ~SettingsEffects() = default;
    // The language for the next start and, at once, for every box.
    virtual void ApplyLanguage(int languageCode) = 0;
    // The receiver switched on (restarted when it runs) or off.
    virtual void SwitchReceiver(bool on) = 0;
    // Stops watch 1 to 3 if it runs.
    virtual void StopWatch(int number) = 0;
    // Stops watch `number` if it runs and starts it on `folder` 1500 ms later.
    virtual void RestartWatch(int number, const std::string& folder) = 0;
};

struct SettingsSaveResult {
    bool saved = false;   // false: the operator type question was cancelled, nothing written
    int restartMark = 0;  // 1 when the program must restart (the operator type changed)
};

// The save in its ten steps; call after CheckSettingsForm found nothing. `openedFolders` are the
// watched folders as they were when the window opened. The accepted extensions and the watch
// timer follow when the main window reloads the settings on the saved message. Watching switched
// on starts the watches of every folder, changed or not (otherwise nothing would be watched until
// the next start).
SettingsSaveResult SaveSettings(const SettingsFormValues& values,
                                const std::array<std::string, 3>& openedFolders,
                                CSystemConfig& config, const StringSource& texts,
                                MessageBox& messageBox, SettingsEffects& effects);

// Choosing watched folder n (1 to 3): its drive window first, then the folder picker; a path
// with a double-byte character is refused, and a path on a drive the drive windows map (under
// the mount base) whose drive is not set for mounting sends the user back to the drive window
// and the picker. A share the system mounted elsewhere is accepted as it is.
struct WatchFolderChoice {
    std::function<bool(int drive)> openDriveWindow;  // true when it ended with OK
    std::function<bool(int drive)> driveMounted;     // the drive's mount flag, read afresh
    std::function<bool(const std::string&)> isOnMappedDrive;
    FilePicker& picker;
    MessageBox& messageBox;
    const StringSource& texts;
    int languageCode;

    // The folder chosen; nullopt when the user gave up or the path was refused.
    std::optional<std::string> Choose(int number, const std::string& startFolder) const;
};

// The hidden image folder button: the picker, refusing a path over 100 characters.
std::optional<std::string> ChooseImageFolder(FilePicker& picker, MessageBox& messageBox,
                                             const StringSource& texts,
                                             const std::string& startFolder);

}  // namespace tavrinel::ui
