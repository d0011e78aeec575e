// The upload list: rows at the top, the study-number map, refresh settling and throttling, the
// periodic intervals, deleting and the retention pass, on a real study database.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "halvane/StrUtility.h"
#include "ordwell/DBManagerEx.h"
#include "store/StoreFixture.h"
#include "store/StudyBuilder.h"
#include "support/FakeClock.h"
#include "support/ManualBackgroundWork.h"
#include "support/ScriptedMessageBox.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/ui/logic/UploadListController.h"
#include "tavrinel/ui/logic/UploadListScheduler.h"
#include "ui/logic/MainWindowFakes.h"

namespace tavrinel {
namespace {

using testing::FakeClock;
using testing::ScriptedMessageBox;
using testing::StudyBuilder;

// Runs the upload list and its scheduler against a real study database in a temporary folder,
// while the clock, the message box, delayed calls and background work are fakes that the test
// steps by hand. A test puts studies into the database and the model, calls the list or the
// scheduler, lets the delayed call run with deferrer.RunPending() and then reads the rows. The
// study container, the intake queues and the busy flags are shared between the tests, the list and
// the scheduler, so a flag set on one side holds back the other. Writes to studies already in the
// container are made under the model mutex.
class UploadListTest : public ::testing::Test {
protected:
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor. The database has to be open before AddStudy records anything.
    UploadListTest() { EXPECT_TRUE(database.openStudyDatabase(folder.dir())); }

    // A study in the new or the loaded studies, recorded in the database.
    StudyObjectPtr AddStudy(const std::string& uid, int files, bool loaded,
                            const std::string& text = "Doe") {
        // The study goes into the database first and into the container second, so a study found
        // in the model is already stored.
        StudyObjectPtr study = builder.Study(uid, files, 1, text);
        EXPECT_TRUE(database.AddStudyAllInfoEx(study));
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        if (loaded) {
            studies.InsertLoadedStudy(uid, study);
        } else {
            studies.InsertNewStudy(uid, study);
        }
        return study;
    }

    // Gives the files of all series the same status, then recomputes the study's own status from
    // them while the lock is still held, so no other thread sees the two disagree.
    void SetAllFiles(const StudyObjectPtr& study, std::int32_t status) {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        for (auto& [uid, files] : study->series) {
            for (auto& [id, file] : *files) file->status = status;
        }
        study->ComputeStatus();
    }

    // Reads from the top row down, so comparing the result checks the order of the rows as well as
    // their texts.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> cells;
        for (std::size_t i = 0; i < list.Rows().Size(); ++i) {
            cells.push_back(list.Rows().At(i).cells[static_cast<std::size_t>(column)]);
        }
        return cells;
    }

    // Queries the database file itself and not the model, so a delete is checked where it must
    // last. The uids are sorted and each ends in a semicolon: "6.2;" means that exactly one study
    // is left, and an empty text that none is.
    std::string StoredStudies() {
        std::string uids;
        for (const auto& row : testing::QueryRows(folder.dir() + "buffer.db",
                                                  "select UID from StudiesInfo "
                                                  "order by UID;")) {
            uids += row + ";";
        }
        return uids;
    }

    // Members are built from top to bottom and destroyed in reverse. The folder comes first so
    // that it outlives the open database, and the list and the scheduler come after the parts they
    // are built from; keep that order when adding a member.
    testing::LogFolder folder;
    FakeClock clock;
    DBManagerEx receiverDatabase;
    DBManager database{folder.log(), clock, receiverDatabase};
    FileIdSequence ids;
    StudyBuilder builder{ids};
    CStudyObjectContainer studies;
    IntakeQueues queues;
    LanguageResources strings = testing::TestStrings();
    // Records whether the intake was held back while a box was open.
    struct ProbingBox final : MessageBox {
        // The probe runs before the scripted answer is given, so it sees the flags as they are
        // while the user would be looking at the box.
        MessageBoxAnswer Show(const std::string& text, const std::string& caption,
                              MessageBoxIcon icon, MessageBoxButtons buttons) override {
            if (onShow) onShow();
            return script.Show(text, caption, icon, buttons);
        }
        void Script(MessageBoxAnswer answer) { script.Script(answer); }
        ScriptedMessageBox script;
        std::vector<ScriptedMessageBox::Shown>& shown = script.shown;
        std::function<void()> onShow;
    } box;
    bool busyDuringBox = false;
    testing::StepDeferrer deferrer;
    testing::ManualBackgroundWork background;
    UploadListBusy busy;
    // The list gets the same uiBusy and busy objects that the tests read and set, which is how a
    // test can watch or fake a running delete.
    UploadListController list{{studies, queues.intakeMap, database, strings, box, queues.uiBusy,
                               deferrer, busy, background}};
    std::vector<int> cleanedDays;
    bool cleanResult = true;
    // Cleaning is replaced by a function that notes the days asked for and returns cleanResult. No
    // stored study is removed by a retention pass here, and a test can make the cleaning report
    // failure.
    UploadListScheduler scheduler{{clock, list, busy, [this] { return database.isPruning(); },
                                   deferrer, background,
                                   [this](int days) {
                                       cleanedDays.push_back(days);
                                       return cleanResult;
                                   }}};
};

TEST_F(UploadListTest, rebuild_lists_stored_studies_newest_at_top_with_progress) {
    AddStudy("1.1", 3, true, "Alpha");
    StudyObjectPtr second = AddStudy("1.2", 4, true, "Beta");
    {
        // ComputeStatus is not called here, so the rebuild has to reach "Uploading 1/4" from the
        // status of the one file.
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        auto file = second->series.begin()->second->begin()->second;
        file->status = FileStatus::Uploaded;
    }
    ASSERT_TRUE(list.Refresh(true));
    EXPECT_EQ(Column(UploadColumn::PatientName),
              (std::vector<std::string>{"Beta^name", "Alpha^name"}));
    EXPECT_EQ(Column(UploadColumn::FileCount), (std::vector<std::string>{"4", "3"}));
    EXPECT_EQ(list.Rows().At(0).StatusCell(), "Uploading 1/4");
    EXPECT_EQ(list.Rows().At(1).StatusCell(), "Waiting 0/3");
    EXPECT_EQ(list.Rows().At(0).cells[UploadColumn::PathList],
              "/data/1.2/0.dcm;/data/1.2/1.dcm;/data/1.2/2.dcm;/data/1.2/3.dcm;");
    EXPECT_EQ(list.Rows().At(0).studyNumber, second->studyNumber);
    EXPECT_EQ(list.Rows().IndexOf(second->studyNumber), 0);
    EXPECT_FALSE(deferrer.HasPending()) << "no new studies: nothing to settle";
}

// New studies pass two gates before they get rows: the intake map must be empty, and their number
// must be the same before and after a wait of 1000 ms. Here the first wait starts with one study
// and ends with two, so nothing moves; the next starts and ends with two, and both become loaded
// studies.
TEST_F(UploadListTest, new_studies_wait_for_the_intake_and_for_their_number_to_settle) {
    AddStudy("2.1", 2, false);
    queues.intakeMap.Add("/in/progress.dcm", 222);
    list.Refresh(false);
    EXPECT_EQ(list.Rows().Size(), 0u) << "paths still in the intake map";
    EXPECT_FALSE(deferrer.HasPending());

    queues.intakeMap.Clear();
    list.Refresh(false);
    EXPECT_EQ(deferrer.waits, std::vector<std::uint32_t>{1000});
    EXPECT_FALSE(list.Refresh(false)) << "a second refresh while the first settles";
    AddStudy("2.2", 1, false);  // arrives during the wait
    deferrer.RunPending();
    EXPECT_EQ(list.Rows().Size(), 0u) << "the number changed: next refresh tries again";

    list.Refresh(false);
    deferrer.RunPending();
    EXPECT_EQ(list.Rows().Size(), 2u);
    std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
    EXPECT_TRUE(studies.NewStudies().empty());
    EXPECT_EQ(studies.LoadedStudies().size(), 2u);
}

// The mutex is recursive, so the test thread could lock it again itself without waiting. A second
// thread has to hold it for the refresh to find it taken.
TEST_F(UploadListTest, a_model_held_by_another_thread_delays_the_refresh_instead_of_blocking) {
    AddStudy("2.5", 2, true);
    std::mutex handOver;
    std::condition_variable changed;
    bool held = false;
    bool release = false;
    // The wait on the condition gives up handOver while it sleeps, but the model stays locked
    // until the thread ends.
    std::thread intake([&] {
        std::lock_guard<std::recursive_mutex> model(studies.ModelMutex());
        std::unique_lock<std::mutex> lock(handOver);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    });
    {
        // Without this wait the refresh could come before the other thread has the model and
        // succeed at once.
        std::unique_lock<std::mutex> lock(handOver);
        changed.wait(lock, [&] { return held; });
    }
    bool finished = false;
    // True means that the refresh was accepted, not that it is done: the callback and the row come
    // with the later attempt, tried again after 50 ms.
    EXPECT_TRUE(list.Refresh(true, [&] { finished = true; }));
    EXPECT_FALSE(finished);
    EXPECT_EQ(list.Rows().Size(), 0u);
    EXPECT_EQ(deferrer.waits, std::vector<std::uint32_t>{50});
    deferrer.RunPending();
    EXPECT_EQ(deferrer.waits.size(), 2u) << "still held: tries again";
    {
        std::lock_guard<std::mutex> lock(handOver);
        release = true;
        changed.notify_all();
    }
    // Joining first makes sure that the model is free, so the next attempt must succeed.
    intake.join();
    deferrer.RunPending();
    EXPECT_TRUE(finished);
    EXPECT_EQ(list.Rows().Size(), 1u);
    EXPECT_FALSE(list.IsRefreshing());
}

// After one rebuild, UpdateRows brings the changed rows up to date in place. The test raises
// refresh on one study and statusChanged on the other, and both flags must be cleared afterwards,
// or the rows would be rewritten again on the next call.
TEST_F(UploadListTest, changed_studies_rewrite_their_rows_and_failures_stand_out) {
    StudyObjectPtr first = AddStudy("3.1", 2, true);
    StudyObjectPtr second = AddStudy("3.2", 2, true);
    list.Refresh(true);
    SetAllFiles(first, FileStatus::Uploaded);
    SetAllFiles(second, FileStatus::Failed);
    {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        first->refresh = true;
        first->uploadTime = "20240102030405";
        second->statusChanged = true;
    }
    list.UpdateRows();
    // Rows are looked up by study number, so the checks do not depend on which study is on top.
    const UploadListRow& firstRow =
        list.Rows().At(static_cast<std::size_t>(list.Rows().IndexOf(first->studyNumber)));
    const UploadListRow& secondRow =
        list.Rows().At(static_cast<std::size_t>(list.Rows().IndexOf(second->studyNumber)));
    EXPECT_EQ(firstRow.StatusCell(), "Uploaded 2/2");
    EXPECT_EQ(firstRow.cells[UploadColumn::UploadTime], "20240102030405");
    EXPECT_FALSE(firstRow.hasFailedFiles);
    // The first number counts uploaded files, not finished ones, so two failed files give 0/2.
    EXPECT_EQ(secondRow.StatusCell(), "Failed 0/2");
    EXPECT_TRUE(secondRow.hasFailedFiles);
    EXPECT_FALSE(first->refresh);
    EXPECT_FALSE(second->statusChanged);
}

TEST_F(UploadListTest, utf8_texts_are_converted_for_the_lower_case_charset_too) {
    // The character set name is matched whatever its case. An empty one counts as UTF-8 only in a
    // rebuild, and another named set is left alone even then.
    struct Case {
        const char* charset;
        bool rebuild;
        bool converted;
    } cases[] = {
        {"ISO_IR 192", false, true}, {"iso_ir 192", false, true}, {"", true, true},
        {"", false, false},          {"ISO_IR 100", true, false},
    };
    // "张三" in UTF-8; the test locale keeps the in-memory code page at UTF-8 unless GBK is set.
    CStrUtility::SetAnsiCharset("GBK");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.charset) + (c.rebuild ? " rebuild" : ""));
        CStudyObject study;
        study.attributes.patientName = "\xe5\xbc\xa0\xe4\xb8\x89";
        study.attributes.specificCharacterSet = c.charset;
        study.attributes.studyInstanceUid = "4." + std::to_string(++n);
        // A new row goes to the top, so row 0 is the one of this case.
        list.AddRow(study, c.rebuild);
        const std::string shown = list.Rows().At(0).cells[UploadColumn::PatientName];
        // Converted, the two characters take four GBK bytes; left alone, they keep their six UTF-8
        // bytes and the comparison is false.
        EXPECT_EQ(shown == "\xd5\xc5\xc8\xfd", c.converted) << shown;
    }
    // The charset is set through a static call and outlives the test, so it is put back for the
    // tests that follow.
    CStrUtility::SetAnsiCharset("");
}

// A refresh runs only when more than 3000 ms have passed since the last one: at 3000 it is held
// back, at 3001 it runs. LastRefreshMs moves with refreshes that run, while LastAttemptMs also
// moves when a delete holds one back.
TEST_F(UploadListTest, refresh_requests_are_throttled_and_held_back_while_busy) {
    AddStudy("5.1", 1, true);
    scheduler.RequestRefresh(true, true);
    EXPECT_EQ(list.Rows().Size(), 1u) << "the first refresh after login always runs";
    const std::uint64_t first = scheduler.LastRefreshMs();

    AddStudy("5.2", 1, false);
    clock.Advance(3000);
    scheduler.RequestRefresh(false, true);
    EXPECT_EQ(scheduler.LastRefreshMs(), first) << "3000 ms after the last refresh: held back";
    clock.Advance(1);
    scheduler.RequestRefresh(false, true);
    EXPECT_EQ(scheduler.LastRefreshMs(), first + 3001);
    // The second study is a new one, so its row comes only after the settling wait.
    deferrer.RunPending();
    EXPECT_EQ(list.Rows().Size(), 2u);

    busy.deleting = true;
    clock.Advance(10000);
    scheduler.RequestRefresh(false, false);
    EXPECT_EQ(scheduler.LastRefreshMs(), first + 3001) << "a delete runs";
    EXPECT_EQ(scheduler.LastAttemptMs(), clock.NowMs()) << "the attempt still counts";
}

// Codes 1 to 5 shorten the interval, and other codes fall back to 60000 ms. The interval counts
// from the last attempt and is reached at its exact value: with code 5 nothing happens after 2999
// ms and an attempt is made at 3000.
TEST_F(UploadListTest, periodic_check_follows_the_refresh_code) {
    struct Case {
        int code;
        std::uint32_t interval;
    } cases[] = {{1, 30000}, {2, 20000}, {3, 10000}, {4, 5000}, {5, 3000}, {0, 60000}, {9, 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(UploadListScheduler::RefreshIntervalMs(c.code), c.interval);
        scheduler.RequestRefresh(false, false);
        const std::uint64_t attempt = scheduler.LastAttemptMs();
        clock.Advance(c.interval - 1);
        scheduler.PeriodicCheck(c.code);
        EXPECT_EQ(scheduler.LastAttemptMs(), attempt);
        clock.Advance(1);
        scheduler.PeriodicCheck(c.code);
        EXPECT_EQ(scheduler.LastAttemptMs(), attempt + c.interval);
    }
}

// With a mixed selection the finished study leaves the rows, the database and the model together,
// and the one with 1 of 2 files uploaded stays in the list and the database.
TEST_F(UploadListTest, delete_removes_only_completely_uploaded_studies) {
    StudyObjectPtr done = AddStudy("6.1", 2, true);
    StudyObjectPtr partly = AddStudy("6.2", 2, true);
    list.Refresh(true);
    SetAllFiles(done, FileStatus::Uploaded);
    {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        partly->series.begin()->second->begin()->second->status = FileStatus::Uploaded;
        partly->ComputeStatus();
    }
    // The answer has to be scripted before the delete, because the box opens inside that call.
    box.Script(MessageBoxAnswer::Ok);
    box.onShow = [this] { busyDuringBox = queues.uiBusy.load() && busy.deleting; };
    list.DeleteSelected({partly->studyNumber, done->studyNumber});
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_TRUE(busyDuringBox) << "the intake is held back while the box is open";
    EXPECT_EQ(box.shown[0].text, "Delete the selected uploaded studies?");
    EXPECT_EQ(box.shown[0].buttons, MessageBoxButtons::OkCancel);
    EXPECT_EQ(list.Rows().Size(), 1u);
    EXPECT_EQ(list.Rows().At(0).studyNumber, partly->studyNumber);
    EXPECT_EQ(StoredStudies(), "6.2;");
    EXPECT_FALSE(queues.uiBusy.load());
    EXPECT_FALSE(busy.deleting);
    std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
    EXPECT_FALSE(studies.FindStudy("6.1").Found());
}

// The removal runs as background work; the rows go, and the page hears of the end, only when it
// comes back. A second delete meanwhile is ignored.
TEST_F(UploadListTest, delete_removes_rows_when_the_background_work_comes_back) {
    StudyObjectPtr done = AddStudy("8.1", 2, true);
    list.Refresh(true);
    SetAllFiles(done, FileStatus::Uploaded);
    // The work still runs at once, but its completion is kept until Deliver. That splits the
    // delete in two: the stored study and uiBusy go first, the row, the deleting state and the
    // callback after.
    background.holdCompletions = true;
    int finished = 0;
    box.Script(MessageBoxAnswer::Ok);
    list.DeleteSelected({done->studyNumber}, [&finished] { ++finished; });
    EXPECT_EQ(StoredStudies(), "") << "the work ran";
    EXPECT_FALSE(queues.uiBusy.load()) << "the intake goes on once the work is done";
    EXPECT_EQ(list.Rows().Size(), 1u);
    EXPECT_TRUE(list.IsDeleting());
    // The ignored call drops its callback too, which is why finished ends at 1 and not at 2.
    list.DeleteSelected({done->studyNumber}, [&finished] { ++finished; });
    EXPECT_EQ(box.shown.size(), 1u) << "no second question while the first delete runs";

    ASSERT_TRUE(background.Deliver());
    EXPECT_EQ(list.Rows().Size(), 0u);
    EXPECT_FALSE(list.IsDeleting());
    EXPECT_EQ(finished, 1);
}

TEST_F(UploadListTest, delete_asks_first_and_warns_without_a_selection) {
    StudyObjectPtr done = AddStudy("7.1", 1, true);
    list.Refresh(true);
    SetAllFiles(done, FileStatus::Uploaded);

    list.DeleteSelected({});
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(box.shown[0].text, "Select a study first");
    EXPECT_EQ(box.shown[0].icon, MessageBoxIcon::Warning);

    // This is the second box of the test, so the count of 2 further down means that no third one
    // opened.
    box.Script(MessageBoxAnswer::Cancel);
    list.DeleteSelected({done->studyNumber});
    EXPECT_EQ(list.Rows().Size(), 1u) << "cancelled";

    busy.retaining = true;
    list.DeleteSelected({done->studyNumber});
    EXPECT_EQ(box.shown.size(), 2u) << "ignored while the retention pass runs";
    EXPECT_FALSE(list.RemoveStudy(12345)) << "no study has that number";
}

// Codes 0, 5 and -1 stand for no cleaning and make the pass return false; code 2 cleans after 3
// days and code 4 after 30.
TEST_F(UploadListTest, retention_pass_never_cleans_with_keep_for_ever) {
    for (int code : {0, 5, -1}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(scheduler.RunRetentionPass(code));
    }
    EXPECT_TRUE(cleanedDays.empty());

    ASSERT_TRUE(scheduler.RunRetentionPass(2));
    EXPECT_EQ(cleanedDays, std::vector<int>{3});
    EXPECT_TRUE(busy.retaining) << "until the refresh 500 ms later";
    EXPECT_EQ(deferrer.waits, std::vector<std::uint32_t>{500});
    const std::uint64_t attempts = scheduler.LastAttemptMs();
    clock.Advance(500);
    deferrer.RunPending();
    EXPECT_FALSE(busy.retaining);
    EXPECT_EQ(scheduler.LastAttemptMs(), attempts + 500);

    // The pass still returns true because it ran, but with nothing cleaned the retaining flag is
    // dropped at once instead of staying up for the delayed refresh.
    cleanResult = false;
    EXPECT_TRUE(scheduler.RunRetentionPass(4));
    EXPECT_EQ(cleanedDays, (std::vector<int>{3, 30}));
    EXPECT_FALSE(busy.retaining);
    EXPECT_FALSE(deferrer.HasPending()) << "nothing cleaned: no refresh";

    // A running delete shuts out the retention pass, just as the retaining flag makes the list
    // ignore a delete.
    busy.deleting = true;
    EXPECT_FALSE(scheduler.RunRetentionPass(1));
}

}  // namespace
}  // namespace tavrinel
