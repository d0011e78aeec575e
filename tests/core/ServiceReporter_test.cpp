// The agent's reports to the service manager: the real notifier over a stand-in notification
// socket, the real pipeline loop on a clock the test moves, the real study database.
#include "tavrinel/core/pipeline/ServiceReporter.h"

#include <gtest/gtest.h>

#include <future>

#include "store/StoreFixture.h"
#include "store/StudyBuilder.h"
#include "support/FakeClock.h"
#include "support/NotifyListener.h"
#include "tavrinel/core/pipeline/PipelineLoop.h"
#include "tavrinel/platform/LocalTime.h"
#include "tavrinel/platform/linux/SystemdServiceNotifier.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {
namespace {

using namespace std::chrono_literals;

bool IsStatus(const std::string& message) {
    return message.rfind("STATUS=", 0) == 0;
}

TEST(ServiceStatusText, Says_what_waits_what_failed_and_how_long_ago_the_last_upload_was) {
    std::int64_t uploaded = 0;
    ASSERT_TRUE(FromLocalTimeText("20240101120000", uploaded));
    struct Case {
        int studies, waiting, failed;
        const char* last;
        std::int64_t after;
        const char* text;
    } cases[] = {
        {3, 120, 0, "20240101120000", 4, "3 studies, 120 files waiting, last upload 4 s ago"},
        {1, 1, 2, "20240101120000", 600,
         "1 study, 1 file waiting, 2 failed, last upload 10 min ago"},
        {0, 0, 0, "20240101120000", 3 * 3600, "nothing waiting, last upload 3 h ago"},
        {2, 0, 5, "20240101120000", 5 * 86400,
         "2 studies, 0 files waiting, 5 failed, last upload 5 days ago"},
        {1, 7, 0, "", 0, "1 study, 7 files waiting, no upload recorded yet"},
        {1, 7, 0, "garbled", 0, "1 study, 7 files waiting, no upload recorded yet"},
        // A clock set back does not make the upload lie in the future.
        {0, 0, 0, "20240101120000", -30, "nothing waiting, last upload 0 s ago"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UploadSummary summary;
        summary.studiesWaiting = c.studies;
        summary.filesWaiting = c.waiting;
        summary.filesFailed = c.failed;
        summary.lastUploadTime = c.last;
        EXPECT_EQ(ServiceStatusText(summary, uploaded + c.after), c.text);
    }
    EXPECT_EQ(AgeText(119), "119 s");
    EXPECT_EQ(AgeText(120), "2 min");
    EXPECT_EQ(AgeText(48 * 3600 - 1), "47 h");
}

TEST(SystemdServiceNotifier, Without_a_service_manager_does_nothing) {
    TempDir dir;
    NotifyListener listener(dir.path());
    ASSERT_TRUE(listener.bound());
    struct Case {
        const char* name;
        const char* socket;  // "listener": the stand-in's path
        const char* watchdogUsec;
        bool pidIsOurs;
        std::uint32_t periodMs;
        bool heard;
    } cases[] = {
        {"no NOTIFY_SOCKET", nullptr, "4000000", true, 2000, false},
        {"a watchdog meant for another process", "listener", "4000000", false, 0, true},
        {"no watchdog asked for", "listener", nullptr, true, 0, true},
        {"a watchdog of 4 s: pings every 2 s", "listener", "4000000", true, 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pid = std::to_string(c.pidIsOurs ? ::getpid() : ::getpid() + 1);
        ScopedVariable socket("NOTIFY_SOCKET",
                              c.socket != nullptr ? listener.path().c_str() : nullptr);
        ScopedVariable usec("WATCHDOG_USEC", c.watchdogUsec);
        ScopedVariable owner("WATCHDOG_PID", pid.c_str());
        SystemdServiceNotifier notifier;
        EXPECT_EQ(notifier.WatchdogPeriodMs(), c.periodMs);
        notifier.Ready();
        notifier.Status("two\nlines");
        notifier.Watchdog();
        notifier.Stopping();
        if (c.heard) {
            for (const char* expected :
                 {"READY=1", "STATUS=two lines", "WATCHDOG=1", "STOPPING=1"}) {
                EXPECT_EQ(listener.Next(2s), std::optional<std::string>(expected));
            }
        } else {
            EXPECT_EQ(listener.Next(100ms), std::nullopt);
        }
    }
}

// The watchdog of a service with WatchdogSec=60: pings every 30 s of the pipeline's clock.
class ServiceReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener.bound());
        ASSERT_TRUE(receiver.open(folder.file(DBManagerEx::kFileName)));
        ASSERT_TRUE(database.openStudyDatabase(folder.dir().substr(0, folder.dir().size() - 1)));
        FileIdSequence ids;
        StudyBuilder builder(ids);
        ASSERT_TRUE(database.AddStudyAllInfoEx(builder.Study("1.2.9.1", 3)));
        ASSERT_TRUE(database.AddStudyAllInfoEx(builder.Study("1.2.9.2", 1)));
        ASSERT_TRUE(database.RecordUploadFailure("/data/1.2.9.1/0.dcm", "result = -3, desc = x"));
        ASSERT_TRUE(database.RecordUploadSuccess("/data/1.2.9.2/9.dcm"));
        std::int64_t uploaded = 0;
        ASSERT_TRUE(FromLocalTimeText(now, uploaded));
        clock.SetWall(uploaded + 4);
    }

    // Waits until the loop thread has heard of the clock's move and sent what was due.
    std::optional<std::string> NextPing() {
        return listener.WaitFor("WATCHDOG=1", 5s) ? std::optional<std::string>("WATCHDOG=1")
                                                  : std::nullopt;
    }

    TempDir socketDir;
    NotifyListener listener{socketDir.path()};
    ScopedVariable socket{"NOTIFY_SOCKET", listener.path().c_str()};
    ScopedVariable usec{"WATCHDOG_USEC", "60000000"};
    ScopedVariable owner{"WATCHDOG_PID", nullptr};
    SystemdServiceNotifier notifier;
    LogFolder folder;
    CalendarClock clock;
    DBManagerEx receiver;
    std::string now = "20240101120000";
    DBManager database{folder.log(), clock, receiver, [this] { return now; }};
    PipelineLoop loop{clock};
    ServiceReporter reporter{loop, clock, notifier, [this](UploadSummary& summary) {
                                 return database.SelectUploadSummary(0, summary);
                             }};
};

TEST_F(ServiceReporterTest, Pings_and_reports_from_the_pipeline_thread_until_it_stalls) {
    ASSERT_EQ(notifier.WatchdogPeriodMs(), 30000u);
    loop.Start();
    reporter.Start();
    EXPECT_TRUE(listener.WaitFor("WATCHDOG=1", 5s));
    EXPECT_TRUE(
        listener.WaitFor("STATUS=2 studies, 3 files waiting, 1 failed, last upload 4 s ago", 5s))
        << ::testing::PrintToString(listener.received);

    // Every 30 s of the clock a ping, every 10 s a fresh status.
    for (int period = 0; period < 3; ++period) {
        clock.Advance(30000);
        EXPECT_EQ(NextPing(), "WATCHDOG=1") << period;
    }
    clock.Advance(10000);
    EXPECT_TRUE(listener.WaitFor(IsStatus, 5s));

    // A pipeline thread that hangs: no ping and no status for as long as it hangs.
    std::promise<void> release;
    std::promise<void> stalled;
    loop.Post([&] {
        stalled.set_value();
        release.get_future().wait();
    });
    stalled.get_future().wait();
    while (listener.Next(0ms)) {
    }                       // what was sent before it hung
    clock.Advance(150000);  // five periods, past the manager's limit of 60 s
    EXPECT_EQ(listener.Next(300ms), std::nullopt);

    // Once it goes on, the pings come back: the late one and the loop's one catch-up at
    // once, not a burst of the five missed.
    release.set_value();
    EXPECT_EQ(NextPing(), "WATCHDOG=1");
    int pings = 1;
    while (auto message = listener.Next(300ms)) pings += *message == "WATCHDOG=1" ? 1 : 0;
    EXPECT_EQ(pings, 2);

    // The stop ends both.
    reporter.Stop();
    clock.Advance(60000);
    EXPECT_EQ(listener.Next(300ms), std::nullopt);
    loop.Stop();
}

}  // namespace
}  // namespace tavrinel::testing
