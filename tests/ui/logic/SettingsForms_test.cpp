// The settings family's logic without a display: the range checks, the save's steps and what
// it writes, the receiver windows' values, the drive window's mapping and writes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeNetworkDriveMounter.h"
#include "support/FileBytes.h"
#include "support/ManualBackgroundWork.h"
#include "support/RecordingSettingsEffects.h"
#include "support/ScriptedFilePicker.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/platform/LanguageResources.h"
#include "tavrinel/platform/NetworkPath.h"
#include "tavrinel/ui/logic/DicomWebForm.h"
#include "tavrinel/ui/logic/NetDriveForm.h"
#include "tavrinel/ui/logic/ReceiverForms.h"
#include "tavrinel/ui/logic/SettingsForm.h"
#include "tavrinel/ui/logic/UploadPaceForm.h"

namespace tavrinel::ui {
namespace {

using testing::FakeNetworkDriveMounter;
using testing::ManualBackgroundWork;
using testing::ReadFile;
using testing::ScriptedFilePicker;
using testing::ScriptedMessageBox;
using testing::TempDir;
using Calls = std::vector<std::string>;

// Reads the table from the source tree, so the expected texts follow the .lang files themselves.
// It runs in member initializers and returns a value, where an ASSERT cannot be used; a table that
// does not parse therefore ends the whole test program.
LanguageResources Resources(const char* baseName) {
    auto parsed = LanguageResources::Parse(
        ReadFile(std::string(TAVRINEL_SOURCE_DIR) + "/resources/" + baseName + ".lang"));
    if (!parsed) std::abort();
    return *parsed;
}

// A real config.ini in a temporary configuration folder, as the main window's copy reads it.
class SettingsSave : public ::testing::Test {
protected:
    // The members are built before this body runs, so log and config already exist when the
    // folders are created. Nothing here loads settings; a test does that through Loaded(), after
    // writing the keys it needs.
    SettingsSave() {
        std::filesystem::create_directories(dir.dir() + "program/Logs");
        std::filesystem::create_directories(ConfigDir());
    }
    std::string ConfigDir() const { return dir.dir() + "config/"; }
    std::string ConfigFile() const { return ConfigDir() + "config.ini"; }
    // Has to come before Loaded(), which reads the file once. It writes to the SysConfig section
    // only. A failed ASSERT leaves just this helper, and the calling test runs on.
    void Write(const char* key, const std::string& value) {
        ASSERT_TRUE(IniFile(ConfigFile()).WriteString("SysConfig", key, value));
    }
    // The paths must be set before loadSettings, which takes no path of its own, and the form must
    // be filled after it. The snapshot in opened is what tests copy and edit, and what Save later
    // uses as the old watch folders. Language 1 is English throughout these tests, 0 Chinese.
    CSystemConfig& Loaded() {
        config.setInstallPaths(dir.dir() + "program/", dir.dir() + "system/");
        config.setConfigPaths(ConfigDir());
        config.loadSettings();
        opened = LoadSettingsForm(config, 1);
        return config;
    }
    // Compares against the folders as they were at Loaded(), not at the last save. A test that
    // saves twice with other folders must refresh opened in between, or the second save is
    // measured from the wrong start.
    SettingsSaveResult Save(const SettingsFormValues& values) {
        return SaveSettings(values, opened.watchFolders, config, english, boxes, effects);
    }

    // The order of these members matters: log takes its path from dir and config keeps a pointer
    // to log, so each must be built after the one it uses. Destruction runs the other way round,
    // which keeps the log alive as long as config.
    TempDir dir;
    AppLog log{dir.dir() + "program/"};
    CSystemConfig config{&log};
    SettingsFormValues opened;
    LanguageResources english = Resources("EnglishRes");
    ScriptedMessageBox boxes;
    testing::RecordingSettingsEffects effects;
};

// Both ends of the range are tried on each side: 1 and 16 pass, 0 and 17 do not. Empty text,
// letters and a negative number get the same refusal as a number out of range. No row has both
// edits wrong, so nothing here fixes which of the two is reported first.
TEST(SettingsCheck, Concurrency_edits_accept_1_to_16_and_name_the_field_when_refusing) {
    const LanguageResources english = Resources("EnglishRes");
    const LanguageResources chinese = Resources("ChineseRes");
    struct Case {
        std::string validate, upload;
        int refused;  // control, 0 when saved
    };
    const Case cases[] = {
        {"16", "16", 0},
        {"1", "1", 0},
        {"17", "5", settings_control::kValidateCount},
        {"5", "17", settings_control::kUploadCount},
        {"0", "5", settings_control::kValidateCount},
        {"5", "", settings_control::kUploadCount},
        {"x", "5", settings_control::kValidateCount},
        {"5", "-3", settings_control::kUploadCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.validate + " / " + c.upload);
        SettingsFormValues values;
        values.validateMaxTaskCount = c.validate;
        values.maxTaskCount = c.upload;
        const auto refusal = CheckSettingsForm(values, english, 1);
        // An empty optional means the form may be saved; it is mapped to 0 so that one column of
        // the table can hold both outcomes.
        EXPECT_EQ(refusal ? refusal->control : 0, c.refused);
    }
    SettingsFormValues values;
    values.validateMaxTaskCount = "5";
    values.maxTaskCount = "17";
    EXPECT_EQ(CheckSettingsForm(values, english, 1)->text,
              "Upload threads: enter a whole number from 1 to 16.");
    // Builds the expected text from the window's own label: substr drops the last three bytes of
    // string 132, the length of one full-width sign in UTF-8, and the literal goes on with its own
    // colon. A label of 15 bytes would keep its first 12.
    EXPECT_EQ(CheckSettingsForm(values, chinese, 0)->text,
              chinese.LoadString(132).substr(0, chinese.LoadString(132).size() - 3) +
                  "：请输入 1 到 16 之间的整数。");
}

// A save applies its effects even where nothing changed. The receiver is told its state, and as
// watching is off, each of the three folders gets a stop, although no watch was running. Neither
// the box nor the restart mark may appear, since a language change takes effect without a restart.
TEST_F(SettingsSave, Only_the_language_changed_writes_it_at_once_and_asks_nothing) {
    Loaded();
    SettingsFormValues values = opened;
    values.language = 0;
    const SettingsSaveResult result = Save(values);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(result.restartMark, 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("SysConfig", "Langure", "?"), "0");
    EXPECT_EQ(effects.calls, (Calls{"language 0", "receiver off", "stop 1", "stop 2", "stop 3"}));
}

// Three fields are edited at once so that a save which wrote any of them before asking would be
// caught. The question has to come ahead of the first write and the first effect: after Cancel the
// file must match byte for byte, and not even the language call may have been made.
TEST_F(SettingsSave, A_cancelled_operator_type_question_leaves_every_setting_unchanged) {
    Write("maxTaskCount", "5");
    Loaded();
    const std::string before = ReadFile(ConfigFile());
    SettingsFormValues values = opened;
    values.operatorTypeIndex = 2;
    values.maxTaskCount = "9";
    values.language = 0;
    boxes.Script(MessageBoxAnswer::Cancel);
    const SettingsSaveResult result = Save(values);
    EXPECT_FALSE(result.saved);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, english.LoadString(312));
    EXPECT_EQ(boxes.shown[0].caption, english.LoadString(108));
    EXPECT_EQ(boxes.shown[0].buttons, MessageBoxButtons::OkCancel);
    EXPECT_EQ(ReadFile(ConfigFile()), before);
    EXPECT_TRUE(effects.calls.empty());
}

// List index 2 goes to the file as 3 and must come back as index 2. If loading and saving
// disagreed on that step, the unchanged form would look edited, and the second save would ask
// again and mark a restart.
TEST_F(SettingsSave, The_third_operator_type_is_stored_as_3_shown_as_item_3_and_not_asked_again) {
    Loaded();
    SettingsFormValues values = opened;
    values.operatorTypeIndex = 2;
    boxes.Script(MessageBoxAnswer::Ok);
    const SettingsSaveResult first = Save(values);
    EXPECT_TRUE(first.saved);
    EXPECT_EQ(first.restartMark, 1);
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("Login", "UploadOperatorType", "?"), "3");

    // A second settings object on the same folders gets its values from the file alone. Reusing
    // config would pass even if the operator type had stayed in memory.
    CSystemConfig reopened(&log);
    reopened.setInstallPaths(dir.dir() + "program/", dir.dir() + "system/");
    reopened.setConfigPaths(ConfigDir());
    reopened.loadSettings();
    const SettingsFormValues again = LoadSettingsForm(reopened, 1);
    EXPECT_EQ(again.operatorTypeIndex, 2);
    // The second save has no scripted answer of its own; the box count is what shows that no
    // question was asked.
    const std::size_t boxesBefore = boxes.shown.size();
    EXPECT_EQ(
        SaveSettings(again, again.watchFolders, reopened, english, boxes, effects).restartMark, 0);
    EXPECT_EQ(boxes.shown.size(), boxesBefore);
}

// One folder for each outcome: the first is changed to "/", which stands for no folder, the second
// keeps its path and the third gets a new one.
TEST_F(SettingsSave, Only_changed_folders_are_watched_anew_and_the_root_stops_its_watch) {
    Write("isWatchDirectory", "1");
    Write("WatchDirPathOne", "/data/one");
    Write("WatchDirPathTwo", "/data/two");
    Write("WatchDirPathThr", "/data/three");
    Loaded();
    SettingsFormValues values = opened;
    values.watchFolders = {"/", "/data/two", "/data/elsewhere"};
    Save(values);
    // Folder 2 is absent from the calls because its path equals the one in opened; restarting it
    // would needlessly interrupt a watch that is still right. "/" gives a stop and is still stored
    // as it is, so the file keeps the user's choice.
    EXPECT_EQ(effects.calls,
              (Calls{"language 1", "receiver off", "stop 1", "restart 3 /data/elsewhere"}));
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("SysConfig", "WatchDirPathOne", "?"), "/");
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("SysConfig", "WatchDirPathThr", "?"),
              "/data/elsewhere");
}

// The folders stay as loaded, so comparing paths alone would start nothing. Switching watching on
// has to start every folder that has a real path.
TEST_F(SettingsSave, Watching_switched_on_watches_every_folder_and_switched_off_stops_all) {
    Write("WatchDirPathOne", "/data/one");
    Write("WatchDirPathTwo", "/");
    Loaded();
    SettingsFormValues values = opened;
    values.watchOn = true;
    values.receiverOn = true;
    Save(values);
    // Folder 1 has a path and is started. Folder 2 is "/" and folder 3 was never written to the
    // file, so both are stopped rather than watched.
    EXPECT_EQ(effects.calls,
              (Calls{"language 1", "receiver on", "restart 1 /data/one", "stop 2", "stop 3"}));
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("SysConfig", "isWatchDirectory", "?"), "1");
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("SysConfig", "isDicomFileTransfer", "?"), "1");
}

// Each refused row breaks one rule, with the other fields filled as far as that rule needs: basic
// without a user still names a secret file, so the user is what gets reported. The two number rows
// are disabled archives, which shows that the ranges hold even then, while a missing address is
// accepted as long as the archive is off.
TEST(DicomWebCheck, An_enabled_archive_needs_an_address_and_its_login_and_numbers_in_range) {
    const LanguageResources english = Resources("EnglishRes");
    const LanguageResources chinese = Resources("ChineseRes");
    struct Case {
        const char* name;
        bool enabled;
        std::string baseUrl;
        int authIndex;
        std::string user, secretFile, instances, mebibytes;
        int refused;  // control, 0 when saved
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {"disabled without an address", false, "", 0, "", "", "16", "32", 0, "", ""},
        {"enabled, plain http", true, "http://pacs:8042/dicom-web", 0, "", "", "16", "32", 0, "",
         ""},
        {"enabled without an address", true, "", 0, "", "", "16", "32", kDicomWebBaseUrl,
         "[DicomWeb] BaseUrl must be an http:// or https:// address of the archive's DICOMweb "
         "root, not ''",
         "[DicomWeb] BaseUrl 必须是以 http:// 或 https:// 开头的 DICOMweb 地址，而不是 ''"},
        {"a folder as address", true, "/srv/pacs", 0, "", "", "16", "32", kDicomWebBaseUrl,
         "[DicomWeb] BaseUrl must be an http:// or https:// address of the archive's DICOMweb "
         "root, not '/srv/pacs'",
         "[DicomWeb] BaseUrl 必须是以 http:// 或 https:// 开头的 DICOMweb 地址，而不是 "
         "'/srv/pacs'"},
        {"basic without a user", true, "https://pacs/dicom-web", 1, "", "/etc/s", "16", "32",
         kDicomWebUser, "[DicomWeb] User is empty; basic authentication needs a user name",
         "[DicomWeb] User 为空；basic 认证需要用户名"},
        {"bearer without a secret file", true, "https://pacs/dicom-web", 2, "", "", "16", "32",
         kDicomWebSecretFile,
         "[DicomWeb] SecretFile is empty; the archive's password or token is read from that file",
         "[DicomWeb] SecretFile 为空；归档服务器的密码或令牌从该文件读取"},
        {"no files per request", false, "", 0, "", "", "0", "32", kDicomWebMaxInstances,
         "Files per request: enter a whole number from 1 to 1000.",
         "每次请求文件数：请输入 1 到 1000 之间的整数。"},
        {"too many MiB", false, "", 0, "", "", "16", "1025", kDicomWebMaxMebibytes,
         "MiB per request: enter a whole number from 1 to 1024.",
         "每次请求大小(MiB)：请输入 1 到 1024 之间的整数。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DicomWebFormValues values;
        values.enabled = c.enabled;
        values.baseUrl = c.baseUrl;
        values.authIndex = c.authIndex;
        values.user = c.user;
        values.secretFile = c.secretFile;
        values.maxInstances = c.instances;
        values.maxMebibytes = c.mebibytes;
        // The check needs both forms of the input: the settings for address and login, and the
        // typed texts for the two numbers. The empty braces stand for default stored settings, so
        // no row inherits a value from an earlier save.
        const DicomWebSettings settings = DicomWebSettingsFromForm(values, {}, "/etc/tavrinel/");
        const auto inEnglish = CheckDicomWebForm(values, settings, english, 1);
        const auto inChinese = CheckDicomWebForm(values, settings, chinese, 0);
        // Both results are asserted before the loop goes on, because the lines below read
        // inChinese after testing inEnglish alone. A refusal in one language only would otherwise
        // read an empty optional.
        ASSERT_EQ(inEnglish.has_value(), c.refused != 0);
        ASSERT_EQ(inChinese.has_value(), c.refused != 0);
        if (!inEnglish) continue;
        EXPECT_EQ(inEnglish->control, c.refused);
        EXPECT_EQ(inEnglish->text, c.english);
        EXPECT_EQ(inChinese->text, c.chinese);
    }
}

// Goes both ways between stored settings and window values: first loading, then building settings
// from edited values.
TEST(DicomWebCheck, The_window_shows_MiB_and_the_file_holds_bytes) {
    DicomWebSettings stored;
    // One byte over 3 MiB, 3145729 bytes, is the smallest value that tells rounding up from
    // rounding down. Showing 3 would make a later save lower the stored limit.
    stored.maxBytesPerRequest = 3 * 1024 * 1024 + 1;
    stored.auth = DicomWebAuth::Bearer;
    stored.secretFile = "/etc/tavrinel/token";
    DicomWebFormValues values = LoadDicomWebForm(stored);
    EXPECT_EQ(values.maxMebibytes, "4") << "rounded up, never shown as 3";
    EXPECT_EQ(values.authIndex, 2);
    // The secret is not loaded into the window. An empty secret field therefore means that nothing
    // was typed, not that no secret exists, and the save has to keep the two apart.
    EXPECT_TRUE(values.secret.empty());
    values.maxMebibytes = "64";
    // A typed secret with no file named needs somewhere to go: the settings then point to
    // dicomweb.secret in the configuration folder passed as the last argument. The path stored
    // before is not brought back.
    values.secretFile.clear();
    values.secret = "typed";
    const DicomWebSettings saved = DicomWebSettingsFromForm(values, stored, "/etc/tavrinel/");
    EXPECT_EQ(saved.maxBytesPerRequest, 64 * 1024 * 1024);
    EXPECT_EQ(saved.secretFile, "/etc/tavrinel/dicomweb.secret");
}

// Three saves in a row on one configuration: the archive switched on, the same values again, then
// another address. Each builds on what the one before left in config, so their order cannot be
// changed.
TEST_F(SettingsSave,
       The_archive_section_is_written_with_its_secret_apart_and_a_new_target_restarts) {
    Loaded();
    DicomWebFormValues values = LoadDicomWebForm(config.dicomWeb);
    values.enabled = true;
    values.baseUrl = "https://pacs.example:8443/dicom-web";
    values.authIndex = 1;
    values.user = "radiology";
    values.secret = "s3cret-Pa55";
    values.maxMebibytes = "8";
    const DicomWebSettings settings =
        DicomWebSettingsFromForm(values, config.dicomWeb, ConfigDir());
    bool targetChanged = false;
    ASSERT_TRUE(SaveDicomWebForm(settings, values.secret, config, english, boxes, &targetChanged));
    EXPECT_TRUE(targetChanged);

    const std::string secretFile = ConfigDir() + "dicomweb.secret";
    EXPECT_EQ(ReadFile(secretFile), "s3cret-Pa55");
    // The mask limits the comparison to the read, write and execute bits of owner, group and
    // others. Exactly read and write for the owner must remain, mode 0600; any right for group or
    // others fails.
    EXPECT_EQ(std::filesystem::status(secretFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const IniFile ini(ConfigFile());
    EXPECT_EQ(ini.ReadString("DicomWeb", "Enabled", ""), "1");
    EXPECT_EQ(ini.ReadString("DicomWeb", "Auth", ""), "basic");
    EXPECT_EQ(ini.ReadString("DicomWeb", "SecretFile", ""), secretFile);
    // 8 MiB in the window times 1048576 gives the 8388608 bytes in the file.
    EXPECT_EQ(ini.ReadString("DicomWeb", "MaxBytesPerRequest", ""), "8388608");
    // Searches the whole file for the beginning of the secret, so it would be found under any key
    // or section. The ini holds only the path to it.
    EXPECT_EQ(ReadFile(ConfigFile()).find("s3cret"), std::string::npos);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "Switching between the cloud and the DICOMweb archive restarts the program.");

    // The same values again, the secret left empty: the file keeps its secret, no box.
    values.secret.clear();
    // The first save chose this path itself because the field was empty. Setting it here gives the
    // values a reopened window would hold, with no path change mixed into the test.
    values.secretFile = secretFile;
    ASSERT_TRUE(SaveDicomWebForm(DicomWebSettingsFromForm(values, config.dicomWeb, ConfigDir()),
                                 values.secret, config, english, boxes));
    EXPECT_EQ(ReadFile(secretFile), "s3cret-Pa55");
    // Still the one box from the first save. The restart question hangs on a change of target,
    // cloud or archive, and must not return on each save while the archive is enabled.
    EXPECT_EQ(boxes.shown.size(), 1u);

    // Another address of the same archive target is taken over by the running pipeline: no box.
    values.baseUrl = "https://pacs2.example:8443/dicom-web";
    ASSERT_TRUE(SaveDicomWebForm(DicomWebSettingsFromForm(values, config.dicomWeb, ConfigDir()),
                                 values.secret, config, english, boxes));
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("DicomWeb", "BaseUrl", ""), values.baseUrl);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

// The parent folder of the secret file does not exist, so writing it fails. The secret must be
// written before the section: the other way round, the file would already enable an archive whose
// token cannot be read.
TEST_F(SettingsSave, A_secret_that_cannot_be_written_is_told_and_the_section_stays_unwritten) {
    Loaded();
    DicomWebFormValues values = LoadDicomWebForm(config.dicomWeb);
    values.enabled = true;
    values.baseUrl = "http://pacs/dicom-web";
    values.authIndex = 2;
    values.secret = "token-value";
    values.secretFile = dir.dir() + "no-such-folder/token";
    const DicomWebSettings settings =
        DicomWebSettingsFromForm(values, config.dicomWeb, ConfigDir());
    EXPECT_FALSE(SaveDicomWebForm(settings, values.secret, config, english, boxes));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "The archive's password or token could not be written to its secret file: " +
                  values.secretFile);
    // The message names the path so the user can correct it, but must never quote the secret that
    // was typed.
    EXPECT_EQ(boxes.shown[0].text.find("token-value"), std::string::npos);
    // The default "<missing>" tells a key that was never written from one written as empty or "0".
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("DicomWeb", "Enabled", "<missing>"), "<missing>");
}

TEST(UploadPaceForm, Megabits_in_the_window_are_kbit_in_the_file) {
    const struct {
        const char* megabits;
        std::optional<std::uint32_t> kbit;
    } cases[] = {
        {"20", 20000u},           {"2.5", 2500u},
        {"0.064", 64u},           {" 0 ", 0u},
        {"4294967", 4294967000u}, {"4294967.296", std::nullopt},
        {"1.2345", std::nullopt}, {"1.", std::nullopt},
        {".5", std::nullopt},     {"-1", std::nullopt},
        {"", std::nullopt},       {"20M", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.megabits);
        EXPECT_EQ(KbitFromMegabits(c.megabits), c.kbit);
        if (c.kbit) {
            // Compares numbers, not texts: " 0 " comes back without its blanks, yet must still
            // mean 0. A value that changed on the way through the window would alter the file when
            // nobody had edited it.
            EXPECT_EQ(KbitFromMegabits(MegabitsFromKbit(*c.kbit)), c.kbit);
        }
    }
    // Decimals are shown only as far as needed, 2.5 and not 2.500, and a value below 1 keeps its
    // leading zero, which the reading side insists on.
    EXPECT_EQ(MegabitsFromKbit(2500), "2.5");
    EXPECT_EQ(MegabitsFromKbit(64), "0.064");
}

TEST(UploadPaceForm, Rows_refuse_the_bad_part_by_row_in_the_window_language) {
    const LanguageResources english = Resources("EnglishRes");
    // The accepted cases set the bounds: a day range may wrap past Sunday, a time range may pass
    // midnight, and both times left empty mean the whole day. One empty time alone is refused at
    // the empty edit, as in "Mon" from "" to "18:00", which gives column 1. A cap of 0 is valid,
    // but an empty cap is not.
    const struct {
        UploadCapRow row;
        // Counted from 0 in the order of the row's fields: days, from, to, megabits.
        // UploadCapControl turns row and column into the control that gets the focus.
        int column;  // of the refused edit; -1: accepted
    } cases[] = {
        {{"Mon-Fri", "07:30", "18:00", "20"}, -1},
        {{"*", "", "", "0"}, -1},
        {{"Fri-Mon,Wed", "22:00", "06:00", "2.5"}, -1},
        {{"", "07:30", "18:00", "20"}, 0},
        {{"Mon-Fry", "07:30", "18:00", "20"}, 0},
        {{"Mon", "7:3", "18:00", "20"}, 1},
        {{"Mon", "", "18:00", "20"}, 1},
        {{"Mon", "07:30", "24:01", "20"}, 2},
        {{"Mon", "07:30", "", "20"}, 2},
        {{"Mon", "07:30", "18:00", ""}, 3},
        {{"Mon", "07:30", "18:00", "fast"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.days + " " + c.row.from + "-" + c.row.to + " " + c.row.megabits);
        // The other rows stay empty, so an accepted case also shows that a row left wholly empty
        // is no error.
        UploadPaceFormValues values;
        values.rows[2] = c.row;  // the third row: its number is in the message
        const auto refusal = CheckUploadPaceForm(values, english);
        if (c.column < 0) {
            EXPECT_FALSE(refusal);
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->control, UploadCapControl(2, c.column));
        // rfind from position 0 returns 0 only if the text begins with this prefix. The row has
        // index 2 in the array and is counted from 1 for the user, hence 3.
        EXPECT_EQ(refusal->text.rfind("Bandwidth row 3: ", 0), 0u) << refusal->text;
    }
    UploadPaceFormValues bad;
    // Days are valid and both times are empty, so the cap is the one bad part. Here the row index
    // is 0, and the message has to call it row 1.
    bad.rows[0] = {"Sat", "", "", "x"};
    const auto chinese = CheckUploadPaceForm(bad, Resources("ChineseRes"));
    ASSERT_TRUE(chinese);
    EXPECT_NE(chinese->text.find("\xE5\xB8\xA6\xE5\xAE\xBD\xE7\xAC\xAC 1 \xE8\xA1\x8C"),
              std::string::npos)
        << chinese->text;
}

// Six rules meet a window of four rows. The first four fill the rows, and the last two are carried
// along as plain text in keptRules, so saving from this window does not delete what it cannot
// show.
TEST_F(SettingsSave, Pace_and_schedule_rows_round_trip_and_keep_rules_beyond_the_rows) {
    Write("UploadRateSchedule",
          "Mon-Fri 07:30-18:00 20000; Sat,Sun 2500; * 22:00-06:00 64; Tue 1000; Wed 2000; * 0");
    // The reference hides the fixture member of the same name, but both are the same object, so
    // later saves change the configuration that was loaded.
    CSystemConfig& config = Loaded();
    UploadPaceFormValues values = LoadUploadPaceForm(config);
    EXPECT_EQ(values.paceIndex, 0) << "no UploadPace: the target's default";
    ASSERT_EQ(kUploadCapRows, 4);
    EXPECT_EQ(values.rows[0].days, "Mon-Fri");
    EXPECT_EQ(values.rows[0].from, "07:30");
    EXPECT_EQ(values.rows[0].to, "18:00");
    EXPECT_EQ(values.rows[0].megabits, "20");
    EXPECT_EQ(values.rows[1].from + values.rows[1].to, "") << "a rule for the whole day";
    EXPECT_EQ(values.rows[1].megabits, "2.5");
    EXPECT_EQ(values.rows[2].megabits, "0.064");
    EXPECT_EQ(values.keptRules, (std::vector<std::string>{"Wed 2000", "* 0"}));

    // Nothing edited: nothing written.
    const std::string before = ReadFile(ConfigFile());
    // Saving unedited values must leave the bytes alone. UploadPace is not in the file yet, so
    // writing the default here would add a key nobody chose.
    ASSERT_TRUE(SaveUploadPaceForm(values, config));
    EXPECT_EQ(ReadFile(ConfigFile()), before);

    // The fast pace, the first row changed and the second emptied.
    values.paceIndex = 2;
    values.rows[0].megabits = "50";
    // An emptied row removes its rule instead of leaving a gap. The joined text then has five
    // rules in their old order: 50 Mbit/s as 50000, the third and fourth rows unchanged, and the
    // two kept rules at the end.
    values.rows[1] = {};
    ASSERT_FALSE(CheckUploadPaceForm(values, Resources("EnglishRes")));
    ASSERT_TRUE(SaveUploadPaceForm(values, config));
    IniFile file(ConfigFile());
    // The file's number is not the list index: index 2 is stored as 1, and index 0, the target's
    // default, as -1 further down.
    EXPECT_EQ(file.ReadString("SysConfig", "UploadPace", ""), "1");
    EXPECT_EQ(file.ReadString("SysConfig", "UploadRateSchedule", ""),
              "Mon-Fri 07:30-18:00 50000; * 22:00-06:00 64; Tue 1000; Wed 2000; * 0");
    // The configuration in memory must follow the save at once, without loading the file again.
    EXPECT_TRUE(config.UsesFastPace());

    // Back to the target's choice: the key says so, the cloud goes at the steady pace again.
    values.paceIndex = 0;
    ASSERT_TRUE(SaveUploadPaceForm(values, config));
    EXPECT_EQ(IniFile(ConfigFile()).ReadString("SysConfig", "UploadPace", ""), "-1");
    EXPECT_FALSE(config.UsesFastPace());
}

// Two rounds of choosing a folder: one ends in a refusal, the other goes back to the drive window
// until the drive is mounted.
TEST(WatchFolderChoice, Chinese_paths_are_refused_and_unmounted_network_paths_go_back) {
    const LanguageResources english = Resources("EnglishRes");
    ScriptedFilePicker picker;
    ScriptedMessageBox boxes;
    Calls calls;
    // The callbacks hold this flag and the call list by reference, so a change made inside one
    // callback is seen by the next, and both variables must outlive the choice objects.
    bool mounted = false;
    const WatchFolderChoice choice{
        [&](int drive) {
            calls.push_back("drive window " + std::to_string(drive));
            return true;
        },
        [&](int) { return mounted; },
        [](const std::string& path) { return path.rfind("/mnt/tavrinel/", 0) == 0; },
        picker,
        boxes,
        english,
        1};
    picker.ScriptFolder("/data/影像");
    EXPECT_FALSE(choice.Choose(2, "/data"));
    EXPECT_EQ(boxes.shown.back().text, english.LoadString(156));

    // Two picks are scripted because the loop comes round twice: the same folder is turned down
    // while its drive is unmounted and accepted once it is mounted. With one pick the second round
    // would have no scripted answer.
    picker.ScriptFolder("/mnt/tavrinel/Z/images");
    picker.ScriptFolder("/mnt/tavrinel/Z/images");
    // Drops whatever the first choice recorded, since the exact list is compared below.
    calls.clear();
    bool first = true;
    // Only the drive window differs from the first choice. The mount test is taken over from it
    // and reads the same flag, which this new callback sets on its second call; the first call
    // stands for a user who closes the window without mapping anything.
    const WatchFolderChoice mountingLater{
        [&](int drive) {
            calls.push_back("drive window " + std::to_string(drive));
            if (!first) mounted = true;
            first = false;
            return true;
        },
        choice.driveMounted,
        choice.isOnMappedDrive,
        picker,
        boxes,
        english,
        1};
    EXPECT_EQ(mountingLater.Choose(2, "/data"), "/mnt/tavrinel/Z/images");
    EXPECT_EQ(calls, (Calls{"drive window 2", "drive window 2"}));
    EXPECT_EQ(boxes.shown.back().text,
              "This path is the network disk path. Please configure the relevant information!");
    EXPECT_EQ(boxes.shown.back().caption, "Prompt");
}

// Only the drive windows' mount base asks for a mapped drive; a share the system mounted
// elsewhere (here the proc file system stands for any mount) is taken as it is.
TEST(NetworkPath, Only_folders_under_the_mount_base_need_a_mapped_drive) {
    // Paths are compared by whole folder names after dots and a trailing slash are resolved:
    // /mnt/tavrinelle shares the letters of the base but is another folder, while
    // /mnt/tavrinel/../tavrinel/Z lies under it. The base itself counts as mapped. An empty path
    // or an empty base gives false, so without a base no folder asks for a drive.
    const struct {
        const char* path;
        const char* base;
        bool mapped;
    } cases[] = {
        {"/mnt/tavrinel/Z/images", "/mnt/tavrinel", true},
        {"/mnt/tavrinel", "/mnt/tavrinel/", true},
        {"/mnt/tavrinel/../tavrinel/Z", "/mnt/tavrinel", true},
        {"/mnt/tavrinelle/x", "/mnt/tavrinel", false},
        {"/srv/nfs/ct", "/mnt/tavrinel", false},
        {"/proc/self", "/mnt/tavrinel", false},
        {"", "/mnt/tavrinel", false},
        {"/mnt/tavrinel/Z", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " under " + c.base);
        EXPECT_EQ(IsOnMappedDrive(c.path, c.base), c.mapped);
    }
}

// ---- Receiver windows ---------------------------------------------------------------------

class ReceiverFormsTest : public ::testing::Test {
protected:
    ReceiverFormsTest() {
        std::filesystem::create_directories(dir.dir() + "Logs");
        config.initDicomConfig(dir.dir());
    }
    // Reads the settings back through a new object on the same folder, so a test sees what reached
    // the file and not what config holds in memory.
    CDicomConfig Reopened() {
        CDicomConfig reopened(&log);
        reopened.initDicomConfig(dir.dir());
        reopened.loadDicomConfig();
        return reopened;
    }
    TempDir dir;
    AppLog log{dir.dir()};
    CDicomConfig config{&log};
    LanguageResources english = Resources("EnglishRes");
};

// The port, field 0, ends at 65535 and the other three numbers at 100000; each bound is tried
// together with the next value. The control numbers run against the field order, 1040, 1039 and
// 1038 for fields 1 to 3, so a control cannot be derived by adding the index.
TEST_F(ReceiverFormsTest, Basic_window_refuses_out_of_range_values_by_name) {
    struct Case {
        std::size_t field;
        std::string value;
        int refused;
    };
    const Case cases[] = {{0, "65535", 0},     {0, "65536", 1035},  {0, "-1", 1035},
                          {1, "100000", 0},    {1, "100001", 1040}, {2, "100001", 1039},
                          {3, "100001", 1038}, {3, "0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Loaded anew for each case, so the one number replaced is the only value that can be
        // refused.
        ReceiverFormValues values = LoadReceiverForm(ReceiverWindow::Basic, config.settings());
        values.numbers[c.field] = c.value;
        const auto refusal = CheckReceiverForm(ReceiverWindow::Basic, values, english, 1);
        EXPECT_EQ(refusal ? refusal->control : 0, c.refused);
    }
    ReceiverFormValues values = LoadReceiverForm(ReceiverWindow::Basic, config.settings());
    values.numbers[0] = "65536";
    EXPECT_EQ(CheckReceiverForm(ReceiverWindow::Basic, values, english, 1)->text,
              "Port: enter a whole number from 0 to 65535.");
}

// Ten characters is the longest prefix that passes, eleven is refused. The two Chinese characters
// are within the limit even at six bytes in UTF-8, so with them in place the refusal points to the
// number field, 1055, and not to 1069.
TEST_F(ReceiverFormsTest, Advanced_window_refuses_an_11_character_directory_prefix) {
    ReceiverFormValues values = LoadReceiverForm(ReceiverWindow::Advanced, config.settings());
    values.texts[0] = "0123456789";
    EXPECT_FALSE(CheckReceiverForm(ReceiverWindow::Advanced, values, english, 1));
    values.texts[0] = "0123456789A";
    const auto refusal = CheckReceiverForm(ReceiverWindow::Advanced, values, english, 1);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->control, 1069);
    EXPECT_EQ(refusal->text, "SortStudyDirPrefix: at most 10 characters.");
    values.texts[0] = "影像";
    values.numbers[0] = "-2";
    EXPECT_EQ(CheckReceiverForm(ReceiverWindow::Advanced, values, english, 1)->control, 1055);
}

// A list index is one more than the toolkit's value, because EXS_Unknown is -1 and takes index 0.
// Index 0 is stored as -1 and index 3 as 2; loading has to add the one again, or each confirm
// would move the choice by an item.
TEST_F(ReceiverFormsTest, Lists_store_the_toolkit_values_and_confirm_keeps_every_other_option) {
    ReceiverFormValues values = LoadReceiverForm(ReceiverWindow::Advanced, config.settings());
    const auto& switches = AdvancedSwitchFields();
    // Ties index 13 to its label before using it. A switch inserted earlier in the table fails
    // here with a clear reason, not further down on an unrelated option.
    ASSERT_EQ(switches[13].label, std::string("SecureConnection"));
    values.switches[13] = true;
    values.lists[0] = 0;  // EXS_Unknown
    values.lists[1] = 3;  // EXS_LittleEndianExplicit
    ASSERT_TRUE(WriteReceiverForm(ReceiverWindow::Advanced, values, config));

    const CDicomConfig reopened = Reopened();
    EXPECT_EQ(reopened.settings().opt_NetWorkTransferSyntax, -1);
    EXPECT_EQ(reopened.settings().opt_WriteTransferSyntax, 2);
    EXPECT_TRUE(reopened.settings().opt_SecureConnection);
    EXPECT_FALSE(reopened.settings().opt_TimeNames);
    const ReceiverFormValues shown =
        LoadReceiverForm(ReceiverWindow::Advanced, reopened.settings());
    // The two lists are given different values on purpose: if both were filled from one option,
    // equal values would hide it.
    EXPECT_EQ(shown.lists[0], 0);
    EXPECT_EQ(shown.lists[1], 3) << "the write list shows its own value";
    // Comparing all switches at once covers those the test never touched, which must survive a
    // confirm unchanged.
    EXPECT_EQ(shown.switches, values.switches);
    EXPECT_EQ(TransferSyntaxItems().size(), 42u);
    EXPECT_EQ(TransferSyntaxItems()[3], std::string("EXS_LittleEndianExplicit"));
}

// Numbers and texts are matched to options by position alone, so every number here is different:
// two swapped timeouts would show up as wrong values.
TEST_F(ReceiverFormsTest, Basic_confirm_writes_its_seven_values_in_order) {
    ReceiverFormValues values = LoadReceiverForm(ReceiverWindow::Basic, config.settings());
    values.numbers = {"11112", "40", "50", "60"};
    values.texts = {".dcm", "TAVRINEL_SCP", "/data/received"};
    ASSERT_TRUE(WriteReceiverForm(ReceiverWindow::Basic, values, config));
    // Takes a copy, because the object Reopened() returns is gone at the end of this line; a
    // reference into it would dangle in the checks below.
    const DicomSCPSettings stored = Reopened().settings();
    EXPECT_EQ(stored.opt_port, 11112);
    EXPECT_EQ(stored.opt_Dimse_Timeout, 40);
    EXPECT_EQ(stored.opt_Acse_Timeout, 50);
    EXPECT_EQ(stored.opt_Socket_Timeout, 60);
    EXPECT_EQ(stored.opt_RespondingAETitle, "TAVRINEL_SCP");
    EXPECT_EQ(stored.opt_OutputDirectory, "/data/received");
    EXPECT_EQ(ReceiverSavedParameter(ReceiverWindow::Basic), 13);
    EXPECT_EQ(ReceiverSavedParameter(ReceiverWindow::Advanced), 14);
}

// ---- Drive window -------------------------------------------------------------------------

class NetDriveFormTest : public ::testing::Test {
protected:
    NetDriveFormTest() { std::filesystem::create_directories(dir.dir() + "Logs"); }
    // Every form made here shares the mounter, the names and the background work, but keeps its
    // own drive number and language. A second Form(1) therefore gets its stored values from the
    // file, as a reopened window does.
    NetDriveForm Form(int drive, int language = 1) {
        return NetDriveForm(drive, dir.dir(), mounter, boxes, language, names, background);
    }
    // The result code a save or a test reported (-1: none yet).
    static int Saved(NetDriveForm& form, const NetDriveFormValues& values) {
        int code = -1;
        form.Save(values, [&code](int result) { code = result; });
        return code;
    }
    static int Tested(NetDriveForm& form, const NetDriveFormValues& values) {
        int code = -1;
        form.Test(values, [&code](int result) { code = result; });
        return code;
    }
    std::string File() { return ReadFile(dir.dir() + "NetDriveConfig.ini"); }
    TempDir dir;
    FakeNetworkDriveMounter mounter;
    ScriptedMessageBox boxes;
    NetDriveNames names;
    ManualBackgroundWork background;
};

// The first save fills every key; the second switches mounting off and passes different text in
// each field. None of that text may reach the file, so the old login is still there when the drive
// is switched on again.
TEST_F(NetDriveFormTest, No_writes_only_the_mount_flag_and_keeps_the_other_keys) {
    NetDriveForm form = Form(1);
    ASSERT_EQ(Saved(form, {true, "nas", "images", "radio", "secret", "y"}), 0);
    const NetDriveFormValues stored = form.Load();
    EXPECT_EQ(stored.localName, "y");
    // The colon is added for mapping only: the file and the window keep the name as typed, and the
    // remote name is joined from service and folder as //nas/images.
    EXPECT_EQ(names.localName, "y:") << "a local name y maps as y:";
    EXPECT_EQ(names.remoteName, "//nas/images");

    ASSERT_EQ(Saved(form, {false, "other", "other", "other", "other", "x"}), 0);
    const NetDriveFormValues after = Form(1).Load();
    EXPECT_FALSE(after.mount);
    EXPECT_EQ(after.serviceName, "nas");
    EXPECT_EQ(after.password, "secret");
}

// Holds the result back to separate two steps: the mount tools run in the background, while the
// box and the caller's callback wait for delivery. Showing a box from the background work would
// touch the window from the wrong thread.
TEST_F(NetDriveFormTest, A_wrong_password_shows_its_message_and_changes_nothing) {
    NetDriveForm form = Form(2, 0);
    mounter.Script(kNetDriveBadPassword);
    background.holdCompletions = true;
    int code = -1;
    form.Save({true, "nas", "images", "radio", "wrong", "Z"},
              [&code](int result) { code = result; });
    EXPECT_EQ(mounter.calls.size(), 2u) << "the tools ran in the background work";
    EXPECT_TRUE(boxes.shown.empty()) << "the box waits for the result on the window thread";
    ASSERT_TRUE(background.Deliver());
    EXPECT_EQ(code, kNetDriveBadPassword);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "指定的网络密码不正确!");
    EXPECT_EQ(boxes.shown[0].caption, "提示");
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::Error);
    // The settings are written only after the mapping succeeded. A wrong password must not leave a
    // file behind that later mounts would use.
    EXPECT_FALSE(std::filesystem::exists(dir.dir() + "NetDriveConfig.ini"));
    EXPECT_EQ(mounter.calls.at(0).what, "cancel") << "the save frees the local name first";
    EXPECT_EQ(mounter.calls.at(1).password, "wrong");
}

// 53 has no text of its own and gets the general failure message, so an unlisted failure still
// produces a box and is not taken for success.
TEST_F(NetDriveFormTest, Every_result_code_has_its_box_in_both_languages) {
    struct Case {
        int code;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {0, "The operation completed successfully.", "映射网络驱动器成功!"},
        {85, "The local device name is already in use.", "本地设备名称已在使用中!"},
        {1200, "The specified device name is invalid.", "指定的设备名无效!"},
        {1202, "The local device name has a remembered connection to another network resource.",
         "本地设备名称具有与另一网络资源的已记住连接!"},
        {2202, "The specified username is invalid.", "指定的用户名无效!"},
        {5,
         "This user cannot write the mount base, where drives are mapped (/mnt/tavrinel unless "
         "MountBase in config.ini names another folder): mapping a drive needs root rights, or "
         "a mount base this user owns.",
         "当前用户无法写入映射驱动器所用的挂载目录（默认 /mnt/tavrinel，可在 config.ini 的 "
         "MountBase 中另设）：映射驱动器需要 root 权限，或当前用户自己的挂载目录!"},
        {53, "The operation completed unsuccessfully.", "映射网络驱动器失败!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(NetDriveResultMessage(c.code, 1).text, c.english);
        EXPECT_EQ(NetDriveResultMessage(c.code, 1).caption, "Prompt");
        EXPECT_EQ(NetDriveResultMessage(c.code, 0).text, c.chinese);
    }
}

// A test maps without freeing the name first, so the second one meets the drive left by the first.
// A save cancels before it maps and gets through with the same values.
TEST_F(NetDriveFormTest, A_second_test_on_the_same_name_is_refused_but_the_save_frees_it) {
    NetDriveForm form = Form(3);
    const NetDriveFormValues values{true, "nas", "images", "radio", "pw", "Q"};
    mounter.Script(kNetDriveOk);
    mounter.Script(kNetDriveDeviceInUse);
    EXPECT_EQ(Tested(form, values), kNetDriveOk);
    EXPECT_EQ(Tested(form, values), kNetDriveDeviceInUse);
    EXPECT_EQ(boxes.shown.back().text, "The local device name is already in use.");
    EXPECT_EQ(Saved(form, values), kNetDriveOk);
    // Index 2 fits only if each test made one call: calls 0 and 1 are the two mappings, and the
    // save begins with the cancel. The name is freed in its mapped form, Q:, although the form was
    // given Q.
    EXPECT_EQ(mounter.calls.at(2).what, "cancel");
    EXPECT_EQ(mounter.calls.at(2).localName, "Q:");
    EXPECT_TRUE(Form(3).Load().mount);
}

}  // namespace
}  // namespace tavrinel::ui
