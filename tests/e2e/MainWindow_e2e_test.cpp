// The window program in-process (offscreen) with the real pipeline against the emulator: log in
// through the login window's controls, files dropped into the watched folder and files added
// through the picker reach "uploaded" in the list, each once on the emulator, the settings window
// saves into the running pipeline, and the tray's exit asks before it stops everything in order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "support/DicomFixture.h"
#include "support/Md5Hex.h"
#include "support/OrthancServer.h"
#include "support/WindowSandbox.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/pipeline/PipelineController.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/ui/logic/SettingsForm.h"
#include "tavrinel/ui/main/CCollectDataDlg.h"
#include "tavrinel/ui/main/CHomePageDialog.h"
#include "tavrinel/ui/main/WindowProgram.h"

namespace tavrinel {
namespace {

namespace fs = std::filesystem;

// Fills the login window's controls and presses its login button once it is open; closes it
// when it is still open 20 seconds later, so a failed login fails the test instead of hanging.
void LogInThroughTheWindow(const QString& user, const QString& password) {
    auto* poll = new QTimer(qApp);
    auto clicked = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, user, password, clicked] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != "511" || !top->isVisible()) continue;
            if (*clicked == 0) {
                top->findChild<QLineEdit*>("1217")->setText(user);
                top->findChild<QLineEdit*>("1218")->setText(password);
                top->findChild<QRadioButton*>("1219")->setChecked(true);
                top->findChild<QCheckBox*>("1222")->setChecked(true);
                top->findChild<QCheckBox*>("1168")->setChecked(true);
                top->findChild<QAbstractButton*>("1224")->click();
            }
            if (++*clicked > 400) {
                ADD_FAILURE() << "the login window stayed open";
                static_cast<QDialog*>(top)->reject();
                poll->deleteLater();
            }
            return;
        }
        if (*clicked > 0) poll->deleteLater();
    });
    poll->start(50);
}

std::string WriteDicom(const fs::path& path, const std::string& study, int instance) {
    testing::DicomFixture fixture;
    fixture.studyUid = "1.2.826.0.1.3680043.10.543.77." + study;
    fixture.seriesUid = fixture.studyUid + ".1";
    fixture.sopUid = fixture.seriesUid + "." + std::to_string(instance);
    fixture.patientName = "Patient^" + study;
    fixture.pixelDataBytes = 4096 + 512 * static_cast<std::uint32_t>(instance);
    EXPECT_TRUE(fixture.Write(path.string()));
    return path.string();
}

// One run of the window program of `sandbox`: `user` logs in through the login window (automatic
// login ticked), `whileRunning` gets the program and its main window once the pipeline runs, then
// the program ends in order.
void RunLoggedIn(testing::WindowSandbox& sandbox, const QString& user, const QString& password,
                 const std::function<void(WindowProgram&, CTavrinelDlg&)>& whileRunning) {
    std::optional<int> exitCode;
    auto windows = std::make_unique<WindowProgram>(
        sandbox.Context(), sandbox.ProgramServices(true, [&](int code) { exitCode = code; }));
    CTavrinelDlg& main = windows->MainWindow();
    LogInThroughTheWindow(user, password);
    windows->Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return main.Logic().CurrentStage() == MainWindowLogic::Stage::Running; }, 30000))
        << (sandbox.box.shown.empty() ? "no box" : sandbox.box.shown.back().text);
    whileRunning(*windows, main);
    main.Logic().ForceClose();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exitCode.has_value(); }, 30000));
}

// The texts of the English windows, as installed beside the program.
LanguageResources English() {
    auto english =
        LanguageResources::Parse(testing::ReadFile(fs::path(TAVRINEL_BIN_DIR) / "EnglishRes.lang"));
    EXPECT_TRUE(english.has_value());
    return english.value_or(LanguageResources());
}

TEST(MainWindowE2e, files_from_the_watch_and_the_picker_reach_uploaded_and_exit_asks_first) {
    testing::WindowSandbox sandbox(English());
    ASSERT_TRUE(sandbox.CloudStarted()) << sandbox.CloudError();
    sandbox.WatchTheFolder();
    IniFile(sandbox.ConfigFile().string()).WriteString("SysConfig", "RefreshTimeInterval", "5");
    const fs::path picked = sandbox.Root() / "picked";
    fs::create_directories(picked);
    const fs::path config = sandbox.ConfigFile();
    cloudsim::CloudSim& cloud = sandbox.Cloud();
    AgentContext& context = sandbox.Context();

    testing::ScriptedMessageBox& box = sandbox.box;
    testing::ScriptedFilePicker& picker = sandbox.picker;
    std::optional<int> exitCode;
    auto windows = std::make_unique<WindowProgram>(
        context, sandbox.ProgramServices(true, [&](int code) { exitCode = code; }));
    CTavrinelDlg& main = windows->MainWindow();

    LogInThroughTheWindow("alice", "secret1");
    windows->Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return main.Logic().CurrentStage() == MainWindowLogic::Stage::Running; }, 30000))
        << (box.shown.empty() ? "no box" : box.shown.back().text);
    EXPECT_FALSE(main.isVisible()) << "watching: the window stays in the tray";
    EXPECT_TRUE(main.IsTimerRunning(3));

    std::map<std::string, std::string> md5ByName;
    std::vector<std::string> pickedFiles;
    for (int i = 1; i <= 2; ++i) {
        const std::string staged =
            WriteDicom(sandbox.Staging() / ("w" + std::to_string(i)), "1", i);
        const fs::path target = sandbox.Watch() / ("watched" + std::to_string(i) + ".dcm");
        fs::rename(staged, target);
        md5ByName[target.filename().string()] = testing::FileMd5(target);
        const std::string hand =
            WriteDicom(picked / ("picked" + std::to_string(i) + ".dcm"), "2", i);
        md5ByName[fs::path(hand).filename().string()] = testing::FileMd5(hand);
        pickedFiles.push_back(hand);
    }
    testing::WriteFile(picked / "notes.txt", "not DICOM");
    pickedFiles.push_back((picked / "notes.txt").string());
    picker.ScriptFiles(pickedFiles);
    // A single click, as desktops that send no double-click give.
    ASSERT_NE(main.Tray(), nullptr);
    emit main.Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(main.isVisible()) << "shown from the tray";
    main.Logic().OnCommand(MainCommand::CollectData);
    main.CollectPage()->findChild<QAbstractButton*>("1020")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.CollectPage()->IsChecking(); }, 10000));
    EXPECT_EQ(main.NoticeText().toStdString(), "2 files queued for upload, 1 skipped (not DICOM)");

    const UploadListRows& rows = main.CollectPage()->List().Rows();
    auto allUploaded = [&] {
        if (rows.Size() != 2) return false;
        for (std::size_t i = 0; i < rows.Size(); ++i) {
            if (rows.At(i).cells[UploadColumn::Status] != "Uploaded") return false;
        }
        return true;
    };
    ASSERT_TRUE(QTest::qWaitFor(allUploaded, 60000))
        << rows.Size() << " rows; files on the emulator: " << cloud.Files().size();
    EXPECT_EQ(rows.At(0).StatusCell(), "Uploaded 2/2");
    std::map<std::string, int> copies;
    for (const cloudsim::StoredFile& file : cloud.Files()) {
        SCOPED_TRACE(file.fileName);
        ++copies[file.fileName];
        ASSERT_EQ(md5ByName.count(file.fileName), 1u);
        EXPECT_EQ(file.md5, md5ByName[file.fileName]);
    }
    EXPECT_EQ(copies.size(), 4u);
    for (const auto& [name, count] : copies) EXPECT_EQ(count, 1) << name;

    // The settings window from the title band: a changed upload concurrency is saved and the
    // running pipeline takes it over.
    QTimer::singleShot(300, [] {
        QWidget* settings = QApplication::activeModalWidget();
        ASSERT_TRUE(settings != nullptr && settings->objectName() == "505");
        auto* uploads = settings->findChild<QLineEdit*>("1156");
        uploads->setText("9");
        settings->findChild<QAbstractButton*>("1194")->click();
    });
    main.Logic().OnCommand(MainCommand::Settings);
    EXPECT_FALSE(main.Logic().IsSettingsOpen());
    EXPECT_EQ(IniDocument(testing::ReadFile(config)).GetString("SysConfig", "maxTaskCount", ""),
              "9");
    EXPECT_EQ(windows->Runtime().Controller().Settings().maxTaskCount, 9);

    QAction* exitItem = main.TrayMenu()->findChild<QAction*>("57665");
    ASSERT_NE(exitItem, nullptr);
    box.Script(MessageBoxAnswer::Cancel);
    exitItem->trigger();
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].buttons, MessageBoxButtons::OkCancel);
    QTest::qWait(200);
    EXPECT_FALSE(exitCode.has_value()) << "Cancel keeps running";
    EXPECT_EQ(main.Logic().CurrentStage(), MainWindowLogic::Stage::Running);

    box.Script(MessageBoxAnswer::Ok);
    exitItem->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exitCode.has_value(); }, 30000));
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(main.IsTimerRunning(1));
    windows.reset();
    EXPECT_EQ(IniDocument(testing::ReadFile(config)).GetString("Login", "isExitApp", ""), "1");
}

// With a DICOMweb archive as the target there is no login window: the main window runs at
// once, its title names the archive, and the list shows each study verified by the archive.
TEST(MainWindowE2e, with_a_dicomweb_archive_no_login_is_asked_and_studies_show_verified) {
    testing::WindowSandbox sandbox(English());
    testing::OrthancServer orthanc;
    std::string error;
    ASSERT_TRUE(orthanc.Start(sandbox.Root() / "orthanc", error)) << error;
    sandbox.WatchTheFolder();
    const fs::path secret = sandbox.Root() / "archive.secret";
    testing::WriteFile(secret, orthanc.Password());
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    IniFile ini(sandbox.ConfigFile().string());
    ini.WriteString("SysConfig", "RefreshTimeInterval", "5");
    ini.WriteStrings("DicomWeb", {{"Enabled", "1"},
                                  {"BaseUrl", orthanc.DicomWebUrl()},
                                  {"Auth", "basic"},
                                  {"User", orthanc.User()},
                                  {"SecretFile", secret.string()}});

    std::optional<int> exitCode;
    auto windows = std::make_unique<WindowProgram>(
        sandbox.Context(), sandbox.ProgramServices(true, [&](int code) { exitCode = code; }));
    CTavrinelDlg& main = windows->MainWindow();
    windows->Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return main.Logic().CurrentStage() == MainWindowLogic::Stage::Running; }, 30000));
    for (QWidget* top : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(top->objectName() == "511" && top->isVisible()) << "no login window";
    }
    EXPECT_NE(main.TitleText().toStdString().find("DICOMweb: http://127.0.0.1:" +
                                                  std::to_string(orthanc.HttpPort())),
              std::string::npos)
        << main.TitleText().toStdString();

    for (int i = 1; i <= 3; ++i) {
        const std::string staged =
            WriteDicom(sandbox.Staging() / ("a" + std::to_string(i)), "9", i);
        fs::rename(staged, sandbox.Watch() / ("archive" + std::to_string(i) + ".dcm"));
    }
    main.Logic().OnCommand(MainCommand::CollectData);
    const UploadListRows& rows = main.CollectPage()->List().Rows();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rows.Size() == 1 && rows.At(0).StatusCell() == "Verified 3/3"; }, 60000))
        << (rows.Size() == 1 ? rows.At(0).StatusCell() : std::to_string(rows.Size()) + " rows");
    EXPECT_EQ(orthanc.InstanceCount(), 3);
    EXPECT_TRUE(sandbox.Cloud().Requests("webLogin").empty());

    // The archive refuses a wrong password: the notice band says so until the settings are
    // mended and saved.
    const QString usual = main.NoticeText();
    EXPECT_TRUE(usual.startsWith("Images are uploaded over a connection that is not encrypted"))
        << usual.toStdString() << ": the archive is reached over http";
    testing::WriteFile(secret, "not-the-password");
    const std::string staged = WriteDicom(sandbox.Staging() / "a4", "9", 4);
    fs::rename(staged, sandbox.Watch() / "archive4.dcm");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return main.NoticeText().startsWith("The DICOMweb archive refused"); }, 30000))
        << main.NoticeText().toStdString();
    testing::WriteFile(secret, orthanc.Password());
    windows->Runtime().Controller().ReloadSettings();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return orthanc.InstanceCount() == 4 && main.NoticeText() == usual; }, 30000));

    // The site's bandwidth cap in force shows in the band, and goes when it is lifted.
    IniFile(sandbox.ConfigFile().string())
        .WriteString("SysConfig", "UploadRateSchedule", "* 20000");
    windows->Runtime().Controller().ReloadSettings();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return main.NoticeText() ==
                   "Uploads are capped at 20 Mbit/s, as the site's bandwidth schedule says.";
        },
        10000))
        << main.NoticeText().toStdString();
    IniFile(sandbox.ConfigFile().string()).WriteString("SysConfig", "UploadRateSchedule", "");
    windows->Runtime().Controller().ReloadSettings();
    ASSERT_TRUE(QTest::qWaitFor([&] { return main.NoticeText() == usual; }, 10000))
        << main.NoticeText().toStdString();

    main.Logic().OnTrayMessage(kTrayIconId, kTrayDoubleClick);
    sandbox.box.Script(MessageBoxAnswer::Ok);
    main.TrayMenu()->findChild<QAction*>("57665")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return exitCode.has_value(); }, 30000));
    EXPECT_EQ(*exitCode, 0);
}

TEST(MainWindowE2e, automatic_login_ticked_at_a_manual_login_survives_a_settings_save) {
    testing::WindowSandbox sandbox(English());
    ASSERT_TRUE(sandbox.CloudStarted()) << sandbox.CloudError();
    const fs::path config = sandbox.ConfigFile();
    auto stored = [&] {
        return IniDocument(testing::ReadFile(config)).GetString("Login", "isAutoLogin", "");
    };
    // A first run: nothing stored, the login window's automatic login ticked by hand.
    RunLoggedIn(sandbox, "alice", "secret1", [&](WindowProgram& windows, CTavrinelDlg& main) {
        ASSERT_EQ(stored(), "1") << "the login stored it";
        EXPECT_TRUE(windows.Runtime().Controller().Settings().isAutoLogin)
            << "the pipeline's settings know the login's choice";

        // The settings window shows the login's choice and saves it back unchanged.
        bool ticked = false;
        QTimer::singleShot(300, [&ticked] {
            QWidget* settings = QApplication::activeModalWidget();
            ASSERT_TRUE(settings != nullptr && settings->objectName() == "505");
            ticked = settings->findChild<QCheckBox*>("1168")->isChecked();
            settings->findChild<QAbstractButton*>("1194")->click();
        });
        main.Logic().OnCommand(MainCommand::Settings);
        EXPECT_TRUE(ticked);
        EXPECT_EQ(stored(), "1");
        EXPECT_TRUE(windows.Runtime().Controller().Settings().isAutoLogin);

        // Closed by the window manager: the settings open again, and the tray menu comes back.
        QTimer::singleShot(300, [] {
            QWidget* settings = QApplication::activeModalWidget();
            ASSERT_TRUE(settings != nullptr && settings->objectName() == "505");
            settings->close();
        });
        main.Logic().OnCommand(MainCommand::Settings);
        EXPECT_FALSE(main.Logic().IsSettingsOpen());
        main.Logic().OnTrayMessage(kTrayIconId, kTrayRightButtonUp);
        EXPECT_TRUE(main.TrayMenu()->isVisible());
        main.TrayMenu()->hide();
    });
}

// An earlier run left another account stored with automatic login switched off; this run's user
// logs in by hand as alice with automatic login ticked. When the server forgets the session, the
// renewal logs in as alice (the login's account, not the stored one) and files go on to her
// account.
TEST(MainWindowE2e, a_renewed_session_uses_the_account_of_this_run_s_login) {
    testing::WindowSandbox sandbox(English());
    ASSERT_TRUE(sandbox.CloudStarted()) << sandbox.CloudError();
    sandbox.WatchTheFolder();
    sandbox.Cloud().AddUser("bob", "secret2");
    auto stored = [&] {
        return IniDocument(testing::ReadFile(sandbox.ConfigFile()))
            .GetString("Login", "isAutoLogin", "");
    };
    // The earlier run: bob logs in (the login window asks for automatic login), then switches
    // automatic login off in the settings.
    RunLoggedIn(sandbox, "bob", "secret2", [](WindowProgram&, CTavrinelDlg& main) {
        QTimer::singleShot(300, [] {
            QWidget* settings = QApplication::activeModalWidget();
            ASSERT_TRUE(settings != nullptr && settings->objectName() == "505");
            settings->findChild<QCheckBox*>("1168")->setChecked(false);
            settings->findChild<QAbstractButton*>("1194")->click();
        });
        main.Logic().OnCommand(MainCommand::Settings);
    });
    ASSERT_EQ(stored(), "0");

    RunLoggedIn(sandbox, "alice", "secret1", [&](WindowProgram& windows, CTavrinelDlg&) {
        EXPECT_TRUE(windows.Runtime().Controller().Settings().isAutoLogin);
        sandbox.Cloud().ForgetSessions();
        const std::string staged = WriteDicom(sandbox.Staging() / "renewed", "3", 1);
        fs::rename(staged, sandbox.Watch() / "renewed.dcm");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sandbox.Cloud().Files().empty(); }, 90000))
            << testing::ReadFile(sandbox.Program() / "Logs" / "Tavrinel.log");
        EXPECT_EQ(sandbox.Cloud().Files().front().user, "alice");
        EXPECT_EQ(sandbox.Cloud().Files().size(), 1u);
    });
    EXPECT_EQ(stored(), "1");
}

// The language chosen in the settings stays chosen through a second save in the same run, though
// the windows keep their language until the next start; the desktop start switch follows the
// window at each save.
TEST(MainWindowE2e, a_second_settings_save_keeps_the_language_and_the_desktop_start_follows) {
    testing::WindowSandbox sandbox(English());
    ASSERT_TRUE(sandbox.CloudStarted()) << sandbox.CloudError();
    RunLoggedIn(sandbox, "alice", "secret1", [&](WindowProgram&, CTavrinelDlg& main) {
        auto stored = [&](const char* section, const char* key) {
            return IniDocument(testing::ReadFile(sandbox.ConfigFile())).GetString(section, key, "");
        };
        const fs::path entry = sandbox.autostart.FilePath(kAutostartName);
        ASSERT_TRUE(fs::exists(entry)) << "started with the desktop unless switched off";

        // The first save chooses Chinese and switches the desktop start off; the second opens
        // showing both and saves without a change; a third switches the desktop start on again.
        struct Shown {
            int language = -1;
            bool startWithDesktop = true;
        };
        std::vector<Shown> shown;
        for (int save : {0, 1, 2}) {
            SCOPED_TRACE(save + 1);
            QTimer::singleShot(300, [save, &shown] {
                QWidget* settings = QApplication::activeModalWidget();
                ASSERT_TRUE(settings != nullptr && settings->objectName() == "505");
                auto* language = settings->findChild<QComboBox*>("1151");
                auto* startWithDesktop =
                    settings->findChild<QCheckBox*>(QString::number(ui::kStartWithDesktop));
                shown.push_back({language->currentIndex(), startWithDesktop->isChecked()});
                if (save == 0) {
                    language->setCurrentIndex(0);
                    startWithDesktop->setChecked(false);
                }
                if (save == 2) startWithDesktop->setChecked(true);
                settings->findChild<QAbstractButton*>("1194")->click();
            });
            main.Logic().OnCommand(MainCommand::Settings);
            EXPECT_EQ(stored("SysConfig", "Langure"), "0");
            EXPECT_EQ(sandbox.registry.ReadDword(kRegistryKeyPath, kLanguageValueName), 0u)
                << "the next start's language";
            EXPECT_EQ(stored("Login", "isAutoOpenApp"), save == 2 ? "1" : "0");
            EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(entry) == (save == 2); }, 10000));
        }
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[1].language, 0) << "the second opening shows the chosen language";
        EXPECT_FALSE(shown[1].startWithDesktop);
    });
}

// The program ends while the help's opener still runs on the pool: the end waits for it, which
// holds references into the program (the opener it was given) until it returns.
TEST(MainWindowE2e, background_work_still_running_at_the_end_is_waited_for) {
    testing::WindowSandbox sandbox(English());
    std::promise<void> entered;
    std::atomic<bool> once{false};
    std::atomic<bool> returned{false};
    sandbox.launcher.onCall = [&](const std::string& call) {
        if (call.rfind("run ", 0) != 0 || once.exchange(true)) return;
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        returned = true;
    };
    {
        WindowProgram program(sandbox.Context(), sandbox.ProgramServices(false, [](int) {}));
        auto* help = program.MainWindow().HomePage()->findChild<QAbstractButton*>("1017");
        ASSERT_NE(help, nullptr);
        help->click();
        ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
    }
    EXPECT_TRUE(returned.load()) << "the program went while its background work ran";
    EXPECT_EQ(sandbox.launcher.runs.at(0).program, "xdg-open");
}

}  // namespace
}  // namespace tavrinel
