// The main window's widgets offscreen: its bands and pages, the speed label, Enter, the page
// commands, the home page stacking in a narrow page, and the upload list's mixed delete.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <atomic>
#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "shared/kit/KitIcons.h"
#include "shared/kit/LinkOpener.h"
#include "store/StudyBuilder.h"
#include "support/FakeNetworkDriveMounter.h"
#include "support/FakeProcessLauncher.h"
#include "support/FileBytes.h"
#include "support/ManualUiDispatcher.h"
#include "support/PathFirst.h"
#include "support/RecordingSettingsEffects.h"
#include "support/ScaledClock.h"
#include "support/ScriptedFilePicker.h"
#include "support/ScriptedMessageBox.h"
#include "support/TempDir.h"
#include "support/WindowThreadProbe.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/core/pipeline/PipelineRuntime.h"
#include "tavrinel/platform/linux/CifsNetworkDriveMounter.h"
#include "tavrinel/platform/linux/XdgAutostartEntry.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/ui/DialogControls.h"
#include "tavrinel/ui/SettingsDialogs.h"
#include "tavrinel/ui/WindowServices.h"
#include "tavrinel/ui/logic/HomePageLayout.h"
#include "tavrinel/ui/main/CCollectDataDlg.h"
#include "tavrinel/ui/main/CHomePageDialog.h"
#include "tavrinel/ui/main/CTavrinelDlg.h"
#include "tavrinel/ui/main/CUploadDicomInfoDlg.h"

namespace tavrinel {
namespace {

namespace fs = std::filesystem;

// The button numbered `id` inside `parent`.
QAbstractButton* Button(const QWidget& parent, int id) {
    // The object name of a button is its id in decimal. findChild looks through all descendants
    // and gives null when there is no match, so use the result unchecked only for an id the parent
    // is known to have.
    return parent.findChild<QAbstractButton*>(QString::number(id));
}

// Writes counters in the layout of Linux's /proc/net/dev, where the first value after the
// interface name is the bytes received and the ninth the bytes sent. Each call replaces the whole
// content, so the next reading sees the new total.
void WriteCounters(const fs::path& file, long long sent) {
    std::ofstream(file, std::ios::trunc)
        << "Inter-|   Receive |  Transmit\n face |bytes packets|bytes packets\n"
        << "eth0: 1000 0 0 0 0 0 0 0 " << sent << " 0 0 0 0 0 0 0\n";
}

// Sets up the agent's context, its pipeline runtime and the window services in a temporary folder
// and builds main windows on them. The test thread is the window thread: it clicks and reads
// widgets directly, and calls posted to it from elsewhere wait in the dispatcher until Serve runs
// them. Tests that need background work to finish start the pipeline loop, act, and then serve
// until the result shows. The study model is shared with other threads, so it is changed under its
// mutex.
class MainWindowTest : public ::testing::Test {
protected:
    // The texts come from the language file in the build's program folder, so the English wording
    // expected by the tests has to match that file.
    MainWindowTest()
        : resources(*LanguageResources::Parse(
              testing::ReadFile(fs::path(TAVRINEL_BIN_DIR) / "EnglishRes.lang"))),
          opener(launcher, "xdg-open"),
          services{
              resources, 1, box, picker, dispatcher, opener, QString::fromStdString(root.dir())},
          context(MakeGlobalPaths(root.dir() + "program/", root.dir() + "system"), 1,
                  std::make_unique<LanguageResources>(resources), {}),
          autostart(root.dir() + "autostart"),
          runtime(context, PipelinePlatform{clock, box, mounter, launcher, autostart, ""}) {
        // The counters have to exist before a window is made, because its first reading is the
        // base for the speeds.
        fs::create_directories(root.path() / "program" / "Logs");
        WriteCounters(root.path() / "dev", 5000);
    }
    // This body runs before any member is destroyed, so the pipeline thread is stopped while
    // everything it may still use exists.
    ~MainWindowTest() override { runtime.Loop().Stop(); }

    // Serves the window thread, queued calls included, until `condition` holds.
    bool Serve(const std::function<bool()>& condition) {
        // The dispatcher runs posted calls only when told to. Without RunPosted in each round, the
        // end of background work would never reach the window and the wait would use up its 20
        // seconds.
        return testing::WindowThreadProbe::ServeUntil(
            [&] {
                dispatcher.RunPosted();
                return condition();
            },
            std::chrono::seconds(20));
    }

    // A loaded study, recorded in the study database, every file uploaded when `uploaded`
    // (else one of them).
    StudyObjectPtr LoadedStudy(const std::string& uid, bool uploaded) {
        // Needs an open study database, and has to be called before WithUploadList, whose rebuild
        // reads the loaded studies once.
        StudyObjectPtr study = builder.Study(uid, 2);
        std::lock_guard<std::recursive_mutex> lock(context.Studies().ModelMutex());
        EXPECT_TRUE(runtime.StudyDatabase().AddStudyAllInfoEx(study));
        context.Studies().InsertLoadedStudy(uid, study);
        for (auto& [series, files] : study->series) {
            for (auto& [id, file] : *files) {
                file->status = FileStatus::Uploaded;
                // Leaves after the first file, so one of two is uploaded and the row reads
                // "Uploading 1/2".
                if (!uploaded) return study;
            }
        }
        return study;
    }

    // The main window on its data collection page, the upload list rebuilt from the loaded
    // studies, with the pipeline thread running for the page's background work.
    std::unique_ptr<CTavrinelDlg> WithUploadList() {
        runtime.Loop().Start();
        auto window = MakeWindow();
        window->show();
        // The first request is not throttled, so the rows are there when this returns and a test
        // can count them without serving first.
        window->CollectPage()->Scheduler().RequestRefresh(true, true);
        Button(*window, MainCommand::CollectData)->click();
        return window;
    }

    // `tray`: whether the desktop has a tray.
    // `trayProbe`: asked again for a tray that comes later, every 5 ms here.
    std::unique_ptr<CTavrinelDlg> MakeWindow(std::function<void(CTavrinelDlg&)> runSettings = {},
                                             bool tray = false,
                                             std::function<bool()> trayProbe = {}) {
        // The values are matched to the fields by position, so they have to follow the order in
        // Services. The traffic sources point into the temporary folder, so the speeds depend on
        // WriteCounters and not on the machine's real network.
        return std::make_unique<CTavrinelDlg>(CTavrinelDlg::Services{
            services,
            context,
            runtime,
            launcher,
            clock,
            nullptr,
            {},
            std::move(runSettings),
            tray,
            {},
            TrafficSources{(root.path() / "dev").string(), (root.path() / "net").string()},
            std::move(trayProbe),
            5});
    }

    // Members are built in the order declared here, whatever the order of the constructor's list.
    // The folder comes first because most paths start from it, and the runtime comes after the
    // context, clock, box, mounter, launcher and autostart entry it is given.
    testing::TempDir root;
    LanguageResources resources;
    testing::ScriptedMessageBox box;
    testing::ScriptedFilePicker picker;
    testing::ManualUiDispatcher dispatcher;
    testing::FakeProcessLauncher launcher;
    kit::LinkOpener opener;
    ui::WindowServices services;
    AgentContext context;
    testing::JumpingClock clock;
    testing::FakeNetworkDriveMounter mounter;
    XdgAutostartEntry autostart;
    PipelineRuntime runtime;
    testing::StudyBuilder builder{context.FileIds()};
};

TEST_F(MainWindowTest, bands_pages_commands_and_enter) {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(window->size(), QSize(1024, 699));
    // The page leaves a border of one pixel at each side (1 + 1022 + 1 = 1024), 110 pixels above
    // it for the upper bands and 30 below (110 + 559 + 30 = 699). Both pages have the same place;
    // only one is visible at a time.
    EXPECT_EQ(window->HomePage()->geometry(), QRect(1, 110, 1022, 559));
    EXPECT_EQ(window->CollectPage()->geometry(), QRect(1, 110, 1022, 559));
    EXPECT_TRUE(window->HomePage()->isVisible());
    EXPECT_FALSE(window->CollectPage()->isVisible());
    EXPECT_TRUE(window->IsTimerRunning(1));
    EXPECT_TRUE(window->IsTimerRunning(2));
    EXPECT_FALSE(window->IsTimerRunning(3)) << "only after the login";
    // Counts through the ids, so the commands from Home to HideToTray have to stay consecutive and
    // each needs a button.
    for (int id = MainCommand::Home; id <= MainCommand::HideToTray; ++id) {
        EXPECT_NE(Button(*window, id), nullptr) << id;
    }

    Button(*window, MainCommand::CollectData)->click();
    EXPECT_TRUE(window->CollectPage()->isVisible());
    EXPECT_FALSE(window->HomePage()->isVisible());
    Button(*window, MainCommand::Home)->click();
    EXPECT_TRUE(window->HomePage()->isVisible());

    // Qt tells Return from the Enter of the number pad, so both keys are tried.
    QTest::keyClick(window.get(), Qt::Key_Return);
    QTest::keyClick(window.get(), Qt::Key_Enter);
    EXPECT_TRUE(window->isVisible()) << "Enter never closes the window";
    EXPECT_TRUE(box.shown.empty());
}

// The speed is the difference between two readings divided by 1024: (1053576 - 5000) / 1024 =
// 1024.0. The 5000 bytes counted before the window was made must not show.
TEST_F(MainWindowTest, a_mebibyte_sent_in_the_last_second_reads_1024_k) {
    auto window = MakeWindow();
    EXPECT_EQ(window->SpeedUpLabel()->text(), "0.0 k/s UP") << "the first reading is 0";
    WriteCounters(root.path() / "dev", 5000 + 1048576);
    window->UpdateSpeeds();
    EXPECT_EQ(window->SpeedUpLabel()->text(), "1024.0 k/s UP");
}

TEST_F(MainWindowTest, home_page_buttons_stack_in_a_narrow_page) {
    std::vector<int> messages;
    CHomePageDialog home(services, launcher, [&](int parameter) { messages.push_back(parameter); });
    home.resize(350, 600);
    home.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&home));
    using namespace page_control;
    auto at = [&](int id) { return Button(home, id)->geometry(); };
    // At a width of 350 the buttons share one column at x = 30. The first three are 110 apart, 80
    // for the button and 30 for the gap, and the monitor button stands further down at 460.
    EXPECT_EQ(at(kCollect), QRect(30, 70, 150, 80));
    EXPECT_EQ(at(kSettings), QRect(30, 180, 150, 80));
    EXPECT_EQ(at(kHelp), QRect(30, 290, 150, 80));
    EXPECT_EQ(at(kMonitor), QRect(30, 460, 150, 80));
    home.resize(800, 600);
    // At a width of 800 the settings button moves up beside the first one: 30 + 150 + 30 = 210.
    EXPECT_EQ(at(kSettings), QRect(210, 70, 150, 80));

    // Three of the buttons send a message to the owner of the page. The monitor button starts a
    // program from the program folder instead, so four clicks give three messages and one start.
    for (int id : {kCollect, kSettings, kHelp, kMonitor}) Button(home, id)->click();
    EXPECT_EQ(messages, (std::vector<int>{kHomePageCollect, kHomePageSettings, kHomePageHelp}));
    ASSERT_EQ(launcher.starts.size(), 1u);
    EXPECT_EQ(launcher.starts[0].program, root.dir() + "Brenmoor");
}

// The selection holds a finished and an unfinished study. After the delete, the remaining row must
// still be selected under its own study number, so the user sees which study was left.
TEST_F(MainWindowTest, mixed_delete_keeps_the_unfinished_row_selected) {
    // Comes before the studies are made, because LoadedStudy records them in this database.
    ASSERT_TRUE(runtime.StudyDatabase().openStudyDatabase(root.dir()));
    StudyObjectPtr done = LoadedStudy("9.1", true);
    StudyObjectPtr partly = LoadedStudy("9.2", false);
    auto window = WithUploadList();
    CCollectDataDlg& page = *window->CollectPage();
    QTableView* table = page.ListWindow()->Table();
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "Doe^name");
    EXPECT_EQ(table->model()->headerData(5, Qt::Horizontal).toString(), "Status");

    table->selectAll();
    box.Script(MessageBoxAnswer::Ok);
    Button(page, page_control::kDeleteDone)->click();
    // The click only starts the delete; the row goes when a call posted back to this thread is
    // served.
    ASSERT_TRUE(Serve([table] { return table->model()->rowCount() == 1; }));
    EXPECT_EQ(page.ListWindow()->SelectedStudyNumbers(),
              std::vector<std::int32_t>{partly->studyNumber});
    // Column 5 is the status column, as its header text checked above shows.
    EXPECT_EQ(table->model()->index(0, 5).data().toString(), "Uploading 1/2");
}

// An intake batch holds the study model (writing the database) when Delete is pressed: the
// window thread goes on, the button waits disabled, and the row goes once the model is free.
TEST_F(MainWindowTest, delete_while_another_thread_holds_the_model_never_holds_up_the_window) {
    ASSERT_TRUE(runtime.StudyDatabase().openStudyDatabase(root.dir()));
    LoadedStudy("9.3", true);
    auto window = WithUploadList();
    CCollectDataDlg& page = *window->CollectPage();
    QTableView* table = page.ListWindow()->Table();
    ASSERT_EQ(table->model()->rowCount(), 1);
    table->selectAll();
    box.Script(MessageBoxAnswer::Ok);

    // Held for half a second; a window thread that waited for it would be that late.
    std::promise<void> held;
    std::thread intake([&] {
        std::lock_guard<std::recursive_mutex> lock(context.Studies().ModelMutex());
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    });
    // Makes sure that the other thread has the model before the click. It blocks the window
    // thread, so the probe is made only afterwards, or this wait would count as a delay of the
    // window.
    held.get_future().wait();
    testing::WindowThreadProbe probe;
    QAbstractButton* button = Button(page, page_control::kDeleteDone);
    button->click();
    EXPECT_FALSE(button->isEnabled()) << "until the delete is done";
    // The condition is never true, so events are served for the full 200 ms. That ends well inside
    // the 500 ms for which the model is held, and the row has to be there still.
    testing::WindowThreadProbe::ServeUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(table->model()->rowCount(), 1) << "the model is still held";
    // The result is kept and asserted only after the join: a fatal assertion returns from the
    // test, and destroying a thread that can still be joined ends the whole process.
    const bool deleted = Serve([table] { return table->model()->rowCount() == 0; });
    intake.join();
    ASSERT_TRUE(deleted);
    EXPECT_TRUE(button->isEnabled());
    // A click that waited for the model would show up as a delay of almost 500 ms, far above this
    // limit.
    EXPECT_LE(probe.LatestMs(), 100);
}

// The pipeline thread is in a long step (the scheduler's wait, the mounts of a start) and the
// share does not answer: the stand-in mount tools on PATH hang until their time-out. Opening the
// settings and drive windows, Test and Save never hold up the window thread.
TEST_F(MainWindowTest, settings_and_drive_windows_never_wait_for_the_pipeline_or_a_mount) {
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    for (const char* tool : {"mount.cifs", "umount"}) {
        // Each script leaves a mark beside itself, such as mount.cifs.ran, to show that it was
        // started. With exec the sleep takes the place of the shell, so ending the process ends
        // the sleep too and leaves no child behind.
        std::ofstream(bin / tool) << "#!/bin/sh\ntouch \"$0.ran\"\nexec sleep 600\n";
        fs::permissions(bin / tool, fs::perms::owner_all);
    }
    // The folder is put on PATH before the mounter is made and before any tool is started, so the
    // scripts are found ahead of the system's own mount tools.
    testing::PathFirst first(bin.string());
    // A time-out of one second cuts the 600 second sleep short, so each hanging tool fails within
    // the time that Serve allows.
    CifsNetworkDriveMounter cifs((root.path() / "mnt").string(), DefaultMountPrograms(),
                                 std::chrono::milliseconds(1000));
    PipelineController& pipeline = runtime.Controller();
    runtime.Loop().Start();
    // Let go at scope end, also after a failed assertion, so the loop can stop.
    struct Release {
        std::promise<void> promise;
        ~Release() { promise.set_value(); }
    } release;
    // At most ten seconds, so a window thread that waited for it fails the test, not hangs it.
    runtime.Loop().Post([released = release.promise.get_future().share()] {
        released.wait_for(std::chrono::seconds(10));
    });

    // Made before the settings are read, so reading them while the pipeline thread is occupied is
    // covered by the measurement as well.
    testing::WindowThreadProbe probe;
    CSystemConfig settings = pipeline.Settings();
    testing::RecordingSettingsEffects effects;
    const std::string configDirectory = context.Paths().configDirectory;
    // The folder has to exist, so that NetDriveConfig.ini missing at the end is due to the failed
    // save and not to a missing folder.
    fs::create_directories(configDirectory);
    const ui::SettingsWindowContext windowContext{
        services,
        settings,
        effects,
        configDirectory,
        cifs,
        [&pipeline](int drive) { return pipeline.DriveNames(drive); },
        [&pipeline](int drive, const NetDriveNames& names) {
            pipeline.SetDriveNames(drive, names);
        },
        [](QWidget*) { return false; },
        [](const std::string&) { return false; },
        [](int, int) {},
        context.Log()};
    ui::CSettingManageDlg settingsWindow(windowContext);
    settingsWindow.show();
    // The drive window is a child of the settings window but also a local. Declared second, it is
    // destroyed first and leaves its parent, so the parent does not delete it again.
    ui::CMountNetDriveDlg drive(1, windowContext, &settingsWindow);
    drive.show();
    QTest::mouseClick(ui::Find<QWidget>(drive, ui::drive_control::kMapOn), Qt::LeftButton);
    const std::pair<int, const char*> fields[] = {{ui::drive_control::kServer, "nas"},
                                                  {ui::drive_control::kShare, "images"},
                                                  {ui::drive_control::kLocalName, "z"}};
    for (const auto& [id, text] : fields) ui::Find<QLineEdit>(drive, id)->setText(text);

    QTest::mouseClick(ui::Find<QWidget>(drive, ui::drive_control::kTest), Qt::LeftButton);
    // The click has returned while the mount tool still hangs, which shows that the mount runs
    // elsewhere. Test and Save are disabled meanwhile, so a second mount cannot be started over
    // the first.
    EXPECT_TRUE(drive.IsMapping());
    EXPECT_FALSE(ui::Find<QWidget>(drive, ui::drive_control::kTest)->isEnabled());
    EXPECT_FALSE(ui::Find<QWidget>(drive, ui::drive_control::kSave)->isEnabled());
    ASSERT_TRUE(Serve([&drive] { return !drive.IsMapping(); }));
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "The operation completed unsuccessfully.");
    EXPECT_TRUE(fs::exists(bin / "mount.cifs.ran")) << "the stand-in ran and was ended";
    EXPECT_TRUE(ui::Find<QWidget>(drive, ui::drive_control::kSave)->isEnabled());
    // The drive letter was typed as "z" and is held with its colon. The pipeline has the names
    // after Test, before anything is saved.
    EXPECT_EQ(pipeline.DriveNames(1).localName, "z:");

    QTest::mouseClick(ui::Find<QWidget>(drive, ui::drive_control::kSave), Qt::LeftButton);
    // The window closes as accepted although the mount failed. The failure shows in the second box
    // and in the configuration file that is not written.
    ASSERT_TRUE(Serve([&drive] { return drive.result() == QDialog::Accepted; }));
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(box.shown[1].text, "The operation completed unsuccessfully.");
    EXPECT_TRUE(fs::exists(bin / "umount.ran")) << "the save freed the local name first";
    EXPECT_FALSE(fs::exists(configDirectory + "NetDriveConfig.ini")) << "a failed save writes none";
    // Covers opening both windows, Test and Save. Waiting for one tool would take about 1000 ms
    // and waiting for the pipeline thread up to ten seconds, so either would break this limit.
    EXPECT_LE(probe.LatestMs(), 100);
}

TEST_F(MainWindowTest, settings_closed_by_the_window_manager_can_be_opened_again) {
    CSystemConfig settings(&context.Log());
    settings.setConfigPaths(root.dir());
    testing::RecordingSettingsEffects effects;
    // The contexts are held by pointer so that each keeps its address when the vector grows, as
    // the window made from it lives on. They are declared before the main window and so outlive it
    // and the settings windows it owns.
    std::vector<std::unique_ptr<ui::SettingsWindowContext>> contexts;
    // Owned by the main window, as the real ones are.
    std::vector<QPointer<ui::CSettingManageDlg>> opened;
    // Shown without a modal loop so that the test closes it as a window manager would.
    auto window = MakeWindow([&](CTavrinelDlg& main) {
        contexts.push_back(std::make_unique<ui::SettingsWindowContext>(ui::SettingsWindowContext{
            services, settings, effects, root.dir(), mounter, [](int) { return NetDriveNames{}; },
            [](int, const NetDriveNames&) {}, [](QWidget*) { return false; },
            [](const std::string&) { return false; },
            [&main](int parameter, int mark) { main.OnSettingsMessage(parameter, mark); },
            context.Log()}));
        opened.push_back(new ui::CSettingManageDlg(*contexts.back(), &main));
        opened.back()->show();
    });
    window->show();

    // Two ways a window can be closed without its own buttons: QWidget's close(), and a close
    // event sent straight to it. Both have to tell the main window that the settings are closed,
    // or it would refuse to open them again.
    const struct {
        const char* name;
        std::function<void(QWidget&)> close;
    } closes[] = {
        {"close()", [](QWidget& w) { w.close(); }},
        {"a close event",
         [](QWidget& w) {
             QCloseEvent event;
             QCoreApplication::sendEvent(&w, &event);
         }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.name);
        const std::size_t before = opened.size();
        window->Logic().OpenSettings();
        ASSERT_EQ(opened.size(), before + 1);
        EXPECT_TRUE(window->Logic().IsSettingsOpen());
        // While a settings window is open, a second request must not call the function that makes
        // one, so the count stays the same.
        window->Logic().OpenSettings();
        EXPECT_EQ(opened.size(), before + 1) << "one settings window at a time";
        c.close(*opened.back());
        EXPECT_FALSE(opened.back()->isVisible());
        EXPECT_FALSE(window->Logic().IsSettingsOpen());
    }
    window->Logic().OpenSettings();
    // Two windows from the loop and this one make three; the refused requests added none.
    EXPECT_EQ(opened.size(), 3u) << "opened again after each close";
    opened.back()->reject();
}

// QIcon has no comparison of its own, so icons are drawn at one fixed size and their pixels are
// compared.
QImage Drawn(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage();
}

// A queue that stopped moving while the server answers: a notice in the tray, or in the notice
// band on a desktop without one.
TEST_F(MainWindowTest, a_stalled_upload_queue_gives_a_notice) {
    // The file belongs to no study; it is put straight into the incoming uploads, which is enough
    // for the watchdog to see a waiting queue.
    auto file = boost::make_shared<CFileObject>(context.FileIds());
    file->fileInfo.fullPath = root.dir() + "waiting/first.dcm";
    file->status = FileStatus::Waiting;
    const QString expected = QStringLiteral(
                                 "Nothing was uploaded for 10 minutes although the server "
                                 "answers. 1 file(s) wait; the oldest: ") +
                             QString::fromStdString(file->fileInfo.fullPath);
    // Empties the incoming uploads, puts the one file back when asked, and lets the scheduler look
    // at the result. The inner block ends the lock before Invoke, so the pipeline thread's look at
    // the queues does not run while this thread holds the model.
    const auto setWaiting = [&](bool waiting) {
        {
            std::lock_guard<std::recursive_mutex> lock(context.Studies().ModelMutex());
            runtime.Uploads().incoming.clear();
            if (waiting) runtime.Uploads().incoming[file->fileInfo.fullPath] = file;
        }
        // The scheduler's look at the queues, on the pipeline thread.
        runtime.Loop().Invoke([&] { runtime.Scheduler().DrainResultQueue(); });
    };
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        auto window = MakeWindow({}, tray);
        window->show();
        setWaiting(true);
        // Stops one minute short of the stall time, where there must be no notice yet; the later
        // skip of 60000 ms reaches it. After each skip the scheduler has to look again, because
        // moving the clock alone tells the watchdog nothing.
        clock.Skip(UploadQueueWatchdog::kStallMs - 60000);
        setWaiting(true);
        window->ShowStallNotice();
        EXPECT_TRUE(window->StallNoticeText().isEmpty());
        clock.Skip(60000);
        setWaiting(true);
        QTRY_COMPARE(window->StallNoticeText(), expected);  // at the window's next second
        // With a tray the notice band must not show the text; without one it must. The stall text
        // itself is the same in both cases.
        EXPECT_EQ(window->NoticeText() == expected, !tray);
        // The runtime is shared by both rounds, so the second one needs an empty queue here to
        // start a stall of its own.
        setWaiting(false);  // the stall ends with the queue
    }
}

TEST_F(MainWindowTest, window_and_tray_show_the_program_icon) {
    auto window = MakeWindow({}, true);
    const QImage program = Drawn(kit::ProgramIcon(kit::kIconProgram));
    // Two icons that failed to load would compare equal, and so would icons that all draw alike.
    // This check and the next rule that out before the window and the tray are compared.
    ASSERT_FALSE(program.isNull());
    ASSERT_NE(program, Drawn(kit::ProgramIcon(kit::kIconMaximize)));
    EXPECT_EQ(Drawn(window->windowIcon()), program);
    ASSERT_NE(window->Tray(), nullptr);
    EXPECT_EQ(Drawn(window->Tray()->icon()), program);
}

TEST_F(MainWindowTest, help_opens_the_guide_in_the_program_folder_through_the_opener) {
    auto window = MakeWindow();
    // Atomic because the launcher may be called from another thread than the one waiting here. The
    // recorded runs are read only after it is set.
    std::atomic<bool> ran{false};
    launcher.onCall = [&](const std::string&) { ran = true; };
    window->Logic().OnCommand(MainCommand::Help);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 10000));
    ASSERT_EQ(launcher.runs.size(), 1u);
    EXPECT_EQ(launcher.runs[0].program, "xdg-open");
    EXPECT_EQ(launcher.runs[0].arguments,
              std::vector<std::string>{"file://" + root.dir() + "running.md"});
    // The guide is where Help looks for it, in the build's program folder as installed.
    EXPECT_TRUE(fs::exists(std::string(TAVRINEL_BIN_DIR) + "/running.md"));
}

// Starts without a tray and with a probe that says no. The window keeps asking, and makes the icon
// only once the answer changes.
TEST_F(MainWindowTest, a_tray_that_comes_after_the_start_gets_the_icon) {
    bool trayThere = false;
    int asked = 0;
    auto window = MakeWindow({}, false, [&] {
        ++asked;
        return trayThere;
    });
    EXPECT_EQ(window->Tray(), nullptr);
    // Three questions show that the probe is repeated and not just asked once at the start.
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked >= 3; }, 5000));
    EXPECT_EQ(window->Tray(), nullptr);
    trayThere = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Tray() != nullptr; }, 5000));
    EXPECT_TRUE(window->Tray()->isVisible());
    const int askedWhenFound = asked;
    // At one question every 5 ms, 50 ms would bring about ten more if the asking went on.
    QTest::qWait(50);
    EXPECT_EQ(asked, askedWhenFound) << "no more questions once the tray is there";
    // The window now hides into the tray instead of asking to exit.
    window->show();
    window->Logic().OnCommand(MainCommand::HideToTray);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(box.shown.empty());
}

// Maximises and restores twice, once with the button and once by double-clicking the title.
// Resizing at the border is allowed in the normal state and refused while maximised.
TEST_F(MainWindowTest, maximise_and_title_double_click_work_from_the_first_show) {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_FALSE(window->isMaximized());
    EXPECT_TRUE(window->Logic().BorderResizeAllowed()) << "a normal window resizes";

    Button(*window, MainCommand::ToggleMaximised)->click();
    EXPECT_TRUE(window->isMaximized()) << "maximises at once";
    EXPECT_FALSE(window->Logic().BorderResizeAllowed());
    Button(*window, MainCommand::ToggleMaximised)->click();
    EXPECT_FALSE(window->isMaximized());

    // The title band, clear of its label and buttons.
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, QPoint(700, 15));
    EXPECT_TRUE(window->isMaximized()) << "a title double-click maximises";
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, QPoint(700, 15));
    EXPECT_FALSE(window->isMaximized());
    // Same x as before but at y = 60, which is still above the pages starting at 110. Only the
    // title band may react, not all of the upper bands.
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, QPoint(700, 60));
    EXPECT_FALSE(window->isMaximized()) << "below the title band nothing changes";
}

}  // namespace
}  // namespace tavrinel
