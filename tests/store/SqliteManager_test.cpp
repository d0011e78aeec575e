/*
 * Checks SqliteManager on temporary database files: opening, statements, transactions and what is
 * reported when they fail. Most tests act through the manager and then read the file with
 * QueryRows or QueryOne, whose separate connection sees what has been committed. Failures are
 * checked through the false result, lastErrorCode, lastErrorText and, where one is due, the log
 * line. An open transaction holds back other threads until it is ended, rolled back or closed.
 */
#include "tavrinel/store/SqliteManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "StatementLog.h"
#include "StoreFixture.h"

namespace tavrinel {
namespace {

using testing::LogFolder;
using testing::QueryOne;
using testing::QueryRows;

// Gives each test its own folder, database and table T, whose primary key K is what the
// duplicate-key tests collide with.
class SqliteManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.file("test.db");
        ASSERT_TRUE(manager.open(path));
        ASSERT_TRUE(manager.executeSql("create table T (K text primary key, V text);"));
    }

    DBColManager col(const std::string& name, const std::string& value) {
        DBColManager c;
        c.name = name;
        c.value = value;
        return c;
    }

    // True does not prove that a row was written, because an insert with a key that is already
    // there also succeeds.
    bool insert(const std::string& key, const std::string& value) {
        DBColManager cols[2] = {col("K", key), col("V", value)};
        return manager.executeInsert("T", cols, 2);
    }

    // Declared before the manager, which takes its log from here; members are destroyed in reverse
    // order, so the manager goes first.
    LogFolder folder;
    SqliteManager manager{folder.log()};
    std::string path;
};

TEST_F(SqliteManagerTest, open_twice_keeps_the_first_handle) {
    sqlite3* first = manager.handle();
    // Opening while already open succeeds and ignores the new path, so a caller has to close first
    // to switch files.
    EXPECT_TRUE(manager.open(folder.file("other.db")));
    EXPECT_EQ(manager.handle(), first);
    EXPECT_FALSE(std::filesystem::exists(folder.file("other.db")));
}

TEST_F(SqliteManagerTest, table_existence_test) {
    EXPECT_FALSE(manager.TableIsExist(""));
    EXPECT_TRUE(manager.TableIsExist("T"));  // the count aborts the statement, read as "exists"
    EXPECT_FALSE(manager.TableIsExist("Missing"));
    // Placed unescaped between quotes, this name would add or '1'='1' to the condition and match
    // every row; escaped, it is one odd name that no table has.
    EXPECT_FALSE(manager.TableIsExist("T' or '1'='1"));
    EXPECT_FALSE(manager.executeCountSql(""));
    // True does not show that the statement ran: SQLite rejects this one for its missing table,
    // yet lastErrorCode stays 0.
    EXPECT_TRUE(manager.executeCountSql("select count(*) from NoSuchTable;"));
    EXPECT_EQ(manager.lastErrorCode, 0);
}

TEST_F(SqliteManagerTest, fixed_statements_are_the_documented_texts) {
    // Attached after SetUp, so the create statement is not among the recorded texts.
    testing::StatementLog statements(manager.handle());
    manager.TableIsExist("FilesInfo");
    manager.beginTransaction();
    manager.endTransaction();
    manager.beginTransaction();
    manager.rollbackTransaction();
    EXPECT_EQ(statements.Take(),
              (std::vector<std::string>{
                  "select count(*) from sqlite_master where type = 'table' and name = 'FilesInfo';",
                  "begin transaction;", "end transaction;", "begin transaction;",
                  "rollback transaction;"}));
}

TEST_F(SqliteManagerTest, constraint_is_success_for_inserts_only) {
    ASSERT_TRUE(insert("k", "first"));
    // The duplicate key leaves the first row as it was and still counts as success, which lets
    // callers insert again without checking first.
    EXPECT_TRUE(insert("k", "second"));
    EXPECT_EQ(QueryOne(path, "select V from T where K='k';"), "first");
    EXPECT_TRUE(manager.executeSql("insert into T(K, V) values ('k', 'third');"));

    ASSERT_TRUE(insert("j", "other"));
    EXPECT_FALSE(manager.executeUpdateSql("update T set K='k' where K='j';"));
    EXPECT_EQ(manager.lastErrorCode, SQLITE_CONSTRAINT);
    EXPECT_FALSE(manager.executeSql("not sql at all;"));
    EXPECT_EQ(manager.lastErrorCode, SQLITE_ERROR);
    EXPECT_TRUE(folder.messages().empty()) << "rejected statements are logged by the callers";
}

TEST_F(SqliteManagerTest, awkward_values_round_trip_byte_identical) {
    for (const std::string& value : testing::AwkwardValues()) {
        SCOPED_TRACE(value.substr(0, 40));
        const std::string key = "key " + value;
        ASSERT_TRUE(insert(key, value));
        // The doubled value differs from the inserted one, so an update that matched no row would
        // be noticed; O'Brien becomes O'BrienO'Brien.
        DBColManager update[1] = {col("V", value + value)};
        const std::string where = DBAccessManager::equalsFragment("K", key);
        ASSERT_TRUE(manager.executeUpdate("T", update, 1, where.c_str()));
        EXPECT_EQ(QueryOne(path, "select V from T where K=" + DBAccessManager::quoteText(key)),
                  value + value);
        ASSERT_TRUE(manager.executeDelete("T", where.c_str()));
        EXPECT_EQ(QueryOne(path, "select count(*) from T;"), "0");
    }
}

TEST_F(SqliteManagerTest, operations_on_a_closed_database_fail_with_their_texts) {
    manager.close();
    manager.close();  // harmless
    char** table = nullptr;
    int rows = 0, cols = 0;
    DBColManager c[1] = {col("K", "v")};
    const std::string error = "[Error]: db not open !";
    const std::string shortText = "db not open!";
    const std::string shortLog = "[Error]:Open db is error! ";
    // The texts are not uniform: they differ by method in brackets, capitals and wording, and for
    // some the log line is not the same as lastErrorText. Each pair is pinned as it stands.
    struct Case {
        const char* what;
        std::function<bool()> call;
        std::string text;
        std::string logLine;
    } cases[] = {
        {"createTable", [&] { return manager.createTable("T", c, 1); }, "[error]: db not open !",
         "[error]: db not open !"},
        {"executeInsert", [&] { return manager.executeInsert("T", c, 1); }, error, error},
        {"executeSql", [&] { return manager.executeSql("select 1;"); }, error, error},
        {"executeUpdateSql", [&] { return manager.executeUpdateSql("select 1;"); }, error, error},
        {"executeDeleteSql", [&] { return manager.executeDeleteSql("select 1;"); }, error, error},
        {"executeSelectFileName",
         [&] { return manager.executeSelectFileName("T", nullptr, &table, &rows, &cols); }, error,
         error},
        {"executeSelectUploadTime",
         [&] { return manager.executeSelectUploadTime("T", nullptr, &table, &rows, &cols); }, error,
         error},
        {"beginTransaction", [&] { return manager.beginTransaction(); }, error, error},
        {"endTransaction", [&] { return manager.endTransaction(); }, error, error},
        {"rollbackTransaction", [&] { return manager.rollbackTransaction(); }, error, error},
        {"executeCountSql", [&] { return manager.executeCountSql("select 1;"); }, shortText,
         shortLog},
        {"executeSelectFileNameUploadTime",
         [&] {
             return manager.executeSelectFileNameUploadTime("T", nullptr, &table, &rows, &cols);
         },
         shortText, shortLog},
        {"executeUpdate", [&] { return manager.executeUpdate("T", c, 1, nullptr); }, shortText,
         shortLog},
        {"executeDelete", [&] { return manager.executeDelete("T", nullptr); }, shortText, shortLog},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        manager.lastErrorCode = 0;
        manager.lastErrorText.clear();
        const size_t before = folder.messages().size();
        EXPECT_FALSE(k.call());
        EXPECT_EQ(manager.lastErrorCode, -1);
        EXPECT_EQ(manager.lastErrorText, k.text);
        const auto lines = folder.messages();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back(), k.logLine);
    }
    // The failed selects left the output pointer alone, so there is no table to free.
    EXPECT_EQ(table, nullptr);
}

// SQLite does not read a file's content when it opens it, so open has to touch the database itself
// to find out that these files are unusable.
TEST(SqliteManagerOpen, bad_files_fail_to_open_and_stay_untouched) {
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text file", std::string("this is not a database, just some text\n", 39)},
        {"random bytes", std::string(8192, '\x5a')},
        {"truncated header", std::string("SQLite format 3\0\x10\0", 19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogFolder folder;
        const std::string path = folder.file("buffer.db");
        testing::WriteFile(path, c.bytes);
        SqliteManager manager(folder.log());
        EXPECT_FALSE(manager.open(path));
        EXPECT_FALSE(manager.isOpen());
        EXPECT_NE(manager.lastErrorCode, 0);
        EXPECT_EQ(manager.lastErrorText, "opten db '" + path + "' Fail !");
        ASSERT_EQ(folder.messages().size(), 1u);
        EXPECT_EQ(folder.messages()[0], manager.lastErrorText);
        EXPECT_EQ(testing::ReadFile(path), c.bytes);
    }
}

TEST(SqliteManagerOpen, missing_folder_fails) {
    LogFolder folder;
    SqliteManager manager(folder.log());
    const std::string path = folder.file("no/such/folder/buffer.db");
    // SQLite creates a missing file but not missing folders, hence SQLITE_CANTOPEN.
    EXPECT_FALSE(manager.open(path));
    EXPECT_EQ(manager.lastErrorCode, SQLITE_CANTOPEN);
    EXPECT_EQ(folder.messages(), std::vector<std::string>{"opten db '" + path + "' Fail !"});
}

TEST_F(SqliteManagerTest, transactions_commit_and_roll_back) {
    ASSERT_TRUE(manager.beginTransaction());
    // The second begin fails at once instead of blocking, and the first transaction stays open for
    // the insert and rollback below.
    EXPECT_FALSE(manager.beginTransaction()) << "no nesting on one thread";
    ASSERT_TRUE(insert("a", "1"));
    ASSERT_TRUE(manager.rollbackTransaction());
    EXPECT_EQ(QueryOne(path, "select count(*) from T;"), "0");

    ASSERT_TRUE(manager.beginTransaction());
    ASSERT_TRUE(insert("b", "2"));
    ASSERT_TRUE(manager.endTransaction());
    EXPECT_EQ(QueryOne(path, "select K from T;"), "b");
    EXPECT_FALSE(manager.endTransaction()) << "no transaction is open";
    EXPECT_FALSE(manager.rollbackTransaction());
}

// The intake thread's transaction and the window thread's statements share one connection:
// the window thread's work waits for the transaction instead of joining it or failing.
TEST_F(SqliteManagerTest, another_threads_work_waits_for_an_open_transaction) {
    ASSERT_TRUE(insert("shared", "0"));
    ASSERT_TRUE(manager.beginTransaction());
    ASSERT_TRUE(insert("mine", "x"));

    // 1 means the other thread is about to begin its transaction, 2 that its begin has returned.
    // The plain bools are read after join, which orders the access.
    std::atomic<int> stage{0};
    bool otherBegin = false, otherUpdate = false, otherEnd = false;
    std::thread other([&] {
        stage = 1;
        otherBegin = manager.beginTransaction();
        stage = 2;
        otherUpdate = manager.executeUpdateSql("update T set V='1' where K='shared';");
        otherEnd = manager.endTransaction();
    });
    while (stage.load() < 1) std::this_thread::yield();
    // Gives the other thread time to pass beginTransaction if nothing holds it. A slow thread can
    // hide a missing wait but cannot make a correct run fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 1) << "the other thread must wait for this transaction";
    ASSERT_TRUE(manager.rollbackTransaction());
    other.join();
    EXPECT_TRUE(otherBegin);
    EXPECT_TRUE(otherUpdate);
    EXPECT_TRUE(otherEnd);
    // The row mine went with the rollback. The update to shared survived, which it would not have
    // done inside the first transaction.
    EXPECT_EQ(QueryRows(path, "select K, V from T order by K;"),
              std::vector<std::string>{"shared|1"});
}

TEST_F(SqliteManagerTest, close_inside_a_transaction_releases_the_connection) {
    ASSERT_TRUE(manager.beginTransaction());
    ASSERT_TRUE(insert("a", "1"));
    manager.close();
    // Opening from another thread would hang here if close had kept the connection locked for the
    // thread that began the transaction.
    std::thread other([&] { EXPECT_TRUE(manager.open(path)); });
    other.join();
    // Closing discarded the uncommitted insert.
    EXPECT_EQ(QueryOne(path, "select count(*) from T;"), "0");
    EXPECT_TRUE(manager.beginTransaction());
    EXPECT_TRUE(manager.endTransaction());
}

}  // namespace
}  // namespace tavrinel
