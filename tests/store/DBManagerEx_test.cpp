/*
 * Exercises DBManagerEx on a real SQLite file in a temporary folder. An inserted path waits under
 * mode "0", is marked "1" once it has been taken, returns to "0" when it is inserted again, and is
 * deleted by path. Results are read through the class itself or through a second connection to the
 * same file, which sees only what has been committed. Further tests cover a closed database, a
 * file that is no database, and a writer that holds the lock.
 */
#include "ordwell/DBManagerEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "StoreFixture.h"

namespace {

using tavrinel::testing::LogFolder;
using tavrinel::testing::QueryOne;
using tavrinel::testing::QueryRows;

// The cells of a get_table result, header first.
std::vector<std::string> Cells(char** table, int rows, int columns) {
    std::vector<std::string> cells;
    // The row count leaves out the header, so two rows of one column give (2 + 1) * 1 = 3 cells.
    // For an empty result SQLite reports 0 columns and no header, which is why the tests then
    // expect an empty list.
    for (int i = 0; i < (rows + 1) * columns; ++i) cells.push_back(table[i] ? table[i] : "<null>");
    return cells;
}

class DBManagerExTest : public ::testing::Test {
protected:
    // The opening is done here and not in a constructor, because ASSERT_ macros need a function
    // that returns void.
    void SetUp() override {
        path = folder.file(DBManagerEx::kFileName);
        ASSERT_TRUE(scp.open(path));
    }

    std::vector<std::string> select(const std::string& mode) {
        char** table = nullptr;
        int rows = -1, columns = -1;
        EXPECT_TRUE(scp.SelectFilesInfoByManageMode(mode, &table, &rows, &columns));
        std::vector<std::string> cells = Cells(table, rows, columns);
        // The table belongs to the caller. Its cells have been copied into strings before it is
        // freed.
        sqlite3_free_table(table);
        return cells;
    }

    // Declared first, so the folder is destroyed only after the database object that has its file
    // in it.
    LogFolder folder;
    std::string path;
    DBManagerEx scp;
};

TEST_F(DBManagerExTest, waiting_files_are_taken_once) {
    ASSERT_TRUE(scp.InsertSCPFileInfo("/images/a.dcm", "20240101080000"));
    ASSERT_TRUE(scp.InsertSCPFileInfo("/images/b.dcm", "20240101080001"));
    EXPECT_EQ(select("0"),
              (std::vector<std::string>{"FilePath", "/images/a.dcm", "/images/b.dcm"}));
    EXPECT_EQ(select("1"), std::vector<std::string>{});

    ASSERT_TRUE(scp.UpdateSCPFileManageMode({{"/images/a.dcm", 111}, {"/images/b.dcm", 111}}, "1"));
    EXPECT_EQ(select("0"), std::vector<std::string>{});
    EXPECT_EQ(select("1"),
              (std::vector<std::string>{"FilePath", "/images/a.dcm", "/images/b.dcm"}));

    // Stored again: waiting again.
    ASSERT_TRUE(scp.InsertSCPFileInfo("/images/a.dcm", "20240102080000"));
    // Only the path stored again is waiting; the other one keeps mode "1".
    EXPECT_EQ(select("0"), (std::vector<std::string>{"FilePath", "/images/a.dcm"}));

    ASSERT_TRUE(scp.DeleteSCPInfo("/images/b.dcm"));
    // Deleting a path that was never stored is a success as well.
    ASSERT_TRUE(scp.DeleteSCPInfo("/images/never.dcm"));
    // One row is left after the other path was deleted, so storing the first path twice replaced
    // its row and did not add a second.
    EXPECT_EQ(QueryOne(path, "select count(*) from SCPFilesInfo;"), "1");
}

TEST_F(DBManagerExTest, awkward_paths_are_stored_found_marked_and_deleted) {
    std::map<std::string, int> files;
    for (const std::string& value : tavrinel::testing::AwkwardValues()) {
        const std::string filePath = "/srv/" + value + ".dcm";
        ASSERT_TRUE(scp.InsertSCPFileInfo(filePath, "20240101000000"));
        files[filePath] = 111;
    }
    std::vector<std::string> expected{"FilePath"};
    // The map hands out its paths in sorted order, so the expected list needs no sorting of its
    // own.
    for (const auto& [filePath, source] : files) expected.push_back(filePath);
    std::vector<std::string> waiting = select("0");
    // Sorting starts behind the first cell, which is the header and has to stay in front.
    std::sort(waiting.begin() + 1, waiting.end());
    EXPECT_EQ(waiting, expected);

    // Pasted into the SQL text, this mode would match every row. As a value it matches none.
    EXPECT_EQ(select("0' or '1'='1"), std::vector<std::string>{}) << "the mode is a value";
    ASSERT_TRUE(scp.UpdateSCPFileManageMode(files, "1"));
    EXPECT_EQ(select("0"), std::vector<std::string>{});
    for (const auto& [filePath, source] : files) ASSERT_TRUE(scp.DeleteSCPInfo(filePath));
    EXPECT_EQ(QueryOne(path, "select count(*) from SCPFilesInfo;"), "0");
}

TEST_F(DBManagerExTest, schema_and_reopen) {
    ASSERT_TRUE(scp.InsertSCPFileInfo("/x.dcm", "20240101000000"));
    EXPECT_TRUE(scp.open(path)) << "already open";
    scp.close();
    // WAL mode is recorded in the database file, so a separate connection finds it after the first
    // one has closed.
    EXPECT_EQ(QueryOne(path, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(QueryOne(path, "select FilePath, ManageMode, StoreTime from SCPFilesInfo;"),
              "/x.dcm|0|20240101000000");
    DBManagerEx again;
    ASSERT_TRUE(again.open(path));
    char** table = nullptr;
    int rows = 0, columns = 0;
    ASSERT_TRUE(again.SelectFilesInfoByManageMode("0", &table, &rows, &columns));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(columns, 1);
    sqlite3_free_table(table);
}

TEST_F(DBManagerExTest, closed_database_fails_every_operation) {
    scp.close();
    // Closing a second time must do no harm.
    scp.close();
    // The outputs start with values a caller might have left in them, so the checks can tell that
    // a failed call clears them.
    char** table = reinterpret_cast<char**>(1);
    int rows = 5, columns = 5;
    EXPECT_FALSE(scp.SelectFilesInfoByManageMode("0", &table, &rows, &columns));
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(rows, 0);
    EXPECT_FALSE(scp.UpdateSCPFileManageMode({{"/a", 111}}, "1"));
    EXPECT_FALSE(scp.DeleteSCPInfo("/a"));
    EXPECT_FALSE(scp.InsertSCPFileInfo("/a", "1"));
    // SQLite's own result codes are not negative, so -1 marks a call made without an open
    // database.
    EXPECT_EQ(scp.lastErrorCode(), -1);
}

TEST(DBManagerExOpen, a_file_that_is_not_a_database_is_refused_and_kept) {
    LogFolder folder;
    const std::string path = folder.file(DBManagerEx::kFileName);
    // The file is filled with one letter and lacks the header SQLite looks for, so it is rejected
    // as no database.
    const std::string bytes(4096, 'x');
    tavrinel::testing::WriteFile(path, bytes);
    DBManagerEx scp;
    EXPECT_FALSE(scp.open(path));
    EXPECT_FALSE(scp.isOpen());
    EXPECT_EQ(scp.lastErrorCode(), SQLITE_NOTADB);
    EXPECT_EQ(tavrinel::testing::ReadFile(path), bytes);
}

// The receiver holds its write lock for a moment; the agent's marking waits instead of failing,
// and its reads go on meanwhile.
TEST_F(DBManagerExTest, waits_for_the_receivers_write_lock) {
    ASSERT_TRUE(scp.InsertSCPFileInfo("/a.dcm", "20240101000000"));
    sqlite3* receiver = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &receiver), SQLITE_OK);
    // "begin immediate" takes the write lock at once. The insert gives only the path, so the mode
    // of this row comes from the table's default.
    ASSERT_EQ(sqlite3_exec(receiver,
                           "begin immediate; insert into SCPFilesInfo(FilePath) "
                           "values ('/b.dcm');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // In WAL mode a reader sees the last committed state, so it neither waits for the open
    // transaction nor sees its row.
    EXPECT_EQ(select("0"), (std::vector<std::string>{"FilePath", "/a.dcm"}));

    std::atomic<bool> done{false};
    // A plain bool is enough here, since it is read only after the join. `done` is read while the
    // thread may still be running and therefore has to be atomic.
    bool marked = false;
    std::thread agent([&] {
        marked = scp.UpdateSCPFileManageMode({{"/a.dcm", 111}}, "1");
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After 200 ms the update must still be waiting, having neither failed nor gone through.
    EXPECT_FALSE(done.load());
    ASSERT_EQ(sqlite3_exec(receiver, "commit;", nullptr, nullptr, nullptr), SQLITE_OK);
    agent.join();
    sqlite3_close(receiver);
    EXPECT_TRUE(marked);
    // The first path is marked and the second, now committed, is waiting, so its default mode is
    // "0".
    EXPECT_EQ(select("0"), (std::vector<std::string>{"FilePath", "/b.dcm"}));
}

}  // namespace

TEST_F(DBManagerExTest, commits_that_wait_only_at_checkpoints_still_reach_the_other_connection) {
    ASSERT_TRUE(scp.SetSyncEveryCommit(false));
    ASSERT_TRUE(scp.InsertSCPFileInfo("/images/c.dcm", "20240101080000"));
    DBManagerEx agent;
    ASSERT_TRUE(agent.open(path));
    char** table = nullptr;
    int rows = -1, columns = -1;
    // The first connection is still open at this point, so the row is visible because it was
    // committed and not because the database was closed.
    ASSERT_TRUE(agent.SelectFilesInfoByManageMode("0", &table, &rows, &columns));
    EXPECT_EQ(Cells(table, rows, columns), (std::vector<std::string>{"FilePath", "/images/c.dcm"}));
    sqlite3_free_table(table);
    scp.close();
    // On a closed database the setting is refused, and the error text gives the reason.
    EXPECT_FALSE(scp.SetSyncEveryCommit(true));
    EXPECT_EQ(scp.lastErrorText(), "db not open");
}
