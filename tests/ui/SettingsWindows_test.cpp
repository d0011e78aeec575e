// The settings, receiver and drive windows on the offscreen platform, driven through their
// numbered controls with QTest; boxes and pickers are scripted, files are real.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>

#include "support/ChildProcess.h"
#include "support/FakeNetworkDriveMounter.h"
#include "support/FakeProcessLauncher.h"
#include "support/FileBytes.h"
#include "support/FreePort.h"
#include "support/ManualBackgroundWork.h"
#include "support/ManualUiDispatcher.h"
#include "support/OrthancServer.h"
#include "support/RecordingSettingsEffects.h"
#include "support/ScriptedFilePicker.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/ui/DialogControls.h"
#include "tavrinel/ui/SettingsDialogs.h"

namespace tavrinel::ui {
namespace {

using namespace tavrinel::testing;

class SettingsWindows : public ::testing::Test {
protected:
    SettingsWindows() {
        // LogText walks this folder, and the directory iterator throws when it is missing, even if
        // nothing has been logged.
        std::filesystem::create_directories(dir.dir() + "Logs");
        auto parsed = LanguageResources::Parse(
            ReadFile(std::string(TAVRINEL_SOURCE_DIR) + "/resources/EnglishRes.lang"));
        // The members already exist when this body runs, and `services` was given `resources`
        // while it was empty. The texts are therefore assigned into that same object.
        resources = *parsed;
        // The paths come before loadSettings, so that loading and the later saves work in the
        // temporary folder.
        settings.setInstallPaths(dir.dir(), dir.dir() + "system/");
        settings.setConfigPaths(dir.dir());
        settings.loadSettings();
    }

    void Click(QWidget& window, int id) {
        QWidget* control = Find<QWidget>(window, id);
        // ASSERT leaves only this helper, not the calling test, which goes on after the recorded
        // failure.
        ASSERT_NE(control, nullptr) << id;
        QTest::mouseClick(control, Qt::LeftButton);
    }
    void Type(QWidget& window, int id, const QString& text) {
        QLineEdit* edit = Find<QLineEdit>(window, id);
        ASSERT_NE(edit, nullptr) << id;
        edit->clear();
        // Typing key by key lets the limits and signals of the edit act as they do for a user. An
        // empty text types nothing and leaves the edit cleared.
        QTest::keyClicks(edit, text);
    }
    std::string Config(const char* section, const char* key) {
        // The file is opened anew for each call, so the answer is what is on disk now. The default
        // "<missing>" keeps an absent key apart from an empty one.
        return IniFile(dir.dir() + "config.ini").ReadString(section, key, "<missing>");
    }
    // Every byte the application log holds so far.
    std::string LogText() {
        std::string text;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(dir.dir() + "Logs")) {
            if (entry.is_regular_file()) text += ReadFile(entry.path());
        }
        return text;
    }
    // The archive group filled for a Test or a save; a secret is typed into the masked edit.
    void FillArchive(QWidget& window, const std::string& baseUrl, int auth, const std::string& user,
                     const std::string& secret) {
        Find<QCheckBox>(window, kDicomWebEnabled)->setChecked(true);
        Type(window, kDicomWebBaseUrl, QString::fromStdString(baseUrl));
        // `auth` is the position in the list; position 1 is stored as "basic".
        Find<QComboBox>(window, kDicomWebAuth)->setCurrentIndex(auth);
        Type(window, kDicomWebUser, QString::fromStdString(user));
        Type(window, kDicomWebSecret, QString::fromStdString(secret));
    }
    // Waits, serving the window's events, until the Test button is usable again.
    bool TestFinished(QWidget& window) {
        QWidget* button = Find<QWidget>(window, kDicomWebTest);
        return WaitFor(
            [button] {
                // The answer reaches the window through its event loop, so the events must be
                // served between the checks; just sleeping would leave the button disabled until
                // the time runs out.
                QCoreApplication::processEvents();
                return button->isEnabled();
            },
            std::chrono::seconds(60));
    }
    std::string ResultText(QWidget& window) {
        return Find<QLabel>(window, kDicomWebTestResult)->text().toStdString();
    }

    // Declared first, so it is built before the log takes its path and destroyed after the members
    // that use the folder.
    TempDir dir;
    AppLog log{dir.dir()};
    LanguageResources resources;
    ScriptedMessageBox boxes;
    ScriptedFilePicker picker;
    ManualUiDispatcher dispatcher;
    FakeProcessLauncher launcher;
    kit::LinkOpener links{launcher, "/usr/bin/xdg-open"};
    WindowServices services{resources, 1, boxes, picker, dispatcher, links, {}};
    CSystemConfig settings{&log};
    testing::RecordingSettingsEffects effects;
    FakeNetworkDriveMounter mounter;
    std::vector<std::pair<int, int>> notified;
    // How many more times the gate lets someone through. A refused try still counts down, from 0
    // to -1, so a test assigns this value and does not add to it.
    int gateAnswers = 0;
    SettingsWindowContext context{
        services,
        settings,
        effects,
        dir.dir(),
        mounter,
        [](int) { return NetDriveNames{}; },
        [](int, const NetDriveNames&) {},
        [this](QWidget*) { return gateAnswers-- > 0; },
        [](const std::string&) { return false; },
        [this](int parameter, int restart) { notified.emplace_back(parameter, restart); },
        log};
};

TEST_F(SettingsWindows, Settings_window_shows_its_controls_and_enables_by_the_radio_pairs) {
    CSettingManageDlg window(context);
    window.show();
    EXPECT_EQ(window.size(), QSize(1016, 670));
    for (int hidden : {settings_control::kImageSizeLabel, settings_control::kImageSize,
                       settings_control::kImageSizeRange, settings_control::kImageBufferLabel,
                       settings_control::kImageBuffer, settings_control::kImageBufferRange,
                       settings_control::kImageFolderLabel, settings_control::kImageFolder,
                       settings_control::kChooseImageFolder}) {
        SCOPED_TRACE(hidden);
        EXPECT_FALSE(Find<QWidget>(window, hidden)->isVisible());
    }
    EXPECT_EQ(Find<QComboBox>(window, settings_control::kLanguage)->currentIndex(), 1);
    EXPECT_TRUE(Find<QRadioButton>(window, settings_control::kReceiverOff)->isChecked())
        << "receiver off by default";
    EXPECT_FALSE(Find<QWidget>(window, settings_control::kReceiverBasic)->isEnabled());
    Click(window, settings_control::kReceiverOn);
    EXPECT_FALSE(Find<QRadioButton>(window, settings_control::kReceiverOff)->isChecked());
    // One click on the radio button enables the whole receiver section.
    for (int id : ReceiverSectionControls()) EXPECT_TRUE(Find<QWidget>(window, id)->isEnabled());
    // The watch section has its own pair of radio buttons and stays disabled when only the
    // receiver is switched on.
    EXPECT_FALSE(Find<QWidget>(window, settings_control::WatchFolderButton(1))->isEnabled());
    Click(window, settings_control::kWatchOn);
    for (int id : WatchSectionControls()) EXPECT_TRUE(Find<QWidget>(window, id)->isEnabled());
    Click(window, settings_control::kWatchOff);
    EXPECT_FALSE(Find<QWidget>(window, settings_control::kExtension)->isEnabled());
    QTest::keyClick(&window, Qt::Key_Escape);
    // Escape would reject a plain QDialog; this window has to ignore it.
    EXPECT_TRUE(window.isVisible());
}

TEST_F(SettingsWindows, Seventeen_threads_stop_the_save_with_a_box_naming_the_field) {
    CSettingManageDlg window(context);
    window.show();
    // The first value above the range of 1 to 16; the upper limit itself is accepted further down.
    Type(window, settings_control::kUploadCount, "17");
    Click(window, settings_control::kSave);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Upload threads: enter a whole number from 1 to 16.");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(notified.empty());
    // The key is written by the successful save below, so its absence here shows that the refused
    // save did not reach the file.
    EXPECT_EQ(Config("SysConfig", "maxTaskCount"), "<missing>");

    // The same window is corrected and saved again, which shows that a refusal leaves it usable.
    Type(window, settings_control::kUploadCount, "16");
    Click(window, settings_control::kSave);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(Config("SysConfig", "maxTaskCount"), "16");
    // One entry for two clicks on Save: the refused one reported nothing.
    EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{12, 0}}));
}

TEST_F(SettingsWindows,
       Archive_group_saves_its_keys_and_keeps_the_masked_secret_out_of_ini_and_log) {
    const std::string secret = "Archive-Pa55-word";
    {
        // The inner block destroys this window before the second one is opened, so the values
        // found there can only come from what was saved.
        CSettingManageDlg window(context);
        window.show();
        EXPECT_EQ(Find<QLineEdit>(window, kDicomWebSecret)->echoMode(), QLineEdit::Password);
        FillArchive(window, "https://pacs.example:8443/dicom-web", 1, "radiology", secret);
        Type(window, kDicomWebCaFile, "/etc/ssl/pacs-ca.pem");
        Type(window, kDicomWebMaxInstances, "50");
        Type(window, kDicomWebMaxMebibytes, "100");
        Click(window, settings_control::kSave);
        EXPECT_EQ(window.result(), QDialog::Accepted);
    }
    EXPECT_EQ(Config("DicomWeb", "Enabled"), "1");
    EXPECT_EQ(Config("DicomWeb", "BaseUrl"), "https://pacs.example:8443/dicom-web");
    EXPECT_EQ(Config("DicomWeb", "Auth"), "basic");
    EXPECT_EQ(Config("DicomWeb", "User"), "radiology");
    EXPECT_EQ(Config("DicomWeb", "CaFile"), "/etc/ssl/pacs-ca.pem");
    EXPECT_EQ(Config("DicomWeb", "MaxInstancesPerRequest"), "50");
    // The edit takes mebibytes and the file holds bytes: 100 times 1,048,576 is 104,857,600.
    EXPECT_EQ(Config("DicomWeb", "MaxBytesPerRequest"), "104857600");
    const std::string secretFile = dir.dir() + "dicomweb.secret";
    // The ini file holds only the path of the secret file, never the secret itself.
    EXPECT_EQ(Config("DicomWeb", "SecretFile"), secretFile);
    EXPECT_EQ(ReadFile(secretFile), secret);
    // The mask keeps the nine permission bits and drops special ones such as set-user-ID; what
    // remains must be read and write for the owner alone.
    EXPECT_EQ(std::filesystem::status(secretFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The plain text is searched in the whole file, so it would be found under whatever key it had
    // been written.
    EXPECT_EQ(ReadFile(dir.dir() + "config.ini").find(secret), std::string::npos);
    EXPECT_EQ(LogText().find(secret), std::string::npos);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "Switching between the cloud and the DICOMweb archive restarts the program.");
    EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{12, 1}})) << "the program restarts";

    // Reopened, the secret edit stays empty, and saving it empty keeps the file as it is.
    CSettingManageDlg reopened(context);
    reopened.show();
    EXPECT_TRUE(Find<QLineEdit>(reopened, kDicomWebSecret)->text().isEmpty());
    // The stored 104,857,600 bytes are shown as 100 mebibytes again, so saving an untouched window
    // does not change the limit.
    EXPECT_EQ(Find<QLineEdit>(reopened, kDicomWebMaxMebibytes)->text(), "100");
    Click(reopened, settings_control::kSave);
    EXPECT_EQ(ReadFile(secretFile), secret);
    // The count is still the one from the first save, so the second save showed no box of its own.
    EXPECT_EQ(boxes.shown.size(), 1u) << "nothing changed, nothing to tell";
}

TEST_F(SettingsWindows, Pace_and_bandwidth_rows_are_saved_and_a_bad_row_is_refused_by_number) {
    CSettingManageDlg window(context);
    window.show();
    EXPECT_EQ(Find<QComboBox>(window, kUploadPace)->count(), 3);
    // The position in the list is not the stored value: position 2 is saved as "1", and reopening
    // turns it back into position 2.
    Find<QComboBox>(window, kUploadPace)->setCurrentIndex(2);
    // Row and column count from 0. The columns are the days, the start, the end and the cap in
    // Mbit/s.
    Type(window, UploadCapControl(0, 0), "Mon-Fri");
    Type(window, UploadCapControl(0, 1), "07:30");
    Type(window, UploadCapControl(0, 2), "18:00");
    Type(window, UploadCapControl(0, 3), "20");
    // This row leaves both times empty; it is valid and is saved without a time range.
    Type(window, UploadCapControl(1, 0), "Sat,Sun");
    // Not a number, so the save stops at this row. The message counts from 1 and calls it row 2.
    Type(window, UploadCapControl(1, 3), "fast");
    Click(window, settings_control::kSave);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "Bandwidth row 2: the cap is a number of Mbit/s with up to three decimals; 0 means "
              "no cap.");
    EXPECT_TRUE(window.isVisible());
    // The first row was valid, yet it is not written either: the schedule is saved as a whole or
    // not at all.
    EXPECT_EQ(Config("SysConfig", "UploadRateSchedule"), "<missing>");

    Type(window, UploadCapControl(1, 3), "2.5");
    Click(window, settings_control::kSave);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(Config("SysConfig", "UploadPace"), "1");
    // Rows are joined by a semicolon and the caps are stored a thousand times larger than typed:
    // 20 becomes 20000 and 2.5 becomes 2500. Three decimals are thus the finest step that stays a
    // whole number.
    EXPECT_EQ(Config("SysConfig", "UploadRateSchedule"), "Mon-Fri 07:30-18:00 20000; Sat,Sun 2500");
    EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{12, 0}})) << "no restart for either";

    CSettingManageDlg reopened(context);
    // The window is never shown here, so its fields must already be filled when it has been built.
    EXPECT_EQ(Find<QComboBox>(reopened, kUploadPace)->currentIndex(), 2);
    EXPECT_EQ(Find<QLineEdit>(reopened, UploadCapControl(1, 3))->text(), "2.5");
}

TEST_F(SettingsWindows, A_bad_archive_address_is_refused_with_its_message_and_nothing_is_written) {
    CSettingManageDlg window(context);
    window.show();
    FillArchive(window, "pacs:8042/dicom-web", 0, "", "");
    Click(window, settings_control::kSave);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text,
              "[DicomWeb] BaseUrl must be an http:// or https:// address of the archive's "
              "DICOMweb root, not 'pacs:8042/dicom-web'");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(Config("DicomWeb", "Enabled"), "<missing>");
    // The archive fields are wrong, but the thread count, which a good save writes, is missing
    // too: one bad field stops the entire save.
    EXPECT_EQ(Config("SysConfig", "maxTaskCount"), "<missing>");
}

TEST_F(SettingsWindows, The_archive_test_disables_its_button_until_the_background_answer_comes) {
    testing::ManualBackgroundWork background;
    // Holds the answer back until Deliver is called, so the state between the click and the answer
    // can be checked without depending on time.
    background.holdCompletions = true;
    // Has to be set before the window is built from this context.
    context.background = &background;
    CSettingManageDlg window(context);
    window.show();
    FillArchive(window, "http://127.0.0.1:1/dicom-web", 2, "", "typed-token");
    Click(window, kDicomWebTest);
    EXPECT_EQ(background.started, 1);
    EXPECT_FALSE(Find<QWidget>(window, kDicomWebTest)->isEnabled());
    EXPECT_EQ(ResultText(window), "Testing the archive...");
    // The button is disabled now, and Qt does not turn a click on it into an action, so the count
    // of started jobs stays at 1.
    Click(window, kDicomWebTest);
    EXPECT_EQ(background.started, 1) << "a disabled button starts nothing";
    ASSERT_TRUE(background.Deliver());
    EXPECT_TRUE(Find<QWidget>(window, kDicomWebTest)->isEnabled());
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the words. What follows the bracket is left open.
    EXPECT_EQ(ResultText(window).rfind("Unreachable (", 0), 0u) << ResultText(window);
    EXPECT_FALSE(std::filesystem::exists(dir.dir() + "dicomweb.secret"))
        << "a Test saves no secret";
}

TEST_F(SettingsWindows, The_archive_test_tells_each_answer_of_a_real_archive_in_the_window) {
    OrthancServer archive;
    std::string error;
    // Without a running archive the cases below mean nothing, so the test ends here and prints the
    // reason given.
    ASSERT_TRUE(archive.Start(dir.path() / "orthanc", error)) << error;
    struct Case {
        const char* name;
        std::string baseUrl;
        std::string secret;
        std::string shown;  // the start of the result label
    };
    // Three cases reach the same server and differ in secret or address; the last one uses a free
    // port where nobody listens. Only the beginning of each label is compared.
    const Case cases[] = {
        {"reachable", archive.DicomWebUrl(), archive.Password(),
         "Reachable: the archive answers as a DICOMweb server"},
        {"wrong password", archive.DicomWebUrl(), "wrong",
         "Login refused by the archive (HTTP 401)"},
        {"not the DICOMweb root", archive.BaseUrl() + "/app", archive.Password(),
         "Not a DICOMweb server (HTTP 404)"},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(FreePort()) + "/dicom-web",
         archive.Password(), "Unreachable ("},
    };
    // The real background work: the answer comes through the window's event loop.
    CSettingManageDlg window(context);
    // One window serves all the cases, so each answer also has to replace the label left by the
    // case before it.
    window.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillArchive(window, c.baseUrl, 1, archive.User(), c.secret);
        Click(window, kDicomWebTest);
        // This works because the click disables the button at once. If it stayed enabled, the wait
        // would end immediately and the previous case's text would be read.
        ASSERT_TRUE(TestFinished(window));
        EXPECT_EQ(ResultText(window).rfind(c.shown, 0), 0u) << ResultText(window);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.dir() + "dicomweb.secret"));
    EXPECT_EQ(LogText().find(archive.Password()), std::string::npos);
    // The archive was ticked in the window but never saved; testing it leaves no settings, no
    // secret file and no password in the log.
    EXPECT_EQ(Config("DicomWeb", "Enabled"), "<missing>");
}

TEST_F(SettingsWindows, Close_button_reports_11_and_the_watch_button_takes_the_picked_folder) {
    CSettingManageDlg window(context);
    std::vector<int> driveWindows;
    // Stands in for the drive window. Returning true lets the button go on to the folder picker.
    window.openDriveWindow = [&](int drive) {
        driveWindows.push_back(drive);
        return true;
    };
    window.show();
    Click(window, settings_control::kWatchOn);
    // The picker's answer has to be in place before the click that asks for it.
    picker.ScriptFolder("/data/modality2");
    Click(window, settings_control::WatchFolderButton(2));
    EXPECT_EQ(driveWindows, std::vector<int>{2});
    EXPECT_EQ(Find<QLineEdit>(window, settings_control::WatchFolder(2))->text(), "/data/modality2");
    Click(window, settings_control::kClose);
    EXPECT_EQ(window.result(), QDialog::Rejected);
    EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{11, 0}}));
    // The picked folder stood only in the edit; closing without saving must not carry it into the
    // file.
    EXPECT_EQ(Config("SysConfig", "WatchDirPathTwo"), "<missing>");
}

TEST_F(SettingsWindows, Every_way_of_closing_without_saving_reports_11_once) {
    struct Case {
        const char* name;
        std::function<void(CSettingManageDlg&)> close;
    };
    const Case cases[] = {
        {"the window manager (Alt+F4)", [](CSettingManageDlg& w) { w.close(); }},
        {"a close event from outside",
         [](CSettingManageDlg& w) {
             // An event sent directly does not go through QWidget::close, so the window has to
             // react to the event itself.
             QCloseEvent event;
             QCoreApplication::sendEvent(&w, &event);
         }},
        {"a reject from outside (a stop request)", [](CSettingManageDlg& w) { w.reject(); }},
        {"the close button", [this](CSettingManageDlg& w) { Click(w, settings_control::kClose); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notified.clear();
        CSettingManageDlg window(context);
        window.show();
        c.close(window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result(), QDialog::Rejected);
        // The window is closed already; this second close must not add another 11 to the list.
        window.close();
        EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{11, 0}}));
    }

    // The last round of the loop left its 11 behind, which would fail the comparison below.
    notified.clear();
    CSettingManageDlg saved(context);
    saved.show();
    Click(saved, settings_control::kSave);
    // Closing after a save must not report 11, since the save has already reported 12.
    saved.close();
    EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{12, 0}})) << "a save is not a close";
}

TEST_F(SettingsWindows, The_advanced_receiver_window_opens_only_through_the_gate) {
    CSettingManageDlg window(context);
    std::vector<ReceiverWindow> opened;
    window.openReceiverWindow = [&](ReceiverWindow which) { opened.push_back(which); };
    window.show();
    Click(window, settings_control::kReceiverOn);
    // `gateAnswers` is still 0, so the gate refuses and the hook for the window is not called.
    Click(window, settings_control::kReceiverAdvanced);
    EXPECT_TRUE(opened.empty());
    gateAnswers = 1;
    Click(window, settings_control::kReceiverAdvanced);
    // The single answer was used up by the advanced window, so this click shows that the basic
    // window opens without asking the gate.
    Click(window, settings_control::kReceiverBasic);
    EXPECT_EQ(opened,
              (std::vector<ReceiverWindow>{ReceiverWindow::Advanced, ReceiverWindow::Basic}));
}

TEST_F(SettingsWindows, Basic_receiver_window_resets_to_the_file_and_confirms_with_13) {
    CSCPBaseConfigDlg window(context);
    window.show();
    EXPECT_EQ(window.size(), QSize(570, 220));
    EXPECT_EQ(Find<QLineEdit>(window, 1035)->text(), "5369");
    // One above the highest port number, 65535, so the confirmation is refused and the window
    // stays open for the reset.
    Type(window, 1035, "65536");
    Click(window, receiver_control::kBasicConfirm);
    EXPECT_EQ(boxes.shown.at(0).text, "Port: enter a whole number from 0 to 65535.");
    Click(window, receiver_control::kBasicReset);
    // Reset brings back the value from before the typing, not the refused one.
    EXPECT_EQ(Find<QLineEdit>(window, 1035)->text(), "5369");
    Type(window, 1035, "11112");
    Click(window, receiver_control::kBasicConfirm);
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_EQ(IniFile(dir.dir() + "DicomConfig.ini").ReadString("DicomSCP", "opt_port", "?"),
              "11112");
    // Just one entry: neither the refused confirmation nor the reset reported anything.
    EXPECT_EQ(notified, (std::vector<std::pair<int, int>>{{13, 0}}));
}

TEST_F(SettingsWindows, Advanced_receiver_window_keeps_secure_connection_across_reopening) {
    {
        CSCPSeniorConfigDlg window(context);
        window.show();
        Click(window, 1118);
        // Position 0 is the entry "EXS_Unknown", as the reopened window shows by its text.
        Find<QComboBox>(window, 1133)->setCurrentIndex(0);
        Click(window, receiver_control::kAdvancedConfirm);
        EXPECT_EQ(window.result(), QDialog::Accepted);
    }
    CSCPSeniorConfigDlg reopened(context);
    EXPECT_TRUE(Find<QRadioButton>(reopened, 1118)->isChecked());
    EXPECT_FALSE(Find<QRadioButton>(reopened, 1119)->isChecked());
    // 1083 belongs to another setting than 1118, so turning on the secure connection must not move
    // it.
    EXPECT_TRUE(Find<QRadioButton>(reopened, 1083)->isChecked()) << "time names stays No";
    EXPECT_EQ(Find<QComboBox>(reopened, 1133)->currentText(), "EXS_Unknown");
    EXPECT_EQ(notified.back().first, 14);
}

TEST_F(SettingsWindows, Drive_window_disables_its_fields_on_No_and_closes_after_a_failed_save) {
    CMountNetDriveDlg window(1, context);
    window.show();
    EXPECT_EQ(window.size(), QSize(530, 210));
    // Mapping is off at first, so the fields are disabled and become usable only after the click
    // on kMapOn.
    EXPECT_FALSE(Find<QWidget>(window, drive_control::kServer)->isEnabled());
    Click(window, drive_control::kMapOn);
    EXPECT_TRUE(Find<QWidget>(window, drive_control::kTest)->isEnabled());
    Type(window, drive_control::kServer, "nas");
    Type(window, drive_control::kShare, "images");
    Type(window, drive_control::kLocalName, "y");
    // Scripts the mounter's answer before the save, so the attempt fails as with a wrong password
    // and needs no network.
    mounter.Script(kNetDriveBadPassword);
    Click(window, drive_control::kSave);
    // The mapping goes on after the click returns, so events are served until the window reports
    // that it has finished, for at most 20 seconds.
    ASSERT_TRUE(WaitFor(
        [&window] {
            QCoreApplication::processEvents();
            return !window.IsMapping();
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(boxes.shown.at(0).text, "The specified network password is not correct.");
    // The window closes as accepted although the mapping failed; the failure shows only in the box
    // and in the drive file that was not written.
    EXPECT_EQ(window.result(), QDialog::Accepted);
    EXPECT_FALSE(std::filesystem::exists(dir.dir() + "NetDriveConfig.ini"));
}

}  // namespace
}  // namespace tavrinel::ui
