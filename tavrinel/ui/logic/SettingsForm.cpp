/*
 * Carries the settings between a CSystemConfig and the values a window shows, and passes a
 * confirmed save on to the running program. LoadSettingsForm fills a SettingsFormValues,
 * CheckSettingsForm tests its two counts, and SaveSettings writes the values back and calls
 * SettingsEffects for the language, the receiver and the watches. SaveSettings compares the new
 * values with what the config still holds, so it has to read the operator type and the watch flag
 * before their setters run. The two folder choosers only return a path or nullopt and leave the
 * config alone, so a chosen folder is stored by a later save.
 */
#include "tavrinel/ui/logic/SettingsForm.h"

#include <algorithm>
#include <cctype>

#include "tavrinel/core/login/LoginForm.h"
#include "tavrinel/platform/FilePicker.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/MessageBox.h"

namespace tavrinel::ui {
namespace {

// String resources of the window's labels, boxes and captions.
constexpr int kConfirmCaption = 108;
constexpr int kValidateLabel = 131;
constexpr int kUploadLabel = 132;
constexpr int kPickFolderTitle = 152;
constexpr int kNoticeCaption = 154;
constexpr int kPathTooLong = 155;
constexpr int kDoubleBytePath = 156;
constexpr int kOperatorTypeQuestion = 312;

// Compared with CharacterCount, not with the byte size, so a path of multi-byte characters is not
// refused early.
constexpr std::size_t kImagePathMost = 100;

// Turns a stored list index into one the list can show. An index outside the list becomes 0: with
// six items, 5 stays 5, while 6 and -1 both give the first item. The next save then writes that 0
// in place of the stored value.
int Clamp(int index, std::size_t count) {
    return index >= 0 && index < static_cast<int>(count) ? index : 0;
}

// The fallback keeps a message from naming no field when the string resource yields an empty text.
std::string Text(const StringSource& texts, int id, const char* fallback) {
    std::string text = texts.LoadString(id);
    return text.empty() ? fallback : text;
}

}  // namespace

const std::vector<int>& ReceiverSectionControls() {
    using namespace settings_control;
    static const std::vector<int> controls = {kKeepFiles, kReceiverBasic, kReceiverAdvanced};
    return controls;
}

const std::vector<int>& WatchSectionControls() {
    using namespace settings_control;
    // The on and off buttons are not in this list: if they were disabled with the rest, the
    // section could not be switched on again.
    static const std::vector<int> controls = {
        kExtension,           WatchFolder(1),       WatchFolder(2),      WatchFolder(3),
        WatchFolderButton(1), WatchFolderButton(2), WatchFolderButton(3)};
    return controls;
}

// The config stores the position in this list, not the seconds, so 3 means "10s". Reordering the
// items or inserting one would change the meaning of values already stored. The same holds for
// KeepFilesItems, where 3 means "7 Days".
const std::vector<const char*>& RefreshIntervalItems() {
    static const std::vector<const char*> items = {"60s", "30s", "20s", "10s", "5s", "3s"};
    return items;
}

const std::vector<const char*>& KeepFilesItems() {
    static const std::vector<const char*> items = {"Always Save", "1 Days", "3 Days", "7 Days",
                                                   "30 Days"};
    return items;
}

SettingsFormValues LoadSettingsForm(const CSystemConfig& config, int languageCode) {
    SettingsFormValues values;
    // Any code other than 1 is shown as 0, so the language list never gets an index it lacks.
    values.language = languageCode == 1 ? 1 : 0;
    values.validateMaxTaskCount = std::to_string(config.validateMaxTaskCount);
    values.maxTaskCount = std::to_string(config.maxTaskCount);
    values.dicomImageXV = std::to_string(config.dicomImageXV);
    values.dicomImageBuffer = std::to_string(config.dicomImageBuffer);
    values.dicomImagePath = config.dicomImagePath;
    values.autoLogin = config.isAutoLogin;
    values.startWithDesktop = config.isAutoOpenApp;
    values.operatorTypeIndex = OperatorIndexFromStored(config.UploadOperatorType);
    values.refreshIndex = Clamp(config.RefreshTimeInterval, RefreshIntervalItems().size());
    values.receiverOn = config.isDicomFileTransfer;
    values.keepFilesIndex = Clamp(config.SortDicomFileTerm, KeepFilesItems().size());
    values.watchOn = config.isWatchDirectory;
    values.fileNameExtension = config.FileNameExtension;
    values.watchFolders = {config.WatchDirPathOne, config.WatchDirPathTwo, config.WatchDirPathThr};
    return values;
}

std::optional<FieldRefusal> CheckSettingsForm(const SettingsFormValues& values,
                                              const StringSource& texts, int languageCode) {
    struct Field {
        int control;
        int label;
        const char* fallback;
        const std::string& text;
    };
    // The order here decides which field is named when both are wrong: the validate count comes
    // first. The entries refer to the texts in `values` without copying them, which is enough
    // because the array ends with the call.
    const Field fields[] = {
        {settings_control::kValidateCount, kValidateLabel, "验证并发量：",
         values.validateMaxTaskCount},
        {settings_control::kUploadCount, kUploadLabel, "上传并发量：", values.maxTaskCount},
    };
    for (const Field& field : fields) {
        if (!NumberInRange(field.text, 1, 16)) {
            return RangeRefusal(field.control, Text(texts, field.label, field.fallback), 1, 16,
                                languageCode);
        }
    }
    return std::nullopt;
}

// Exact comparison, no path parsing: "C:\" and "/" are roots, while "c:", "c:\data" and "d:\" are
// not. The cast to unsigned char is needed because std::tolower is undefined for negative char
// values, which bytes of non-ASCII paths can be.
bool IsRootFolder(const std::string& folder) {
    if (folder == "/") return true;
    return folder.size() == 3 && std::tolower(static_cast<unsigned char>(folder[0])) == 'c' &&
           folder[1] == ':' && folder[2] == '\\';
}

SettingsSaveResult SaveSettings(const SettingsFormValues& values,
                                const std::array<std::string, 3>& openedFolders,
                                CSystemConfig& config, const StringSource& texts,
                                MessageBox& messageBox, SettingsEffects& effects) {
    SettingsSaveResult result;
    // 1. A changed operator type needs a restart, so it is asked first.
    const int operatorType = OperatorTypeFromIndex(values.operatorTypeIndex);
    // The only question of the save stands before the first setter and the first effect, so a
    // cancel returns the default result with nothing to undo. An unchanged type skips the question
    // and leaves the restart mark at 0.
    if (operatorType != config.UploadOperatorType) {
        const MessageBoxAnswer answer = messageBox.Show(
            texts.LoadString(kOperatorTypeQuestion), texts.LoadString(kConfirmCaption),
            MessageBoxIcon::Question, MessageBoxButtons::OkCancel);
        if (answer != MessageBoxAnswer::Ok) return result;
        config.setUploadOperatorType(operatorType);
        result.restartMark = 1;
    }
    result.saved = true;

    // 2. The language, at once.
    effects.ApplyLanguage(values.language);
    config.setLangure(values.language);

    // 3. The numbers and switches. The hidden edits hold what the file held.
    const auto number = [](const std::string& text, int low, int high, int kept) {
        // A text that is no number in the range keeps the config's present value. With 50 to 500
        // and a kept 120, "600" or an empty edit writes 120 again. This matters for the hidden
        // edits, which CheckSettingsForm does not look at.
        return NumberInRange(text, low, high).value_or(kept);
    };
    config.setValidateMaxTaskCount(
        number(values.validateMaxTaskCount, 1, 16, config.validateMaxTaskCount));
    config.setMaxTaskCount(number(values.maxTaskCount, 1, 16, config.maxTaskCount));
    config.setDicomImageXV(number(values.dicomImageXV, 50, 500, config.dicomImageXV));
    config.setDicomImageBuffer(number(values.dicomImageBuffer, 1, 500, config.dicomImageBuffer));
    config.setDicomImagePath(values.dicomImagePath);
    config.setAutoLogin(values.autoLogin);
    config.setAutoOpenApp(values.startWithDesktop);
    config.setRefreshTimeInterval(values.refreshIndex);
    config.setSortDicomFileTerm(values.keepFilesIndex);

    // 4. Extensions.
    config.setFileNameExtension(values.fileNameExtension);

    // 5. The three watched folders.
    config.setWatchDirPathOne(values.watchFolders[0]);
    config.setWatchDirPathTwo(values.watchFolders[1]);
    config.setWatchDirPathThr(values.watchFolders[2]);

    // 6 and 7. The receiver.
    if (values.receiverOn) {
        // The two branches run in opposite order: the flag is set before the receiver is switched
        // on, and cleared only after it has been told to stop.
        config.setDicomFileTransfer(true);
        effects.SwitchReceiver(true);
    } else {
        effects.SwitchReceiver(false);
        config.setDicomFileTransfer(false);
    }

    // 8. Watching on or off.
    const bool wasWatching = config.isWatchDirectory;
    // The old flag is copied just above because step 9 must know whether watching was off before
    // this save.
    config.setWatchDirectory(values.watchOn);

    // 9. Only the folders that changed are watched anew.
    for (int number = 1; number <= 3; ++number) {
        // Watches are numbered from 1 and the arrays from 0, so watch 3 uses element 2.
        const std::size_t index = static_cast<std::size_t>(number - 1);
        // With watching off, every watch is stopped, whether or not its folder changed.
        if (!values.watchOn) {
            effects.StopWatch(number);
            continue;
        }
        const std::string& opened = openedFolders[index];
        const std::string& now = values.watchFolders[index];
        // Watching that goes from off to on has no running watch to keep, so a folder that is
        // filled in counts as work even if its text did not change. Without this, the comparison
        // with the opened folder would skip it.
        const bool switchedOn = !wasWatching && !now.empty();
        if (!switchedOn && (opened.empty() || now == opened)) continue;
        // A root folder can still be saved in the config, but here its watch is stopped instead of
        // started.
        if (IsRootFolder(now)) {
            effects.StopWatch(number);
        } else {
            effects.RestartWatch(number, now);
        }
    }
    // 10. The caller reports 12 with the restart mark and closes.
    return result;
}

// The drive window comes before the picker, so the drive can be set up before its folders are
// browsed. The loop ends with an accepted path, a refused one, or a cancel in either window. Each
// round opens the picker at the same startFolder, not at the last pick.
std::optional<std::string> WatchFolderChoice::Choose(int number,
                                                     const std::string& startFolder) const {
    if (!openDriveWindow(number)) return std::nullopt;
    for (;;) {
        const auto picked = picker.PickFolder(texts.LoadString(kPickFolderTitle), startFolder);
        if (!picked) return std::nullopt;
        // This refusal ends the choice instead of asking again, so the user has to press the
        // button once more.
        if (HasDoubleByteCharacter(*picked)) {
            messageBox.Show(texts.LoadString(kDoubleBytePath), texts.LoadString(kNoticeCaption),
                            MessageBoxIcon::Warning, MessageBoxButtons::Ok);
            return std::nullopt;
        }
        // The mount flag is asked for only when the path lies on a mapped drive, and again in each
        // round, so a change made in the drive window below counts for the next pick. A path
        // elsewhere is accepted at once.
        if (!isOnMappedDrive(*picked) || driveMounted(number)) return picked;
        if (languageCode == 1) {
            messageBox.Show(
                "This path is the network disk path. Please configure the relevant information!",
                "Prompt", MessageBoxIcon::Error, MessageBoxButtons::Ok);
        } else {
            messageBox.Show("此路径为网络磁盘路径，请配置相关信息!", "提示", MessageBoxIcon::Error,
                            MessageBoxButtons::Ok);
        }
        if (!openDriveWindow(number)) return std::nullopt;
    }
}

std::optional<std::string> ChooseImageFolder(FilePicker& picker, MessageBox& messageBox,
                                             const StringSource& texts,
                                             const std::string& startFolder) {
    const auto picked = picker.PickFolder(texts.LoadString(kPickFolderTitle), startFolder);
    if (!picked) return std::nullopt;
    // A path of exactly 100 characters passes and one of 101 is refused. The caller gets nullopt
    // for a refusal as for a cancel, so the message box is the only difference the user sees.
    if (CharacterCount(*picked) > kImagePathMost) {
        messageBox.Show(texts.LoadString(kPathTooLong), texts.LoadString(kNoticeCaption),
                        MessageBoxIcon::Warning, MessageBoxButtons::Ok);
        return std::nullopt;
    }
    return picked;
}

}  // namespace tavrinel::ui
