/*
 * Puts a study database through a kill during recording, a file size limit, missing write
 * permission and damaged bytes, then checks what is left on disk. The kill, the size limit and the
 * dropped rights happen in forked children, because they would cripple the test process itself. A
 * child reports over a pipe, and the parent then reads the same database file. Damage is instead
 * written straight into the file while no manager has it open.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "DBManagerFixture.h"
#include "StudyBuilder.h"

namespace tavrinel {
namespace {

using testing::QueryOne;

// Runs `body` in a child process and returns what it wrote to the pipe; the child ends with
// _exit so nothing of the test process runs twice.
std::string RunInChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "<pipe failed>";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::string answer = body();
        if (write(fds[1], answer.data(), answer.size()) < 0) _exit(2);
        _exit(0);
    }
    // The parent must drop its own write end, or the read loop below would wait for end of file
    // forever after the child has exited.
    close(fds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    close(fds[0]);
    int status = 0;
    // The exit status is not examined: a body that dies early shows up as an empty answer, which
    // the caller's comparison rejects.
    waitpid(child, &status, 0);
    return answer;
}

std::string IntegrityCheck(const std::string& path) {
    return QueryOne(path, "PRAGMA integrity_check;");
}

class FaultTest : public testing::DBManagerTest {
protected:
    // Declared before the builder, which is constructed from it; members are initialised in
    // declaration order.
    FileIdSequence ids;
    testing::StudyBuilder builder{ids};
};

// The process dies while its recording transaction is open, or just after it committed:
// after reopening, the study is there whole or not at all.
TEST_F(FaultTest, a_process_killed_while_recording_leaves_all_or_nothing) {
    struct Case {
        const char* what;
        int killAfterFileRows;  // -1: after the recording returned
        const char* expectedFiles;
    } cases[] = {
        {"killed after 1 file row", 1, "0"},
        {"killed after 250 file rows", 250, "0"},
        {"killed after 500 file rows, before the commit", 500, "0"},
        {"killed after the commit", -1, "500"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counts below cover whole tables, so the rows of the previous case have to go first.
        exec("delete from FilesInfo; delete from SeriesInfo; delete from StudiesInfo;");
        auto study = builder.Study("1.2." + std::to_string(++round), 500, 3);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            // SQLite takes a plain function pointer as hook, so the lambda cannot capture and
            // reaches its descriptor and counter through statics. They are set after the fork, in
            // the child's memory alone.
            static int writeFd;
            static int rowsLeft;
            writeFd = fds[1];
            rowsLeft = c.killAfterFileRows;
            // Counts file rows as SQLite writes them; at the chosen row the child tells the
            // parent and waits to be killed inside the transaction.
            sqlite3_update_hook(
                manager->handle(),
                [](void*, int, const char*, const char* table, sqlite3_int64) {
                    // Study and series rows are not counted. Starting from 250, the counter
                    // reaches 0 at the 250th file row; starting from -1 it moves away from 0, so
                    // the recording runs to its end.
                    if (std::string(table) != "FilesInfo" || --rowsLeft != 0) return;
                    if (write(writeFd, "k", 1) < 0) _exit(3);
                    // Staying inside the hook keeps the insert unfinished and the transaction open
                    // until the kill arrives.
                    for (;;) pause();
                },
                nullptr);
            const bool recorded = manager->AddStudyAllInfoEx(study);
            if (write(writeFd, recorded ? "k" : "f", 1) < 0) _exit(3);
            for (;;) pause();
        }
        close(fds[1]);
        char signal = 0;
        // Blocks until the child has reached its chosen point, so the kill needs no timing guess.
        ASSERT_EQ(read(fds[0], &signal, 1), 1);
        close(fds[0]);
        EXPECT_EQ(signal, 'k');
        // SIGKILL cannot be caught, so the child runs no destructor and no rollback of its own.
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        restart();  // a new process opens the file: the hot journal is rolled back
        EXPECT_EQ(IntegrityCheck(path), "ok");
        EXPECT_EQ(count("FilesInfo"), c.expectedFiles);
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address.
        EXPECT_EQ(count("StudiesInfo"), c.expectedFiles == std::string("0") ? "0" : "1");
        EXPECT_EQ(count("SeriesInfo"), c.expectedFiles == std::string("0") ? "0" : "3");
    }
}

TEST_F(FaultTest, a_full_disk_fails_the_recording_and_keeps_the_file_sound) {
    ASSERT_TRUE(manager->AddStudyAllInfoEx(builder.Study("1.1", 10)));
    // 2000 files built from a 2000-character value need far more room than the 65536 bytes of
    // growth allowed below.
    auto big = builder.Study("1.2", 2000, 1, std::string(2000, 'x'));
    const auto size = std::filesystem::file_size(path);
    const std::string answer = RunInChild([&] {
        // The file system refuses to let any file of this process grow beyond 64 KiB more.
        signal(SIGXFSZ, SIG_IGN);
        // With the signal ignored, a write past the limit returns an error instead of ending the
        // process. Lowering the hard limit as well cannot be undone without privileges, hence the
        // child.
        rlimit limit{static_cast<rlim_t>(size + 65536), static_cast<rlim_t>(size + 65536)};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool recorded = manager->AddStudyAllInfoEx(big);
        // A small study on the same connection shows that the failed transaction was rolled back
        // and does not block the next one.
        const bool recordedAgain = manager->AddStudyAllInfoEx(builder.Study("1.3", 1));
        // The code is read after the second recording, so the expected answer also requires that a
        // success leaves the earlier error code in place.
        return std::string(recorded ? "recorded" : "failed") + " " +
               std::to_string(manager->lastErrorCode) + " then " +
               (recordedAgain ? "recorded" : "failed");
    });
    EXPECT_EQ(answer, "failed " + std::to_string(SQLITE_IOERR) + " then recorded");
    EXPECT_EQ(IntegrityCheck(path), "ok");
    EXPECT_EQ(count("StudiesInfo", "UID='1.2'"), "0");
    // Ten files of study 1.1 plus the one of 1.3, which the child committed.
    EXPECT_EQ(count("FilesInfo"), "11");
}

TEST_F(FaultTest, a_read_only_database_fails_every_write_and_stays_unchanged) {
    ASSERT_TRUE(manager->AddStudyAllInfoEx(builder.Study("1.1", 3)));
    manager->close();
    const std::string before = testing::ReadFile(path);
    // Root ignores permission bits, so the child also drops to an unprivileged user.
    std::filesystem::permissions(folder.dir(), std::filesystem::perms(0755));
    std::filesystem::permissions(path, std::filesystem::perms(0444));
    const std::string answer = RunInChild([&] {
        if (geteuid() == 0 && setuid(65534) != 0) return std::string("setuid failed");
        std::string result;
        DBManager readOnly(folder.log(), clock, receiver,
                           [] { return std::string("20240101120000"); });
        // Cuts the trailing slash off the folder name before passing it on.
        result += readOnly.openStudyDatabase(folder.dir().substr(0, folder.dir().size() - 1))
                      ? "open"
                      : "closed";
        result += readOnly.AddStudyAllInfoEx(builder.Study("1.2", 3)) ? " recorded" : " refused";
        result += " " + std::to_string(readOnly.lastErrorCode);
        result +=
            readOnly.insertTransferFileInfo("/a", "1", "", "", "0") ? " inserted" : " refused";
        StudyMap studies;
        DBManager::FileQueue queue;
        FileIdSequence loadIds;
        result += readOnly.LoadFilesInfo(studies, queue, loadIds)
                      ? " loaded " + std::to_string(studies.size())
                      : " unread";
        return result;
    });
    // Opening and reading still work and find study 1.1; the recording and the transfer insert are
    // refused.
    EXPECT_EQ(answer, "open refused " + std::to_string(SQLITE_READONLY) + " refused loaded 1");
    EXPECT_EQ(testing::ReadFile(path), before);
}

TEST_F(FaultTest, a_damaged_database_fails_without_being_recreated) {
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(manager->AddStudyAllInfoEx(
            builder.Study("1." + std::to_string(i), 100, 2, std::string(300, 'p'))));
    manager->close();
    const std::string intact = testing::ReadFile(path);
    ASSERT_GT(intact.size(), 100000u);

    // The second case replaces bytes 40960 to 45055, so the length stays the same and the start of
    // the file is intact. It therefore opens, and the damage surfaces when rows are read.
    struct Case {
        const char* what;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"cut in half", intact.substr(0, intact.size() / 2), false},
        {"a page in the middle overwritten",
         intact.substr(0, 40960) + std::string(4096, '\xa5') + intact.substr(45056), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::WriteFile(path, c.bytes);
        // Removed so that the messages checked below come from this case alone.
        std::filesystem::remove(folder.dir() + "Logs/Tavrinel.log");
        // restart() is no use here, since it asserts that opening succeeds.
        manager =
            std::make_unique<DBManager>(folder.log(), clock, receiver, [this] { return now; });
        EXPECT_EQ(manager->initDatabase(path), c.opens);
        if (!c.opens) {
            EXPECT_EQ(manager->lastErrorCode, SQLITE_CORRUPT);
            EXPECT_EQ(folder.messages(),
                      std::vector<std::string>{"opten db '" + path + "' Fail !"});
        } else {
            StudyMap studies;
            DBManager::FileQueue queue;
            FileIdSequence loadIds;
            EXPECT_FALSE(manager->LoadFilesInfo(studies, queue, loadIds));
            EXPECT_EQ(manager->lastErrorCode, SQLITE_CORRUPT);
            EXPECT_EQ(manager->lastErrorText, "database disk image is malformed");
        }
        manager->close();
        EXPECT_EQ(testing::ReadFile(path), c.bytes) << "never repaired or recreated";
    }
}

}  // namespace
}  // namespace tavrinel
