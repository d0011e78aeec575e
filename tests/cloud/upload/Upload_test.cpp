#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloud/CloudTestSupport.h"
#include "support/FakeClock.h"
#include "support/FileBytes.h"
#include "support/LogReader.h"
#include "support/Md5Hex.h"
#include "support/SqliteQuery.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/upload/UploadDicomFileThread.h"
#include "tavrinel/cloud/upload/UploadMessages.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {
namespace {

// A logged-in session against the emulator and files written straight into place.
class UploadTest : public ::testing::Test, public CloudFixtureBase {
protected:
    // The worker tests and the scheduler tests both start from this login. Its file server base
    // and cookie land in `session`, from which the workers take them.
    UploadTest() {
        std::filesystem::create_directories(dir.path() / "files");
        const LoginResult login = Login(*context, LoginUrl(), "alice", "secret", 1, 0, session);
        // gtest's fatal assertions return from the function and so cannot be used in a
        // constructor. After a failed login the test is marked failed, but its body still runs.
        EXPECT_EQ(login.failure, LoginFailure::None);
    }

    // A file object as the intake makes it: path, size and block layout, three uids.
    FileObjectPtr MakeFile(const std::string& name, std::size_t size, char fill = 'x') {
        const std::string path = dir.dir() + "files/" + name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement.
        // Whatever opens the path afterwards finds all `size` bytes.
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
        auto file = boost::make_shared<CFileObject>(ids);
        SplitFilePath(path, file->fileInfo);
        const BlockLayout layout = ComputeBlockLayout(static_cast<std::int64_t>(size));
        // The recorded size is 32 bits wide, so `size` has to stay below 2 GiB. Size and block
        // layout are fixed here: a test that changes the file on disk later creates a mismatch
        // with this record on purpose.
        file->fileInfo.fileSize = static_cast<std::int32_t>(size);
        file->fileInfo.blockSize = layout.blockSize;
        file->fileInfo.blockCount = layout.blockCount;
        file->attributes.studyInstanceUid = "1.2.3";
        file->attributes.seriesInstanceUid = "1.2.3.1";
        // Study and series uid are the same for all files of the fixture, so they belong to one
        // study. The file id tells the instances apart.
        file->attributes.sopInstanceUid = "1.2.3.1." + std::to_string(file->fileId);
        file->status = FileStatus::Waiting;
        return file;
    }

    // Runs one worker to its end; returns the messages it posted.
    std::vector<boost::shared_ptr<Cmessagebase>> RunWorker(const FileObjectPtr& file,
                                                           bool cancelFirst = false,
                                                           const std::string& base = "") {
        // An empty `base` stands for the session's own file server; a test passes another one to
        // send the worker to a server that does not answer properly.
        UploadDicomFileThread worker(file, results, *context, openLock,
                                     base.empty() ? session.fileServerBase : base,
                                     session.sessionCookie);
        // Asked for before Start, so the request is already there at the worker's first check and
        // the outcome does not depend on thread timing.
        if (cancelFirst) worker.RequestCancel();
        EXPECT_EQ(worker.Start(), CRunThread::THREAD_START_SUC);
        // The queue is emptied right after this with no further waiting, so the tests rely on Stop
        // returning only when the run is over and its last message is posted. Stop does not
        // cancel: without RequestCancel the callers expect a complete upload.
        worker.Stop();
        std::vector<boost::shared_ptr<Cmessagebase>> messages;
        boost::shared_ptr<Cmessagebase> message;
        while (results.Shift(&message) == 0) messages.push_back(message);
        // The order is that of posting, which the tests use: progress first, the final result at
        // the back.
        return messages;
    }

    // A count rather than a yes or no, so that a file stored twice shows up as 2 and fails the
    // comparisons with 1.
    int StoredCount(const std::string& fileName) const {
        int count = 0;
        for (const auto& file : sim->Files()) count += file.fileName == fileName ? 1 : 0;
        return count;
    }

    // Needs a non-empty list, as back() on an empty vector is undefined; callers assert the size
    // first. If the last message is not a result, the reference cast throws std::bad_cast and the
    // test fails there.
    static const CResultMessage& Final(const std::vector<boost::shared_ptr<Cmessagebase>>& all) {
        return dynamic_cast<const CResultMessage&>(*all.back());
    }

    FileIdSequence ids;
    SessionValues session;
    // Workers post here from their own threads, and either the test or the scheduler takes the
    // messages out. A message shifted out by a test is gone for the scheduler unless the test
    // pushes it back.
    Csafemsgqueue results;
    FileOpenLock openLock;
};

TEST_F(UploadTest, OneBlockFileIsMappedSentAndStoredByteForByte) {
    const FileObjectPtr file = MakeFile("one.dcm", 5000, 'q');
    ASSERT_EQ(file->fileInfo.blockCount, 1);
    const auto messages = RunWorker(file);
    // One progress message for the single block, then the final result.
    ASSERT_EQ(messages.size(), 2u);
    const auto& progress = dynamic_cast<const UploadProgressMsg&>(*messages[0]);
    EXPECT_EQ(progress.msgId, 8101);
    EXPECT_EQ(progress.blockCount, 1);
    EXPECT_EQ(progress.blocksDone, 1);
    EXPECT_EQ(Final(messages).msgId, 8102);
    EXPECT_EQ(Final(messages).result, 1);
    EXPECT_EQ(Final(messages).text, "upload file ok!");
    EXPECT_EQ(Final(messages).fileObject, file);

    const auto blocks = sim->Requests("fileUpload");
    ASSERT_EQ(blocks.size(), 1u);
    // The request body is 6 bytes longer than the 5000 byte file. The file holds nothing but 'q',
    // so the 1 and the 0 at offsets 4 and 5 cannot be file content; they belong to what precedes
    // it.
    EXPECT_EQ(blocks[0].bodySize, 5006u);
    EXPECT_EQ(static_cast<unsigned char>(blocks[0].body[4]), 1);
    EXPECT_EQ(static_cast<unsigned char>(blocks[0].body[5]), 0);
    ASSERT_EQ(sim->Files().size(), 1u);
    EXPECT_EQ(sim->Files()[0].size, 5000u);
    EXPECT_EQ(sim->Files()[0].fileName, "one.dcm");
    EXPECT_EQ(sim->Files()[0].sopUID, file->attributes.sopInstanceUid);
}

// The size is 3145728 + 17 = 3145745 bytes. It is odd, so with a block size that is a power of two
// the last block is a partial one, which a wrong length calculation would get wrong.
TEST_F(UploadTest, ManyBlocksArriveInOrderWithProgressForEach) {
    const FileObjectPtr file = MakeFile("big.dcm", 3 * 1024 * 1024 + 17);
    const auto messages = RunWorker(file);
    const int count = file->fileInfo.blockCount;
    // The block count comes from the layout and not from a number written here. This guard keeps
    // the test from passing on a single block should the layout change.
    ASSERT_GT(count, 1);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(count) + 1);
    for (int i = 0; i < count; ++i) {
        // Message i has to report i + 1 blocks, so a lost, doubled or swapped progress message
        // fails at its own position.
        EXPECT_EQ(dynamic_cast<const UploadProgressMsg&>(*messages[i]).blocksDone, i + 1);
    }
    EXPECT_EQ(Final(messages).result, 1);
    ASSERT_EQ(sim->Files().size(), 1u);
    EXPECT_EQ(sim->Files()[0].size, static_cast<std::uint64_t>(file->fileInfo.fileSize));
}

// One row of the failure table. `arrange` runs after the file was made and before its worker
// starts, and spoils either the file on disk or the emulator's answer; `text` is compared in full
// with the final message.
struct FailureCase {
    const char* name;
    std::function<void(UploadTest&, FileObjectPtr&)> arrange;
    std::string text;
};

// The table follows a worker's path: checks on the local file, then the name mapping, then the
// blocks. Server refusals hand on the server's own message, while a bad status or an unreadable
// body gives a text that names the step, so the two steps can be told apart.
TEST_F(UploadTest, EveryFailingStepEndsInOneResultWithItsText) {
    const std::string colon = "\xEF\xBC\x9A";  // the full-width colon
    cloudsim::Fault status500;
    status500.httpStatus = 500;
    cloudsim::Fault refused;
    refused.refuse = true;
    refused.refuseMessage = "quota exceeded";
    cloudsim::Fault garbled;
    garbled.replaceBody = true;
    garbled.body = "<html>";
    const std::vector<FailureCase> cases = {
        {"missing",
         [](UploadTest&, FileObjectPtr& f) { std::filesystem::remove(f->fileInfo.fullPath); },
         "open file fail!"},
        // A path replaced after intake by a FIFO without a writer must not hang the worker.
        {"fifo",
         [](UploadTest&, FileObjectPtr& f) {
             std::filesystem::remove(f->fileInfo.fullPath);
             // A failing assertion returns from this lambda only. The loop then goes on with the
             // path missing, and the test is still marked failed.
             ASSERT_EQ(::mkfifo(f->fileInfo.fullPath.c_str(), 0600), 0);
         },
         "open file fail!"},
        {"folder",
         [](UploadTest&, FileObjectPtr& f) {
             std::filesystem::remove(f->fileInfo.fullPath);
             std::filesystem::create_directory(f->fileInfo.fullPath);
         },
         "open file fail!"},
        {"empty",
         [](UploadTest&, FileObjectPtr& f) {
             // The file object still says 3000 bytes, so this file is both empty and changed. The
             // expected text shows that emptiness is reported before the size comparison.
             std::ofstream(f->fileInfo.fullPath, std::ios::trunc).close();
         },
         "empty file!"},
        {"grown",
         [](UploadTest&, FileObjectPtr& f) {
             // Four bytes more: 3004 on disk against the 3000 recorded at intake.
             std::ofstream(f->fileInfo.fullPath, std::ios::app) << "more";
         },
         "file was changed!"},
        {"too large",
         [](UploadTest&, FileObjectPtr& f) {
             // 500 * 1024 * 1024 is 524288000, so this is one byte above the limit. The recorded
             // size is raised with it, otherwise the worker could report a changed file instead of
             // one that is too large.
             std::filesystem::resize_file(f->fileInfo.fullPath, 524288001);
             f->fileInfo.fileSize = 524288001;
         },
         "file is too large,must <= 500M!"},
        {"map status",
         [&](UploadTest& t, FileObjectPtr&) { t.sim->SetFault("fileNameMap", status500); },
         "mappingFileName http response fail" + colon + "500"},
        {"map refused",
         [&](UploadTest& t, FileObjectPtr&) { t.sim->SetFault("fileNameMap", refused); },
         "quota exceeded"},
        {"map garbled",
         [&](UploadTest& t, FileObjectPtr&) { t.sim->SetFault("fileNameMap", garbled); },
         "parse json string in mappingFileName fail!"},
        {"block status",
         [&](UploadTest& t, FileObjectPtr&) { t.sim->SetFault("fileUpload", status500); },
         "uploadFile http response fail" + colon + "500"},
        {"block refused",
         [&](UploadTest& t, FileObjectPtr&) { t.sim->SetFault("fileUpload", refused); },
         "quota exceeded"},
        {"block garbled",
         [&](UploadTest& t, FileObjectPtr&) { t.sim->SetFault("fileUpload", garbled); },
         "parse json string in uploadFile fail!"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults stay set until they are cleared, so without this a fault of the case before would
        // also hit the current one.
        sim->ClearFaults();
        FileObjectPtr file = MakeFile(std::string(c.name) + ".dcm", 3000);
        // Done after MakeFile, so that the recorded size and layout describe the file as it was
        // before the damage.
        c.arrange(*this, file);
        const auto messages = RunWorker(file);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(Final(messages).msgId, 8102);
        EXPECT_EQ(Final(messages).result, -1);
        EXPECT_EQ(Final(messages).text, c.text);
        // Whatever comes before the final result has to be a progress message, which rules out a
        // second result for the same file. Cases that fail before a block is done have no such
        // messages, and the loop body does not run.
        for (std::size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i]->msgId, 8101);
    }
}

TEST_F(UploadTest, AStopAskedForWhileTheLastBlockIsStoredEndsAsAnUpload) {
    cloudsim::Fault slow;
    // The delay holds the answer to the block back for 300 ms and so opens a window for the cancel
    // below. The 1000 byte file goes up in a single block, so nothing is left to send after it.
    slow.delayMs = 300;
    sim->SetFault("fileUpload", slow);
    const FileObjectPtr file = MakeFile("last.dcm", 1000);
    UploadDicomFileThread worker(file, results, *context, openLock, session.fileServerBase,
                                 session.sessionCookie);
    ASSERT_EQ(worker.Start(), CRunThread::THREAD_START_SUC);
    // Relies on the emulator listing the request when it comes in, before the delay is over.
    // Cancelling earlier would hit the worker before its block and test another path.
    ASSERT_TRUE(WaitFor([&] { return !sim->Requests("fileUpload").empty(); }));
    worker.RequestCancel();  // the server is storing the only block
    worker.Stop();
    boost::shared_ptr<Cmessagebase> message, last;
    while (results.Shift(&message) == 0) last = message;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->msgId, kUploadResultMsgId);
    // With no block left, the delivery wins over the cancel: the result is 1, no cancelUpload is
    // sent and the file stays stored. Reporting a cancel here would send a stored file a second
    // time later.
    EXPECT_EQ(dynamic_cast<const CResultMessage&>(*last).result, 1);
    EXPECT_TRUE(sim->Requests("cancelUpload").empty());
    EXPECT_EQ(StoredCount("last.dcm"), 1);
}

TEST_F(UploadTest, UnreachableServerGivesTheLocalErrorCode) {
    // This server resets the connection after 0 bytes, so the failure arises in the transport and
    // there is no HTTP status to report.
    RawServer closed(RawServer::Mode::ResetAfterBytes, 0);
    const auto messages = RunWorker(MakeFile("a.dcm", 100), false, closed.Url("/fs"));
    ASSERT_EQ(messages.size(), 1u);
    // rfind with position 0 looks at the start of the text only, so this is a prefix test. The
    // prefix ends in the minus sign of the local error code; the code itself is left open because
    // it depends on how the connection broke.
    EXPECT_EQ(Final(messages).text.rfind("mappingFileName http local error\xEF\xBC\x9A-", 0), 0u)
        << Final(messages).text;
}

// The counterpart of the stop during the last block. Before the mapping the server knows nothing
// of the file, so there is nothing to take back; after it, with blocks still to go, exactly one
// cancelUpload follows and no file remains.
TEST_F(UploadTest, CancelBeforeTheMappingSendsNothingAndAfterItTellsTheServer) {
    const auto early = RunWorker(MakeFile("early.dcm", 100), true);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(Final(early).msgId, 8103);
    EXPECT_EQ(Final(early).result, 1);
    EXPECT_EQ(Final(early).text, "cancel the uploads success.");
    EXPECT_TRUE(sim->Requests("fileNameMap").empty());
    EXPECT_TRUE(sim->Requests("cancelUpload").empty());

    // Slow blocks: the cancel arrives while the first block is on its way.
    cloudsim::Fault slow;
    slow.delayMs = 300;
    sim->SetFault("fileUpload", slow);
    // 3 MiB make several blocks, so some are still unsent when the cancel lands during the first.
    // A file of one block would end as an upload here.
    const FileObjectPtr file = MakeFile("late.dcm", 3 * 1024 * 1024);
    UploadDicomFileThread worker(file, results, *context, openLock, session.fileServerBase,
                                 session.sessionCookie);
    ASSERT_EQ(worker.Start(), CRunThread::THREAD_START_SUC);
    // From the first block request on, the name mapping has been done, so the worker has something
    // to cancel at the server.
    ASSERT_TRUE(WaitFor([&] { return !sim->Requests("fileUpload").empty(); }));
    worker.RequestCancel();
    worker.Stop();
    boost::shared_ptr<Cmessagebase> message, last;
    while (results.Shift(&message) == 0) last = message;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->msgId, 8103);
    EXPECT_EQ(sim->Requests("cancelUpload").size(), 1u);
    EXPECT_TRUE(sim->Files().empty());
}

// The scheduler with its queues, a study database and a fake clock for its settle wait.
class SchedulerTest : public UploadTest {
protected:
    SchedulerTest() {
        receiver.open(dir.dir() + DBManagerEx::kFileName);
        database.openStudyDatabase(dir.dir() + "files");
        settings.maxTaskCount = 5;
    }

    // Timer 6 until the condition holds (at most `ticks` ticks); tracks the largest table.
    // The fake time moves on by `tickMs` before each tick.
    bool Tick(const std::function<bool()>& done, int ticks = 400) {
        // One round is one timer tick: time moves, uploads are scheduled, the table is measured,
        // results are drained, and then the condition is asked. The clock is fake but the
        // transfers are real, so the 10 ms of real sleep give the workers time to get on. A test
        // that passes a condition which is always false uses this just to let rounds go by.
        for (int i = 0; i < ticks; ++i) {
            clock.Advance(tickMs);
            scheduler.ScheduleUploads();
            // Measured between scheduling and draining, when new workers were just added and
            // finished ones may still be listed. After the drain a brief excess could go unseen.
            peak = std::max(peak, scheduler.WorkerCount());
            scheduler.DrainResultQueue();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Asked once more, as a worker may have met the condition during the last sleep. No drain
        // comes before it, so a result still in the queue does not count.
        return done();
    }

    void Offer(const FileObjectPtr& file) {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        // The key is the full path, so offering the same path again replaces the entry and does
        // not add a second one.
        queues.incoming[file->fileInfo.fullPath] = file;
    }
    // Files <name>1.dcm to <name><count>.dcm of 100 bytes, offered in that order.
    std::vector<FileObjectPtr> OfferNumbered(const std::string& name, int count) {
        std::vector<FileObjectPtr> files;
        for (int i = 1; i <= count; ++i) {
            files.push_back(MakeFile(name + std::to_string(i) + ".dcm", 100));
            Offer(files.back());
        }
        return files;
    }
    std::size_t Active() {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        return queues.active.size();
    }
    std::size_t WaitingFiles() {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        // Leaves out the incoming queue, so a file that was offered but not yet taken by a tick is
        // not counted. Waiting for 0 makes sense only after a tick has picked the files up.
        return queues.retry.size() + queues.active.size();
    }
    bool Parked(const FileObjectPtr& file) {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        // The retry queue is where a file goes when its tries are used up, and it is then offered
        // again from there after a wait. A file between two of its first four tries is not in it.
        return queues.retry.count(file->fileInfo.fullPath) == 1;
    }
    // Limited to one file name, so other files go up undisturbed. Only the blocks are refused: the
    // name mapping still succeeds, which lets `Mappings` count the attempts.
    void RefuseBlocksOf(const std::string& fileName, const std::string& message) {
        cloudsim::Fault refused;
        refused.refuse = true;
        refused.refuseMessage = message;
        refused.fileName = fileName;
        sim->SetFault("fileUpload", refused);
    }
    // Name mappings sent for files whose name starts with `stem`.
    int Mappings(const std::string& stem) const {
        // An attempt that gets past the local checks sends one mapping, so this is the number of
        // tries. The match is a prefix: "bad" counts bad.dcm as well as any other file whose name
        // begins that way.
        int count = 0;
        for (const auto& request : sim->Requests("fileNameMap"))
            count += request.body.find("fileName=" + stem) != std::string::npos ? 1 : 0;
        return count;
    }
    // The search goes on one character after each hit. The tests compare with exactly 1 to show
    // that a log line was written and was not repeated.
    static std::size_t Occurrences(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1))
            ++count;
        return count;
    }

    FakeClock clock;
    DBManagerEx receiver;
    DBManager database{log, clock, receiver};
    CStudyObjectContainer studies;
    UploadQueues queues;
    PipelineSettings settings;
    // The largest worker table seen by `Tick` since the test began or last reset it.
    std::size_t peak = 0;
    // Starts as the real timer period. Tests set it to 0 to move the time by hand, or to a minute
    // to let long waits pass in few rounds.
    std::uint64_t tickMs = UploadScheduler::kTimerPeriodMs;
    // Declared after the members it is built from, so it is constructed after them and destroyed
    // before them. Tests change `settings` later and expect the next tick to follow, and a renewed
    // login shows up in the fixture's `session`.
    UploadScheduler scheduler{UploadScheduler::Services{
        log, clock, studies, queues, results, database, settings, *context, session, openLock}};
};

TEST_F(SchedulerTest, TwelveFilesWithFiveWorkersAtMost) {
    cloudsim::Fault slow;
    // 40 ms a block keeps the first workers busy long enough for the limit to matter; without it
    // uploads could end before a sixth one was due.
    slow.delayMs = 40;
    sim->SetFault("fileUpload", slow);
    std::vector<FileObjectPtr> files;
    for (int i = 0; i < 12; ++i) {
        files.push_back(MakeFile("f" + std::to_string(i) + ".dcm", 1000 + i));
        Offer(files.back());
    }
    scheduler.ScheduleUploads();
    // The sleep is recorded by the fake clock and costs no real time. One entry means one settle
    // wait for the whole batch, not one for each file.
    EXPECT_EQ(clock.sleeps(), std::vector<std::uint32_t>{1500});  // the settle wait
    EXPECT_EQ(scheduler.WorkerCount(), 5u);
    EXPECT_EQ(files[0]->workerName, "UploadDicomFileThread[1]");
    // Both conditions are needed: the emulator has the file before the scheduler has handled the
    // worker's result, and the statuses checked below are set when it does.
    ASSERT_TRUE(Tick([&] { return sim->Files().size() == 12 && Active() == 0; }));
    EXPECT_LE(peak, 5u);
    for (const auto& file : files) EXPECT_EQ(file->status, FileStatus::Uploaded);
    EXPECT_EQ(scheduler.WorkerCount(), 0u);
}

// The tick's pace opens a connection per file; the fast pace starts workers without the settle
// wait and lets them hand their open connections on, so a run of files needs no more
// connections than workers.
TEST_F(SchedulerTest, TheFastPaceSkipsTheSettleWaitAndKeepsConnectionsOpen) {
    struct Case {
        const char* name;
        bool fast;
    };
    // Both rounds run on the same emulator and clock, whose counters go on growing. The values
    // taken before a round turn them into counts for that round alone.
    for (const Case c : {Case{"the tick", false}, Case{"fast", true}}) {
        SCOPED_TRACE(c.name);
        scheduler.SetFastPace(c.fast);
        settings.maxTaskCount = 4;
        const std::uint64_t connectionsBefore = sim->AcceptedConnections();
        const std::size_t sleepsBefore = clock.sleeps().size();
        std::vector<FileObjectPtr> files;
        for (int i = 0; i < 20; ++i) {
            files.push_back(MakeFile(std::string(c.name) + std::to_string(i) + ".dcm", 300));
            Offer(files.back());
        }
        ASSERT_TRUE(Tick([&] {
            // Waiting for the worker table to empty as well keeps a late connection out of the
            // next round's count.
            return StoredCount(files.back()->fileInfo.fileName) == 1 && Active() == 0 &&
                   scheduler.WorkerCount() == 0;
        }));
        for (const auto& file : files) EXPECT_EQ(file->status, FileStatus::Uploaded);
        const std::uint64_t connections = sim->AcceptedConnections() - connectionsBefore;
        if (c.fast) {
            // At most, not exactly: with 4 workers for 20 files, an early one may hand its
            // connection on before the fourth needed one of its own.
            EXPECT_LE(connections, 4u);
            EXPECT_EQ(clock.sleeps().size(), sleepsBefore) << "no settle wait";
        } else {
            // One connection for each file although a file takes at least two requests, so a
            // worker reuses its connection for the mapping and the blocks but does not pass it on.
            EXPECT_EQ(connections, 20u);
            EXPECT_GT(clock.sleeps().size(), sleepsBefore);
        }
    }
}

// Workers that end at once without a network, or once the test lets their file go (`Hold`,
// `Release`; a cancel ends a held worker too). The file named `failsOnce` fails its first try
// with `failure`, every other try is a delivery. `onMake` sees every file as its worker is made.
class InstantTarget final : public UploadTarget {
public:
    // Stands in for the network. `MakeWorker` looks at the first file of its list alone, so it
    // fits one file per worker. It has to outlive the workers it made, which refer back to it, and
    // the tests take it out of the scheduler before it goes out of scope.
    explicit InstantTarget(Csafemsgqueue& results) : m_results(results) {}
    std::unique_ptr<UploadWorker> MakeWorker(std::vector<FileObjectPtr> files,
                                             const SessionValues&) override {
        const FileObjectPtr& file = files.front();
        if (onMake) onMake(file);
        // insert().second is true when the path was not in the set yet, so the first try fails and
        // later ones deliver. The name is compared first, so other files do not enter the set. The
        // outcome is settled here, when the worker is made, and not when it runs.
        const bool fails =
            file->fileInfo.fileName == failsOnce && m_tried.insert(file->fileInfo.fullPath).second;
        return std::make_unique<Worker>(*this, file, fails ? -1 : 1);
    }
    void Hold(const FileObjectPtr& file) {
        std::lock_guard<std::mutex> lock(m_heldLock);
        // Has to be called before the file's worker begins, as a worker that finds its file free
        // posts at once.
        m_held.insert(file->fileInfo.fileName);
    }
    void Release(const FileObjectPtr& file) {
        std::lock_guard<std::mutex> lock(m_heldLock);
        m_held.erase(file->fileInfo.fileName);
    }
    // Waits until `count` workers have posted their result, or begun.
    bool WaitForPosts(int count) { return WaitFor(posted, count); }
    bool WaitForBegun(int count) { return WaitFor(begun, count); }

    UploadBatchLimits BatchLimits() const override { return limits; }

    std::function<void(const FileObjectPtr&)> onMake;
    std::string failsOnce;
    UploadFailure failure = UploadFailure::Network;
    UploadBatchLimits limits;  // a batch's worker reports its first file only
    std::atomic<int> begun{0};
    std::atomic<int> posted{0};

private:
    class Worker final : public UploadWorker {
    public:
        Worker(InstantTarget& target, FileObjectPtr file, int result)
            : m_target(target), m_file(std::move(file)), m_result(result) {}
        void Work() override {
            // Counted before the hold, so `WaitForBegun` also sees workers that are stuck on a
            // held file.
            ++m_target.begun;
            // Polls every millisecond. A cancel ends the wait but not the rest of the method: the
            // worker still posts the result it was made with, so a cancelled held worker may
            // report a delivery.
            while (m_target.IsHeld(*m_file) && !IsCancelRequested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            auto message = boost::make_shared<CResultMessage>(kUploadResultMsgId, m_file);
            message->result = m_result;
            if (m_result != 1) message->failure = m_target.failure;
            // Pushed before the counter goes up. When `WaitForPosts` returns, the messages are
            // therefore already in the queue; the other way round the scheduler could be asked too
            // early and find nothing.
            m_target.m_results.Push_back(message);
            ++m_target.posted;
        }

    private:
        InstantTarget& m_target;
        FileObjectPtr m_file;
        int m_result;
    };
    bool IsHeld(const CFileObject& file) {
        std::lock_guard<std::mutex> lock(m_heldLock);
        return m_held.count(file.fileInfo.fileName) != 0;
    }
    static bool WaitFor(const std::atomic<int>& counter, int count) {
        // 2500 rounds of 2 ms give a counter at least 5 seconds to arrive.
        for (int i = 0; i < 2500 && counter.load() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Equal, not at least: a counter that ran past the expected number means a worker too
        // many, and the wait then fails.
        return counter.load() == count;
    }
    Csafemsgqueue& m_results;
    std::set<std::string> m_tried;
    std::mutex m_heldLock;
    std::set<std::string> m_held;
};

// At the fast pace each slot has workers waiting for it: the next begins as soon as the one
// before ended, before the scheduler looked at the result. A delivered file's record waits for a
// group (the file still shows as uploading, so it is not taken twice): the group is recorded once
// its first delivery waited kResultGroupMs or no worker runs any more. After a failure the result
// is recorded first, as a failure may hold every upload back, and the waiting workers give their
// files back to be made again.
TEST_F(SchedulerTest, AtTheFastPaceTheNextWorkerWaitsForItsSlotAndDeliveriesAreRecordedInAGroup) {
    constexpr int kMadeAtOnce = static_cast<int>(UploadScheduler::kWaitingWorkersPerSlot);
    for (const bool failFirst : {false, true}) {
        const std::string name = failFirst ? "failed" : "delivered";
        SCOPED_TRACE(name);
        InstantTarget target(results);
        if (failFirst) target.failsOnce = name + "1.dcm";
        scheduler.SetUploadTarget(&target);
        scheduler.SetFastPace(true);
        settings.maxTaskCount = 1;
        const std::vector<FileObjectPtr> files = OfferNumbered(name, kMadeAtOnce + 1);
        const FileObjectPtr& first = files[0];
        const FileObjectPtr& second = files[1];
        const FileObjectPtr& last = files.back();
        std::map<std::string, int> made;
        target.onMake = [&](const FileObjectPtr& file) { ++made[file->fileInfo.fileName]; };
        target.Hold(second);
        scheduler.ScheduleUploads();
        std::map<std::string, int> madeAtOnce;
        for (int i = 0; i < kMadeAtOnce; ++i) madeAtOnce[files[i]->fileInfo.fileName] = 1;
        EXPECT_EQ(made, madeAtOnce);
        // The second begins on the first one's slot with no look in between.
        ASSERT_TRUE(target.WaitForPosts(1));
        ASSERT_TRUE(target.WaitForBegun(2));
        EXPECT_EQ(first->status, FileStatus::Uploading);
        EXPECT_EQ(scheduler.WorkerCount(), 1u) << "the first gave its slot to the second";

        scheduler.RecordFinishedUploads();
        EXPECT_EQ(made[last->fileInfo.fileName], 1) << "the freed place is filled";
        EXPECT_EQ(first->status, failFirst ? FileStatus::RetryLater : FileStatus::Uploading);
        if (!failFirst) {
            clock.Advance(UploadScheduler::kResultGroupMs - 1);
            scheduler.RecordFinishedUploads();
            EXPECT_EQ(first->status, FileStatus::Uploading);
            clock.Advance(1);
            scheduler.RecordFinishedUploads();
            EXPECT_EQ(first->status, FileStatus::Uploaded);
            EXPECT_EQ(second->status, FileStatus::Uploading);
        }
        target.Release(second);
        ASSERT_TRUE(target.WaitForPosts(static_cast<int>(files.size())));
        // The last deliveries are recorded as soon as no worker runs.
        scheduler.RecordFinishedUploads();
        EXPECT_EQ(last->status, FileStatus::Uploaded);
        ASSERT_TRUE(Tick([&] { return Active() == 0 && scheduler.WorkerCount() == 0; }));
        for (const FileObjectPtr& file : files) EXPECT_EQ(file->status, FileStatus::Uploaded);
        EXPECT_EQ(made[first->fileInfo.fileName], failFirst ? 2 : 1);
        EXPECT_EQ(made[second->fileInfo.fileName], 1) << "it had begun";
        for (std::size_t i = 2; i + 1 < files.size(); ++i) {
            EXPECT_EQ(made[files[i]->fileInfo.fileName], failFirst ? 2 : 1) << i;
        }
        EXPECT_EQ(made[last->fileInfo.fileName], 1);
        scheduler.SetUploadTarget(nullptr);
    }
}

// How many workers wait for a slot at the fast pace: many for workers of one file each, which
// end within milliseconds; one for a target that takes batches, so that its batches fill up.
class SchedulerDepthTest : public SchedulerTest,
                           public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SchedulerDepthTest, AtTheFastPaceWorkersOfOneFileWaitManyASlotAndBatchesOneASlot) {
    const std::size_t batch = GetParam();
    InstantTarget target(results);
    target.limits.maxFiles = batch;
    scheduler.SetUploadTarget(&target);
    scheduler.SetFastPace(true);
    settings.maxTaskCount = 2;
    const std::vector<FileObjectPtr> files = OfferNumbered("depth", 40);
    for (const FileObjectPtr& file : files) target.Hold(file);
    int made = 0;
    target.onMake = [&](const FileObjectPtr&) { ++made; };
    scheduler.ScheduleUploads();
    EXPECT_EQ(made,
              batch == 1 ? 2 * static_cast<int>(UploadScheduler::kWaitingWorkersPerSlot) : 2 * 2);
    ASSERT_TRUE(target.WaitForBegun(2));
    EXPECT_EQ(scheduler.WorkerCount(), 2u);
    scheduler.CancelAllWorkers();
    scheduler.SetUploadTarget(nullptr);
}

INSTANTIATE_TEST_SUITE_P(OneFileAndBatches, SchedulerDepthTest, ::testing::Values(1u, 2u));

// Workers still waiting for a slot have sent nothing: when the target refuses the agent's login,
// and at a stop, they give their files back without beginning.
TEST_F(SchedulerTest, AtTheFastPaceWaitingWorkersGiveTheirFilesBackUnsent) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "login refused");
        const std::string name = stop ? "stop" : "refused";
        InstantTarget target(results);
        target.failsOnce = name + "2.dcm";
        target.failure = UploadFailure::LoginRefused;
        scheduler.SetUploadTarget(&target);
        scheduler.SetFastPace(true);
        settings.maxTaskCount = 2;
        const std::vector<FileObjectPtr> files = OfferNumbered(name, 4);
        // 1 and 3 hold both slots; 2 is refused at once in the second and 3 takes its slot;
        // 4 waits.
        target.Hold(files[0]);
        target.Hold(files[2]);
        if (stop) {
            // In the stop round nothing is refused: files 1 and 2 hold both slots, 3 and 4 wait,
            // and so exactly two workers begin instead of three.
            target.failsOnce.clear();
            target.Hold(files[1]);
        }
        scheduler.ScheduleUploads();
        ASSERT_TRUE(target.WaitForBegun(stop ? 2 : 3));
        if (stop) {
            scheduler.CancelAllWorkers();
        } else {
            // The refusal has to be seen before the two held files are released. In the other
            // order a freed slot would be taken by the fourth worker, which would then have begun.
            scheduler.RecordFinishedUploads();
            EXPECT_TRUE(scheduler.UploadsHeld());
            target.Release(files[0]);
            target.Release(files[2]);
            ASSERT_TRUE(target.WaitForPosts(3));
            scheduler.RecordFinishedUploads();
        }
        const FileObjectPtr& waiting = files[3];
        // Two slots have become free by now, and still the count has not moved: the waiting worker
        // was withdrawn and did not start.
        EXPECT_EQ(target.begun.load(), stop ? 2 : 3);
        EXPECT_EQ(waiting->status, FileStatus::Waiting);
        EXPECT_TRUE(waiting->workerName.empty());
        {
            std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
            // A stop takes it out of the active queue, as a cancelled file.
            EXPECT_EQ(queues.active.count(waiting->fileInfo.fullPath), stop ? 0u : 1u);
        }
        EXPECT_EQ(scheduler.WorkerCount(), 0u);
        // Sets the scheduler back for the next round. It lifts the hold that the refusal caused
        // and empties the queues, or the fourth file of this round would go up in the next one and
        // upset its counts.
        scheduler.ReleaseHeldUploads();
        scheduler.CancelAllWorkers();
        scheduler.SetUploadTarget(nullptr);
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        queues.active.clear();
        queues.retry.clear();
    }
}

// One worker at a time at the fast pace: each takes the block buffer the one before left, larger
// or smaller than its own, and every file still arrives byte for byte.
TEST_F(SchedulerTest, HandedOnBlockBuffersCarryEveryFileByteForByte) {
    scheduler.SetFastPace(true);
    settings.maxTaskCount = 1;
    // The sizes go up and down so that a file follows a larger one and a smaller one in turn: 1000
    // bytes after 300000, then 250001, then 7. Each file has its own letter, so bytes left over
    // from the file before would change the checksum.
    const std::vector<std::pair<std::size_t, char>> sizes{
        {300000, 'a'}, {1000, 'b'}, {250001, 'c'}, {7, 'd'}, {3 * 1024 * 1024 + 5, 'e'},
        {90000, 'f'}};
    std::vector<FileObjectPtr> files;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        files.push_back(
            MakeFile("shelf" + std::to_string(i) + ".dcm", sizes[i].first, sizes[i].second));
        Offer(files.back());
    }
    ASSERT_TRUE(Tick([&] { return Active() == 0 && scheduler.WorkerCount() == 0; }));
    for (const FileObjectPtr& file : files) {
        SCOPED_TRACE(file->fileInfo.fileName);
        ASSERT_EQ(StoredCount(file->fileInfo.fileName), 1);
        for (const auto& stored : sim->Files()) {
            if (stored.fileName != file->fileInfo.fileName) continue;
            // The count above is 1, so exactly one stored file reaches this line. The checksum is
            // taken from the file on disk and not from the letter it was filled with.
            EXPECT_EQ(stored.md5, Md5Hex(ReadFile(file->fileInfo.fullPath)));
        }
    }
}

TEST_F(SchedulerTest, AGrowingIncomingQueueWaitsForALaterTick) {
    Offer(MakeFile("a.dcm", 100));
    // The callback runs inside the scheduler's settle wait, so the queue grows from one file to
    // two between its two looks. That stands for an intake that is still writing, and the tick
    // starts nothing.
    clock.onSleep([&](std::uint32_t) { Offer(MakeFile("b.dcm", 100)); });
    scheduler.ScheduleUploads();
    // Without the callback the next wait sees no growth, and both files are taken in the same
    // tick.
    clock.onSleep({});
    EXPECT_EQ(scheduler.WorkerCount(), 0u);
    EXPECT_EQ(Active(), 0u);
    scheduler.ScheduleUploads();
    EXPECT_EQ(scheduler.WorkerCount(), 2u);
    ASSERT_TRUE(Tick([&] { return Active() == 0; }));
}

TEST_F(SchedulerTest, FailingFileIsTriedFourTimesThenParkedWithoutHoldingOthersUp) {
    RefuseBlocksOf("bad.dcm", "disk full");
    const FileObjectPtr bad = MakeFile("bad.dcm", 100);
    const FileObjectPtr good = MakeFile("good.dcm", 100);
    // The give-up is written to this file's row and read back through the summary below, so the
    // row has to exist first.
    ASSERT_TRUE(database.insertFileInfo(*bad));
    Offer(bad);
    Offer(good);

    ASSERT_TRUE(Tick([&] { return Parked(bad); }));
    // The operator reads the give-up and its reason from the study database.
    UploadSummary summary;
    ASSERT_TRUE(database.SelectUploadSummary(10, summary));
    EXPECT_EQ(summary.filesFailed, 1);
    ASSERT_EQ(summary.failed.size(), 1u);
    EXPECT_EQ(summary.failed[0].error, "result = -1, desc = disk full");
    // Three retries after the first try make four attempts, which is also the number of mappings.
    // The good file, offered together with this one, is stored by then.
    EXPECT_EQ(bad->retryCount, 3);
    EXPECT_EQ(bad->status, FileStatus::RetryLater);
    EXPECT_EQ(StoredCount("good.dcm"), 1);
    EXPECT_EQ(Mappings("bad"), 4);
    EXPECT_NE(ReadLogMessages(log.logFilePath())
                  .find("Upload file '" + bad->fileInfo.fullPath +
                        "' id Failed: result = -1, desc = disk full"),
              std::string::npos);

    // Once the active queue has run empty the parked file is offered again.
    sim->ClearFaults();
    // Stored on the emulator before the worker's result is handled: wait for both.
    ASSERT_TRUE(Tick([&] { return StoredCount("bad.dcm") == 1 && Active() == 0; }));
    EXPECT_EQ(bad->status, FileStatus::Uploaded);
    ASSERT_TRUE(database.SelectUploadSummary(10, summary));
    // The later success takes the file out of the failed ones again; the summary shows the current
    // state and not a history.
    EXPECT_EQ(summary.filesFailed, 0);
    EXPECT_EQ(summary.lastUploadFile, bad->fileInfo.fullPath);
}

TEST_F(SchedulerTest, ParkedFileWaitsTwiceAsLongAfterEachGiveUpAndIsLoggedOnce) {
    RefuseBlocksOf("bad.dcm", "quota exceeded");
    const FileObjectPtr bad = MakeFile("bad.dcm", 100);
    Offer(bad);
    ASSERT_TRUE(Tick([&] { return Parked(bad); }));
    // The next wait counts from the moment the file is parked again. If ticks moved the time too,
    // the steps of one millisecond below would not hit its end exactly.
    tickMs = 0;  // from here the test moves the time itself
    int attempts = Mappings("bad");
    ASSERT_EQ(attempts, 4);
    // The wait doubles from 15 s: 30, 60, 120, 240, 480. The next would be 960 s but is capped at
    // 600 s, and the second 600 shows that the cap holds.
    for (const std::uint64_t waitMs :
         {15000u, 30000u, 60000u, 120000u, 240000u, 480000u, 600000u, 600000u}) {
        SCOPED_TRACE(waitMs);
        clock.Advance(waitMs - 1);
        // Three ticks at a standing clock, one millisecond before the wait is over. The return
        // value is of no use here, as the condition is false.
        Tick([] { return false; }, 3);
        EXPECT_EQ(Mappings("bad"), attempts) << "offered again before its wait was over";
        clock.Advance(1);
        ASSERT_TRUE(Tick([&] { return Mappings("bad") == attempts + 1 && Parked(bad); }));
        ++attempts;  // one attempt per give-up: the retries were used up long ago
    }
    // Four first tries and eight later ones make twelve failures with the same reason, yet one
    // line in the log, so a lasting refusal does not fill it.
    EXPECT_EQ(Occurrences(ReadLogMessages(log.logFilePath()),
                          "Upload file '" + bad->fileInfo.fullPath + "' id Failed"),
              1u);
}

TEST_F(SchedulerTest, FileGoneOrChangedAfterIntakeFailsOnceAndIsNotOfferedAgain) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> change;
        const char* text;
    };
    const Case cases[] = {
        {"deleted", [](const std::string& path) { std::filesystem::remove(path); },
         "open file fail!"},
        {"grown", [](const std::string& path) { std::ofstream(path, std::ios::app) << "more"; },
         "file was changed!"},
        {"emptied", [](const std::string& path) { std::ofstream(path, std::ios::trunc); },
         "empty file!"},
        {"folder gone",
         [](const std::string& path) {
             std::filesystem::remove_all(std::filesystem::path(path).parent_path());
         },
         "open file fail!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that removing the parent in the last one takes no other file
        // with it. It also makes the path unique, on which the count of log lines relies.
        std::filesystem::create_directories(dir.path() / "files" / c.name);
        const FileObjectPtr file = MakeFile(std::string(c.name) + "/gone.dcm", 100);
        c.change(file->fileInfo.fullPath);
        Offer(file);
        // An empty active queue alone does not say how the file ended, so the checks that follow
        // tell failed from parked: a failed file is out of all queues.
        ASSERT_TRUE(Tick([&] { return Active() == 0; }));
        EXPECT_EQ(file->status, FileStatus::Failed);
        EXPECT_FALSE(Parked(file));
        // An hour later it has not been tried again.
        tickMs = 60000;
        Tick([] { return false; }, 60);
        tickMs = UploadScheduler::kTimerPeriodMs;
        EXPECT_EQ(file->status, FileStatus::Failed);
        EXPECT_EQ(Occurrences(ReadLogMessages(log.logFilePath()),
                              "Upload file '" + file->fileInfo.fullPath +
                                  "' id Failed: result = -1, desc = " + c.text),
                  1u);
    }
    // A file that is gone or changed is found out locally, before the name mapping, so the server
    // hears of none of these cases.
    EXPECT_TRUE(sim->Requests("fileNameMap").empty());
}

// Logs in as the login window would, with the account the emulator knows; counts its calls.
class RecordingRenewal : public SessionRenewal {
public:
    RecordingRenewal(const CloudContext& context, std::string url, Clock& clock)
        : m_context(context), m_url(std::move(url)), m_clock(clock) {}
    bool RenewSession(SessionValues& session) override {
        // The time is noted before the login is tried, so failed calls are listed too and the gaps
        // between them can be measured.
        calls.push_back(m_clock.NowMs());
        SessionValues fresh;
        if (Login(m_context, m_url, "alice", password, 1, 0, fresh).failure != LoginFailure::None) {
            return false;
        }
        // Overwritten only after a login that worked. A failed one leaves the caller's session as
        // it was.
        session = fresh;
        return true;
    }
    std::string password = "secret";
    std::vector<std::uint64_t> calls;

private:
    const CloudContext& m_context;
    std::string m_url;
    Clock& m_clock;
};

TEST_F(SchedulerTest, ForgottenSessionIsRenewedWithTheStoredLoginAndUploadsGoOn) {
    RecordingRenewal renewal(*context, LoginUrl(), clock);
    scheduler.SetSessionRenewal(&renewal);
    Offer(MakeFile("before.dcm", 100));
    ASSERT_TRUE(Tick([&] { return Active() == 0; }));
    const std::string oldCookie = session.sessionCookie;

    sim->ForgetSessions();
    std::vector<FileObjectPtr> files;
    // Six files for five workers, so several uploads can be refused with the same old cookie. One
    // login has to do for all of them.
    for (int i = 0; i < 6; ++i) {
        files.push_back(MakeFile("after" + std::to_string(i) + ".dcm", 100));
        Offer(files.back());
    }
    ASSERT_TRUE(Tick([&] { return StoredCount("after5.dcm") == 1 && Active() == 0; }));
    for (const auto& file : files) EXPECT_EQ(file->status, FileStatus::Uploaded);
    EXPECT_EQ(renewal.calls.size(), 1u);
    EXPECT_NE(session.sessionCookie, oldCookie);
    const std::string text = ReadLogMessages(log.logFilePath());
    EXPECT_NE(text.find("[Warning]: The server refused an upload; logging in again"),
              std::string::npos);
    EXPECT_NE(text.find("Logged in again; uploads go on with the new session"), std::string::npos);
    // The log is meant to be read by others, so neither the new cookie nor the password may appear
    // in it.
    EXPECT_EQ(text.find(session.sessionCookie), std::string::npos);
    EXPECT_EQ(text.find(renewal.password), std::string::npos);
}

TEST_F(SchedulerTest, FailingReloginIsTriedAtMostOncePerMinute) {
    RecordingRenewal renewal(*context, LoginUrl(), clock);
    renewal.password = "wrong";
    scheduler.SetSessionRenewal(&renewal);
    sim->ForgetSessions();
    for (int i = 0; i < 5; ++i) Offer(MakeFile("x" + std::to_string(i) + ".dcm", 100));
    ASSERT_TRUE(Tick([&] { return renewal.calls.size() == 3; }));
    // Starts at the second call, as a gap needs two. Three calls give two gaps, both at least the
    // minimum apart on the fake clock.
    for (std::size_t i = 1; i < renewal.calls.size(); ++i) {
        EXPECT_GE(renewal.calls[i] - renewal.calls[i - 1], UploadScheduler::kMinReloginIntervalMs);
    }
    EXPECT_NE(ReadLogMessages(log.logFilePath()).find("[Error]: Logging in again is Failed !"),
              std::string::npos);

    // Network failures are not refusals: an unreachable server never triggers a login.
    scheduler.CancelAllWorkers();
    UploadScheduler unreachable{UploadScheduler::Services{
        log, clock, studies, queues, results, database, settings, *context, session, openLock}};
    RecordingRenewal quiet(*context, LoginUrl(), clock);
    unreachable.SetSessionRenewal(&quiet);
    sim->Stop();
    Offer(MakeFile("unreachable.dcm", 100));
    for (int i = 0; i < 40; ++i) {
        // A tenth of the login interval a round; 40 rounds cover four intervals, so a login that
        // was due would have had several chances to happen.
        clock.Advance(UploadScheduler::kMinReloginIntervalMs / 10);
        unreachable.ScheduleUploads();
        // Drains until no worker is left, so each attempt's failure has been seen by the scheduler
        // before the time moves on.
        ASSERT_TRUE(WaitFor([&] {
            unreachable.DrainResultQueue();
            return unreachable.WorkerCount() == 0;
        }));
    }
    // Keeps the next check from passing for the wrong reason: no login was tried, although uploads
    // were tried and failed.
    EXPECT_GE(Occurrences(ReadLogMessages(log.logFilePath()), "http local error"), 1u)
        << "it was tried";
    EXPECT_TRUE(quiet.calls.empty());
}

// The cloud is out for minutes and comes back without its sessions: while it is out one file
// is tried every few seconds (not every file, not at the back-off's minutes), and once it
// answers a single refusal brings a new login, after which the waiting files go at once.
TEST_F(SchedulerTest, ACloudBackWithoutItsSessionsGetsTheWaitingFilesWithinSeconds) {
    RecordingRenewal renewal(*context, LoginUrl(), clock);
    scheduler.SetSessionRenewal(&renewal);
    cloudsim::Fault down;
    down.httpStatus = 503;
    sim->SetFault("fileNameMap", down);
    std::vector<FileObjectPtr> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(MakeFile("waiting" + std::to_string(i) + ".dcm", 100));
        Offer(files.back());
    }
    // Timer 6 as the pipeline runs it, the time moving on only while no upload is on its way
    // (a loopback exchange must not cost minutes of the scheduler's time).
    const auto settledTicks = [&](const std::function<bool()>& done, int ticks) {
        for (int i = 0; i < ticks; ++i) {
            const bool idle = WaitFor([&] {
                scheduler.DrainResultQueue();
                return scheduler.WorkerCount() == 0;
            });
            // Gives false when a worker does not finish in real time and true when the condition
            // holds, so a hanging upload is not mistaken for success.
            if (!idle || done()) return idle;
            clock.Advance(UploadScheduler::kTimerPeriodMs);
            scheduler.ScheduleUploads();
        }
        return done();
    };
    ASSERT_TRUE(settledTicks([&] { return Parked(files[2]); }, 400));
    const std::size_t beforeOutage = sim->Requests("fileNameMap").size();
    settledTicks([] { return false; }, 200);  // ten minutes out: the back-offs grew to minutes
    const std::size_t duringOutage = sim->Requests("fileNameMap").size() - beforeOutage;
    // Ten minutes at one attempt every 5 to 6 seconds are 100 to 120 attempts. One for each file
    // and tick would be 3 * 200 = 600, and back-offs alone would give far fewer than 80.
    EXPECT_GE(duringOutage, 80u) << "about one attempt every 5 to 6 s";
    EXPECT_LE(duringOutage, 130u) << "not one a file and tick";

    sim->ClearFaults();
    // The first upload that the recovered server answers is refused for its old session, which is
    // what has to bring about the one login.
    sim->ForgetSessions();
    // The clock stands still while uploads are on their way, so the 15 s below measure the
    // scheduler's waits and not the speed of the machine.
    const std::uint64_t back = clock.NowMs();
    ASSERT_TRUE(settledTicks(
        [&] { return StoredCount("waiting2.dcm") == 1 && Active() == 0 && WaitingFiles() == 0; },
        400));
    EXPECT_LE(clock.NowMs() - back, 15000u) << ReadLogMessages(log.logFilePath());
    EXPECT_EQ(renewal.calls.size(), 1u);
    const std::string text = ReadLogMessages(log.logFilePath());
    for (const FileObjectPtr& file : files) {
        EXPECT_EQ(file->status, FileStatus::Uploaded);
        EXPECT_EQ(StoredCount(file->fileInfo.fileName), 1);
        EXPECT_NE(text.find("Upload file '" + file->fileInfo.fullPath + "' uploaded after "),
                  std::string::npos)
            << "a failure line must not read as final";
    }
}

TEST_F(SchedulerTest, LoweringMaxTaskCountStartsNoWorkerUntilTheTableShrinks) {
    cloudsim::Fault slow;
    // Long enough that all five workers are still at work when the limit is lowered below.
    slow.delayMs = 150;
    sim->SetFault("fileUpload", slow);
    for (int i = 0; i < 8; ++i) Offer(MakeFile("m" + std::to_string(i) + ".dcm", 100));
    scheduler.ScheduleUploads();
    ASSERT_EQ(scheduler.WorkerCount(), 5u);
    // Running workers are not cut off by a lower limit; new starts just wait until the table is
    // below it. All eight files still arrive.
    settings.maxTaskCount = 2;
    peak = 0;
    ASSERT_TRUE(Tick([&] { return scheduler.WorkerCount() < 5; }));
    // From here on the table never grows past the new limit.
    ASSERT_TRUE(Tick([&] { return Active() == 0; }));
    EXPECT_LE(scheduler.WorkerCount(), 2u);
    EXPECT_EQ(sim->Files().size(), 8u);
}

TEST_F(SchedulerTest, ResultsReachTheLoadedStudyTheDatabaseAndTheTransferRecord) {
    const std::string databasePath = dir.dir() + "files/buffer.db";
    const FileObjectPtr file = MakeFile("r.dcm", 100);
    // Such a file also has an entry in the transfer table, which is added below, and its result
    // has to reach that table as well as the study's own.
    file->source = FileSource::ReceiverBuffer;
    auto study = boost::make_shared<CStudyObject>();
    ASSERT_TRUE(study->AddFileToSeries(file));
    {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        studies.InsertLoadedStudy(file->attributes.studyInstanceUid, study);
    }
    ASSERT_TRUE(database.AddStudyAllInfoEx(study));
    ASSERT_TRUE(database.addTransferFiles({{file->fileInfo.fullPath, 111}}));
    Offer(file);
    ASSERT_TRUE(Tick([&] { return Active() == 0; }));

    EXPECT_TRUE(study->refresh);
    // The study's status is worked out from its files, so it turns to Uploaded only if the result
    // reached the very object that the study holds.
    study->ComputeStatus();
    EXPECT_EQ(study->status, StudyStatus::Uploaded);
    // Reads through a connection of its own, so it sees what was really written to the database
    // file. The callback keeps the first column of a row, with NULL as empty text; with several
    // rows the last one would win.
    auto query = [&](const std::string& sql) {
        sqlite3* db = nullptr;
        std::string value;
        sqlite3_open(databasePath.c_str(), &db);
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &value, nullptr);
        sqlite3_close(db);
        return value;
    };
    EXPECT_EQ(query("select UploadFlag from FilesInfo;"), "1");
    EXPECT_FALSE(query("select UploadTime from StudiesInfo;").empty());
    EXPECT_EQ(query("select IsUploaded from TransferFilesInfo;"), "1");
    // Only the first eight characters are compared, the day without the time.
    EXPECT_EQ(query("select UploadTime from TransferFilesInfo;"),
              DBManager::LocalTimeText().substr(0, 8));

    // A database that cannot take the result: logged, and the second update is not tried.
    const FileObjectPtr second = MakeFile("r2.dcm", 100);
    // The second file has no row here, so the only row is still that of the first one.
    ASSERT_EQ(query("select count(*) from FilesInfo;"), "1");
    sqlite3* db = nullptr;
    sqlite3_open(databasePath.c_str(), &db);
    // Renaming the table makes the next flag update fail while the database stays open. The upload
    // itself worked, so the file still counts as uploaded, and just the first of the two updates
    // appears in the log as an error.
    sqlite3_exec(db, "alter table FilesInfo rename to Away;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    Offer(second);
    ASSERT_TRUE(Tick([&] { return Active() == 0; }));
    EXPECT_EQ(second->status, FileStatus::Uploaded);
    const std::string text = ReadLogMessages(log.logFilePath());
    EXPECT_NE(text.find("[Error]: ExUpdateFileUploadFlag() is Failed !"), std::string::npos);
    EXPECT_EQ(text.find("[Error]: ExUpdateStudyUploadTime() is Failed !"), std::string::npos);
}

// An upload that ended just before the stop, its result still in the queue, must be recorded,
// or the restart would send it again.
TEST_F(SchedulerTest, AResultPostedBeforeTheStopIsRecordedByTheStop) {
    const FileObjectPtr file = MakeFile("done.dcm", 100);
    auto study = boost::make_shared<CStudyObject>();
    ASSERT_TRUE(study->AddFileToSeries(file));
    ASSERT_TRUE(database.AddStudyAllInfoEx(study));
    Offer(file);
    scheduler.ScheduleUploads();
    ASSERT_EQ(scheduler.WorkerCount(), 1u);
    // Wait for the final message, then leave everything in the queue as the worker posted it.
    std::vector<boost::shared_ptr<Cmessagebase>> posted;
    ASSERT_TRUE(WaitFor([&] {
        boost::shared_ptr<Cmessagebase> message;
        while (results.Shift(&message) == 0) posted.push_back(message);
        return !posted.empty() && posted.back()->msgId == kUploadResultMsgId;
    }));
    // Nothing has been drained by the scheduler so far, so the status, the empty queue and the
    // flag checked below can come from the stop alone.
    for (const auto& message : posted) results.Push_back(message);

    scheduler.CancelAllWorkers();
    EXPECT_EQ(file->status, FileStatus::Uploaded);
    EXPECT_EQ(Active(), 0u);
    EXPECT_EQ(QueryValue(dir.dir() + "files/buffer.db", "select UploadFlag from FilesInfo;"), "1");
}

TEST_F(SchedulerTest, ShutdownCancelsEveryWorkerAndPutsTheFilesBackToWaiting) {
    cloudsim::Fault slow;
    slow.delayMs = 200;
    sim->SetFault("fileUpload", slow);
    std::vector<FileObjectPtr> files;
    for (int i = 0; i < 3; ++i) {
        // Several slow blocks each, so the workers are in the middle of their files when the stop
        // comes. What was sent is taken back with one cancelUpload a file.
        files.push_back(MakeFile("s" + std::to_string(i) + ".dcm", 3 * 1024 * 1024));
        Offer(files.back());
    }
    scheduler.ScheduleUploads();
    ASSERT_EQ(scheduler.WorkerCount(), 3u);
    ASSERT_TRUE(WaitFor([&] { return sim->Requests("fileUpload").size() >= 3; }));
    scheduler.CancelAllWorkers();
    EXPECT_EQ(scheduler.WorkerCount(), 0u);
    EXPECT_EQ(sim->Requests("cancelUpload").size(), 3u);
    // Waiting and not Failed: a stop is no failure of the file, and the next start can offer it
    // again.
    for (const auto& file : files) EXPECT_EQ(file->status, FileStatus::Waiting);
    EXPECT_EQ(Active(), 0u);
    EXPECT_TRUE(sim->Files().empty());
}

// An orderly stop lets the block on its way finish within the grace: a file whose last block
// it was is recorded as uploaded and never sent again. Without a grace the block is ended at
// once and the file waits for the next start.
TEST_F(SchedulerTest, AStopLetsTheLastBlockOnItsWayFinishWithinTheGrace) {
    struct Case {
        int graceSeconds;
        std::int32_t status;
    };
    for (const Case c : {Case{10, FileStatus::Uploaded}, Case{0, FileStatus::Waiting}}) {
        SCOPED_TRACE(c.graceSeconds);
        // A scheduler of its own for each case, on the fixture's queues and settings. The grace is
        // set after it is built and before the stop that uses it.
        UploadScheduler stopping{UploadScheduler::Services{
            log, clock, studies, queues, results, database, settings, *context, session, openLock}};
        settings.stopGraceSeconds = c.graceSeconds;
        cloudsim::Fault slow;
        // 400 ms lie well within the grace of 10 s and well beyond one of 0 s, so the two cases
        // cannot change places on a slow machine.
        slow.delayMs = 400;
        sim->SetFault("fileUpload", slow);
        const std::string name = "last" + std::to_string(c.graceSeconds) + ".dcm";
        const FileObjectPtr file = MakeFile(name, 1000);  // one block
        // The emulator keeps the requests of the case before, so the wait below looks for one more
        // than there were.
        const std::size_t blocksBefore = sim->Requests("fileUpload").size();
        Offer(file);
        stopping.ScheduleUploads();
        ASSERT_EQ(stopping.WorkerCount(), 1u);
        ASSERT_TRUE(WaitFor([&] { return sim->Requests("fileUpload").size() > blocksBefore; }));
        stopping.CancelAllWorkers();
        EXPECT_EQ(file->status, c.status);
        if (c.status == FileStatus::Uploaded) {
            EXPECT_EQ(StoredCount(name), 1);
        }
        sim->ClearFaults();
    }
}

// The operator reads in the log what went up: a line per file, and one when its study is
// complete, written after the study's last file.
TEST_F(SchedulerTest, EveryDeliveredFileAndEveryCompletedStudyIsLogged) {
    auto study = boost::make_shared<CStudyObject>();
    std::vector<FileObjectPtr> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(MakeFile("s" + std::to_string(i) + ".dcm", 200 + i));
        // The last one is still pending: the intake had not sorted it into its series yet.
        ASSERT_TRUE(i < 2 ? study->AddFileToSeries(files.back())
                          : study->AddPendingFile(files.back()));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        // Registered under the uid that `MakeFile` gives its files, which is how a result finds
        // its study.
        studies.InsertNewStudy("1.2.3", study);
    }
    // The first file goes alone: its study is not complete yet.
    Offer(files[0]);
    // Waits for the status too, since an empty active queue would also be seen if the file had
    // left it in another way.
    ASSERT_TRUE(Tick([&] { return files[0]->status == FileStatus::Uploaded && Active() == 0; }));
    std::string text = ReadLogMessages(log.logFilePath());
    EXPECT_NE(text.find("Upload file '" + files[0]->fileInfo.fullPath + "' uploaded\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Study '1.2.3' uploaded"), std::string::npos) << text;

    Offer(files[1]);
    Offer(files[2]);
    ASSERT_TRUE(Tick([&] { return StoredCount("s2.dcm") == 1 && Active() == 0; }));
    text = ReadLogMessages(log.logFilePath());
    // The pending file counts as one of the three; without it the study would have been called
    // complete after two.
    const std::size_t studyLine = text.find("Study '1.2.3' uploaded: 3 files\n");
    ASSERT_NE(studyLine, std::string::npos) << text;
    EXPECT_EQ(Occurrences(text, "Study '1.2.3' uploaded"), 1u);
    for (const FileObjectPtr& file : files) {
        // The line break ends the match right after the word, so the longer line for a file that
        // went up after failures would not be counted.
        const std::string line = "Upload file '" + file->fileInfo.fullPath + "' uploaded\n";
        EXPECT_EQ(Occurrences(text, line), 1u) << line;
        EXPECT_LT(text.find(line), studyLine);
    }
}

// The quiet time counts only while files wait for a server that answers; a stall is reported
// once, until something moves or the queue runs empty.
TEST(UploadQueueWatchdog, ReportsEachStallOnceAndCountsNoTimeWithoutAnAnswer) {
    using Event = UploadQueueWatchdog::Event;
    constexpr std::uint64_t kMinute = 60000;
    // A Look is passed to `Check` and a Progress to `NoteProgress`, which takes just the time; for
    // a Progress step the two flags are not used.
    struct Step {
        std::uint64_t atMinute;
        enum { Look, Progress } what;
        bool waiting;
        bool answers;
        Event expected;
    };
    // Progress at minute 81 ends the stall and also restarts the quiet time, so the next report
    // comes at 91. At 92 the queue is empty, which ends that stall without an event, so the
    // progress at 93 has nothing to announce. Files wait again from 94, and 104 completes the next
    // ten minutes.
    const Step steps[] = {
        {0, Step::Look, false, true, Event::None},   // nothing waits
        {1, Step::Look, true, true, Event::None},    // the quiet time starts
        {10, Step::Look, true, true, Event::None},   // 9 minutes
        {11, Step::Look, true, false, Event::None},  // an outage: its time does not count
        {30, Step::Look, true, false, Event::None},
        {31, Step::Look, true, true, Event::None},  // answers again: starts afresh
        {40, Step::Look, true, true, Event::None},
        {41, Step::Look, true, true, Event::Stalled},  // 10 minutes of answers
        {42, Step::Look, true, true, Event::None},     // reported once
        {60, Step::Look, true, false, Event::None},
        {80, Step::Look, true, true, Event::None},  // still the same stall
        {81, Step::Progress, true, true, Event::MovingAgain},
        {90, Step::Look, true, true, Event::None},
        {91, Step::Look, true, true, Event::Stalled},  // a new stall
        {92, Step::Look, false, true, Event::None},    // the queue ran empty: over, silently
        {93, Step::Progress, false, true, Event::None},
        {94, Step::Look, true, true, Event::None},
        {104, Step::Look, true, true, Event::Stalled},
    };
    UploadQueueWatchdog watchdog;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMinute);
        // The offset keeps the first step away from time 0, so a start time of 0 in the watchdog
        // cannot pass for a real one.
        const std::uint64_t now = 1000000 + step.atMinute * kMinute;
        const Event event = step.what == Step::Progress
                                ? watchdog.NoteProgress(now)
                                : watchdog.Check(now, step.waiting, step.answers);
        EXPECT_EQ(event, step.expected);
    }
}

// A worker that ends without a result for its file, the first time only.
class SilentOnceTarget final : public UploadTarget {
public:
    SilentOnceTarget(Csafemsgqueue& results, const CloudContext& cloud, FileOpenLock& lock)
        : m_real(results, cloud, lock) {}
    std::unique_ptr<UploadWorker> MakeWorker(std::vector<FileObjectPtr> files,
                                             const SessionValues& session) override {
        // The first worker asked for does nothing and posts nothing, so its file stays in the
        // active queue as being uploaded. Later calls go to the real cloud target.
        if (m_silent) {
            m_silent = false;
            return std::make_unique<SilentWorker>();
        }
        return m_real.MakeWorker(std::move(files), session);
    }

private:
    class SilentWorker final : public UploadWorker {
        void Work() override {}
    };
    CloudUploadTarget m_real;
    bool m_silent = true;
};

// Files wait, the server answers, nothing goes up: after ten minutes one warning names the
// file that waits longest, a file without a live worker is offered again, and the window gets
// the report. The time of an outage does not count.
TEST_F(SchedulerTest, AQueueThatStopsMovingWhileTheServerAnswersIsReportedOncePerStall) {
    constexpr std::uint64_t kStallMs = UploadQueueWatchdog::kStallMs;
    const std::string warning = "[Warning]: Nothing was uploaded for 10 minutes";

    struct Case {
        const char* name;
        cloudsim::Fault fault;
        bool stalls;
    };
    cloudsim::Fault refused;
    refused.refuse = true;
    refused.refuseMessage = "not now";
    cloudsim::Fault serverDown;
    serverDown.httpStatus = 503;
    std::uint64_t stalls = 0;
    // The outage comes first and lasts as long as the refusals do, so the two rounds differ in one
    // thing: whether the server answers.
    for (const Case& c : {Case{"server out", serverDown, false}, Case{"refused", refused, true}}) {
        SCOPED_TRACE(c.name);
        sim->SetFault("fileNameMap", c.fault);
        const FileObjectPtr stuck = MakeFile(std::string(c.name) + "1.dcm", 100);
        const FileObjectPtr later = MakeFile(std::string(c.name) + "2.dcm", 100);
        Offer(stuck);
        Offer(later);
        const std::uint64_t start = clock.NowMs();
        // Twice the stall time, so a warning repeated for the same stall would be counted as a
        // second one.
        ASSERT_TRUE(Tick([&] { return clock.NowMs() - start >= 2 * kStallMs; }, 1000));
        std::string text = ReadLogMessages(log.logFilePath());
        if (!c.stalls) {
            EXPECT_EQ(text.find(warning), std::string::npos) << text;
            // The number goes up with each stall, so an unchanged one means no new report for the
            // window.
            EXPECT_EQ(scheduler.LastStall().number, stalls);
            sim->ClearFaults();
            ASSERT_TRUE(Tick([&] { return Active() == 0 && WaitingFiles() == 0; }));
            continue;
        }
        ++stalls;
        EXPECT_EQ(Occurrences(text, warning), 1u) << text;
        EXPECT_NE(text.find(warning +
                            " although the server answers: 2 file(s) wait, the oldest "
                            "is '" +
                            stuck->fileInfo.fullPath + "'"),
                  std::string::npos)
            << text;
        const UploadStallReport report = scheduler.LastStall();
        EXPECT_EQ(report.number, stalls);
        // Both files are still waiting; the one offered first is named.
        EXPECT_EQ(report.oldestFile, stuck->fileInfo.fullPath);
        EXPECT_EQ(report.waitingFiles, 2u);

        sim->ClearFaults();
        // The queues have to be empty before the next part, or these files would be counted in its
        // stall.
        ASSERT_TRUE(Tick([&] { return Active() == 0 && WaitingFiles() == 0; }));
        text = ReadLogMessages(log.logFilePath());
        EXPECT_NE(text.find("Uploads move again"), std::string::npos);
    }

    // Files recorded as being uploaded whose worker is gone, or ended without a word: offered
    // again at the stall, and uploaded.
    SilentOnceTarget silent(results, *context, openLock);
    scheduler.SetUploadTarget(&silent);
    const FileObjectPtr orphan = MakeFile("orphan.dcm", 100);
    // Placed in the active queue as if a worker had it, under a name that no worker of this
    // scheduler carries. Such a file is not picked up by an ordinary tick.
    orphan->status = FileStatus::Uploading;
    orphan->workerName = "UploadDicomFileThread[999]";
    // Still waiting, so it is the first for which the target makes a worker, and it gets the
    // silent one. The orphan is not offered before the stall and goes to the real target.
    const FileObjectPtr unanswered = MakeFile("unanswered.dcm", 100);
    {
        std::lock_guard<std::recursive_mutex> lock(studies.ModelMutex());
        queues.active[orphan->fileInfo.fullPath] = orphan;
        queues.active[unanswered->fileInfo.fullPath] = unanswered;
    }
    const std::uint64_t start = clock.NowMs();
    ASSERT_TRUE(Tick([&] { return Active() == 0; }, 1000));
    // Neither file could move earlier, so less time than the stall needs would mean that something
    // else had offered them again.
    EXPECT_GE(clock.NowMs() - start, kStallMs);
    EXPECT_EQ(StoredCount("orphan.dcm"), 1);
    EXPECT_EQ(StoredCount("unanswered.dcm"), 1);
    EXPECT_EQ(scheduler.WorkerCount(), 0u);
    const std::string text = ReadLogMessages(log.logFilePath());
    EXPECT_NE(text.find("[Warning]: Upload file '" + orphan->fileInfo.fullPath +
                        "' had no live worker (UploadDicomFileThread[999]); offered again"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" ended without a result for its files"), std::string::npos) << text;
    // Both files were stuck in the same stall, so the number goes up by one and not by two.
    EXPECT_EQ(scheduler.LastStall().number, stalls + 1);
    // `silent` ends with this test body, before the fixture's scheduler does.
    scheduler.SetUploadTarget(nullptr);
}

}  // namespace
}  // namespace tavrinel::testing
