// The main window's user-interface thread under load, offscreen, Release build:
//   mainwindow_bench list [studies=10000] [files=10] [changed=100]
//       the upload list's rebuild after the login (goal under 1 s) and a refresh with `changed`
//       changed studies (goal under 20 ms), each with the table laid out and painted
//   mainwindow_bench stall [files=1000]
//       the longest lateness of a 10 ms probe timer on the user-interface thread while the whole
//       window program (pipeline, upload list refreshes every 3 s) uploads `files` files from a
//       watched folder to the local cloud emulator, beyond what an idle reference thread of the
//       same process was late at the same time (goal under 100 ms)
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "store/StudyBuilder.h"
#include "support/DicomFixture.h"
#include "support/TempDir.h"
#include "support/WindowSandbox.h"
#include "tavrinel/config/IniFile.h"
#include "tavrinel/config/SystemConfig.h"
#include "tavrinel/core/AgentContext.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/ui/QtBackgroundWork.h"
#include "tavrinel/ui/logic/UploadListController.h"
#include "tavrinel/ui/main/CUploadDicomInfoDlg.h"
#include "tavrinel/ui/main/WindowProgram.h"

namespace {

using namespace tavrinel;
namespace fs = std::filesystem;

double MsSince(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Later steps run at once: the settle wait is not what is measured.
class ImmediateDeferrer final : public UiDeferrer {
public:
    void After(std::uint32_t, std::function<void()> step) override { step(); }
};

// The periods a 10 ms tick was overdue, on one clock for every ticking thread.
class Lateness {
public:
    using Clock = std::chrono::steady_clock;
    // A tick due at `due` came at `came`.
    void Record(Clock::time_point due, Clock::time_point came) {
        if (came <= due) return;
        m_worstMs =
            std::max(m_worstMs, std::chrono::duration<double, std::milli>(came - due).count());
        // Short ones are the timers' own jitter: not worth keeping.
        if (came - due > std::chrono::milliseconds(2)) m_periods.push_back({due, came});
    }
    double WorstMs() const { return m_worstMs; }
    // The longest overdue period of this one, less the part of it that `other` was overdue
    // too: what held this thread alone, beyond what the machine did to every thread.
    double WorstBeyondMs(const Lateness& other) const {
        double worst = 0;
        for (const auto& [due, came] : m_periods) {
            Clock::duration shared{};
            for (const auto& [otherDue, otherCame] : other.m_periods) {
                const auto from = std::max(due, otherDue);
                const auto to = std::min(came, otherCame);
                if (to > from) shared += to - from;
            }
            worst = std::max(
                worst, std::chrono::duration<double, std::milli>(came - due - shared).count());
        }
        return worst;
    }

private:
    double m_worstMs = 0;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> m_periods;
};

// A thread doing nothing but 10 ms ticks: late only by what the machine's scheduler does to
// any thread of this process meanwhile, the floor under every lateness measured beside it.
class IdleReference {
public:
    IdleReference()
        : m_thread([this] {
              auto next = Lateness::Clock::now();
              while (m_running.load()) {
                  next += std::chrono::milliseconds(10);
                  std::this_thread::sleep_until(next);
                  const auto came = Lateness::Clock::now();
                  m_lateness.Record(next, came);
                  next = came;
              }
          }) {}
    ~IdleReference() { Stop(); }
    // Stops the ticks; what they met.
    const Lateness& Stop() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
        return m_lateness;
    }

private:
    std::atomic<bool> m_running{true};
    Lateness m_lateness;
    std::thread m_thread;
};

// Involuntary context switches of this process so far: the machine took the processor away.
long Preemptions() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nivcsw;
}

int ListBench(int studyCount, int filesPerStudy, int changed) {
    testing::TempDir dir;
    AppLog log(dir.dir());
    SystemClock clock;
    DBManagerEx receiver;
    DBManager database(log, clock, receiver);
    FileIdSequence ids;
    testing::StudyBuilder builder(ids);
    CStudyObjectContainer studies;
    std::vector<StudyObjectPtr> made;
    for (int i = 0; i < studyCount; ++i) {
        StudyObjectPtr study = builder.Study("1.2.3." + std::to_string(100000 + i), filesPerStudy);
        made.push_back(study);
        studies.InsertLoadedStudy(study->attributes.studyInstanceUid, study);
    }
    IntakeQueues queues;
    const LanguageResources strings =
        *LanguageResources::Parse("[strings]\n183=Waiting\n185=Uploaded\n");
    testing::ScriptedMessageBox box;
    ImmediateDeferrer deferrer;
    UploadListBusy busy;
    ui::QtBackgroundWork background(nullptr);
    UploadListController list({studies, queues.intakeMap, database, strings, box, queues.uiBusy,
                               deferrer, busy, background});
    CUploadDicomInfoDlg window(list, strings);
    window.resize(1012, 507);
    window.show();
    QCoreApplication::processEvents();

    QElapsedTimer rebuild;
    rebuild.start();
    list.Refresh(true);
    window.Table()->viewport()->repaint();
    QCoreApplication::processEvents();
    const double rebuildMs = MsSince(rebuild);

    // Each round changes `changed` studies spread over the list, as uploads finish.
    double worstMs = 0;
    double worstLogicMs = 0;
    double totalMs = 0;
    long worstPreemptions = 0;
    std::vector<double> roundMs;
    const int rounds = 20;
    IdleReference reference;
    for (int round = 0; round < rounds; ++round) {
        {
            std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
            for (int i = 0; i < changed; ++i) {
                CStudyObject& study =
                    *made[static_cast<std::size_t>((i * 97 + round) % studyCount)];
                study.series.begin()->second->begin()->second->status = FileStatus::Uploaded;
                study.refresh = true;
            }
        }
        const long preemptedBefore = Preemptions();
        QElapsedTimer refresh;
        refresh.start();
        list.Refresh(false);
        const double logicMs = MsSince(refresh);
        window.Table()->viewport()->repaint();
        QCoreApplication::processEvents();
        const double ms = MsSince(refresh);
        worstLogicMs = std::max(worstLogicMs, logicMs);
        if (ms > worstMs) {
            worstMs = ms;
            worstPreemptions = Preemptions() - preemptedBefore;
        }
        totalMs += ms;
        roundMs.push_back(ms);
    }
    const double referenceWorstMs = reference.Stop().WorstMs();
    std::sort(roundMs.begin(), roundMs.end());
    std::printf("upload list, %d studies x %d files:\n", studyCount, filesPerStudy);
    std::printf("  rebuild after login          %8.1f ms   (goal under 1000 ms)\n", rebuildMs);
    std::printf(
        "  refresh, %3d changed studies %8.2f ms mean, %.2f ms worst of %d (goal under 20 ms)\n",
        changed, totalMs / rounds, worstMs, rounds);
    std::printf("    of which the rows' own update at worst %.2f ms; second worst round %.2f ms\n",
                worstLogicMs, roundMs[roundMs.size() - 2]);
    std::printf(
        "    the worst round was preempted %ld times; an idle reference thread, same run, "
        "was %.1f ms late at worst\n",
        worstPreemptions, referenceWorstMs);
    return rebuildMs < 1000 && worstMs < 20 ? 0 : 1;
}

int StallBench(int fileCount) {
    testing::WindowSandbox sandbox(*LanguageResources::Parse(""));
    if (!sandbox.CloudStarted()) {
        std::fprintf(stderr, "emulator: %s\n", sandbox.CloudError().c_str());
        return 2;
    }
    AgentContext& context = sandbox.Context();
    sandbox.WatchTheFolder();
    {
        CSystemConfig stored(&context.Log());
        stored.setConfigPaths(context.Paths().configDirectory);
        stored.setUserName("alice");
        stored.setUserNameType(1);
        stored.saveUserPassword("secret1");
        stored.setAutoLogin(true);
        IniFile ini(sandbox.ConfigFile().string());
        ini.WriteString("Login", "isSavePassword", "1");
        // The most workers, so that a thousand files take minutes, not a quarter of an hour.
        ini.WriteString("SysConfig", "maxTaskCount", "16");
    }
    // Written before the start, moved in once the program runs.
    for (int i = 0; i < fileCount; ++i) {
        testing::DicomFixture fixture;
        fixture.studyUid += "." + std::to_string(i / 10);
        fixture.seriesUid = fixture.studyUid + ".1";
        fixture.sopUid = fixture.seriesUid + "." + std::to_string(i);
        fixture.pixelDataBytes = 16384;
        fixture.Write((sandbox.Staging() / ("f" + std::to_string(i) + ".dcm")).string());
    }

    bool ended = false;
    WindowProgram windows(context, sandbox.ProgramServices(false, [&](int) { ended = true; }));
    windows.Start();
    // Wakes the waits below now and then, so that their time limits hold with no other event.
    QTimer wake;
    wake.start(100);
    CTavrinelDlg& main = windows.MainWindow();
    QElapsedTimer waited;
    waited.start();
    while (main.Logic().CurrentStage() != MainWindowLogic::Stage::Running &&
           waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (main.Logic().CurrentStage() != MainWindowLogic::Stage::Running) {
        std::fprintf(stderr, "the program did not start: %s\n",
                     sandbox.box.shown.empty() ? "" : sandbox.box.shown.back().text.c_str());
        return 2;
    }
    main.Logic().OnCommand(1002);

    // The probe: a 10 ms timer whose lateness is how long the thread was held up.
    Lateness probeLateness;
    auto due = Lateness::Clock::now() + std::chrono::milliseconds(10);
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const auto came = Lateness::Clock::now();
        probeLateness.Record(due, came);
        due = came + std::chrono::milliseconds(10);
    });
    probe.start(10);
    IdleReference reference;
    for (const fs::directory_entry& file : fs::directory_iterator(sandbox.Staging())) {
        fs::rename(file.path(), sandbox.Watch() / file.path().filename());
    }
    QElapsedTimer uploading;
    uploading.start();
    while (sandbox.Cloud().Files().size() < static_cast<std::size_t>(fileCount) &&
           uploading.elapsed() < 600000) {
        // Waits for events as the program's own loop does: a spinning loop would take a core.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    const std::size_t arrived = sandbox.Cloud().Files().size();
    const double seconds = static_cast<double>(uploading.elapsed()) / 1000.0;
    probe.stop();
    const Lateness& referenceLateness = reference.Stop();
    const double ownStallMs = probeLateness.WorstBeyondMs(referenceLateness);
    main.Logic().ForceClose();
    while (!ended) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    std::printf("window program uploading %zu of %d files in %.1f s:\n", arrived, fileCount,
                seconds);
    std::printf("  longest stall of the user-interface thread %6.1f ms\n", probeLateness.WorstMs());
    std::printf("  longest lateness of an idle reference thread, same run %6.1f ms\n",
                referenceLateness.WorstMs());
    std::printf(
        "  longest stall of the user-interface thread beyond the reference's lateness at "
        "the same time %6.1f ms   (goal under 100 ms)\n",
        ownStallMs);
    return arrived == static_cast<std::size_t>(fileCount) && ownStallMs < 100 ? 0 : 1;
}

int Arg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "list";
    PrintMachine();
    if (mode == "list")
        return ListBench(Arg(argc, argv, 2, 10000), Arg(argc, argv, 3, 10),
                         Arg(argc, argv, 4, 100));
    if (mode == "stall") return StallBench(Arg(argc, argv, 2, 1000));
    std::fprintf(stderr, "usage: mainwindow_bench list|stall [counts]\n");
    return 2;
}
