#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "StoreFixture.h"
#include "support/FakeClock.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {

// A study database on a temp folder with a fake clock, a settable "now" and a receiver
// buffer database beside it.
class DBManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.open(folder.file(DBManagerEx::kFileName)));
        ASSERT_TRUE(manager->openStudyDatabase(folder.dir().substr(0, folder.dir().size() - 1)));
        path = folder.file("buffer.db");
        skipFsync();
    }

    // Commits still go through the journal (a killed process still rolls back), they just do
    // not wait for the disk: the many single-row commits of these tests stay fast on a busy
    // machine.
    void skipFsync() {
        ASSERT_EQ(
            sqlite3_exec(manager->handle(), "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr),
            SQLITE_OK);
    }

    // Reopens the file as a new process would.
    void restart() {
        manager =
            std::make_unique<DBManager>(folder.log(), clock, receiver, [this] { return now; });
        ASSERT_TRUE(manager->initDatabase(path));
        skipFsync();
    }

    // Runs a statement on a separate connection (seeding rows, breaking tables).
    void exec(const std::string& sql) {
        sqlite3* other = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql.substr(0, 200);
        sqlite3_free(message);
        sqlite3_close(other);
    }

    std::string count(const std::string& table, const std::string& where = "") {
        return QueryOne(
            path, "select count(*) from " + table + (where.empty() ? "" : " where " + where) + ";");
    }

    LogFolder folder;
    FakeClock clock;
    DBManagerEx receiver;
    std::string now = "20240101120000";
    std::unique_ptr<DBManager> manager =
        std::make_unique<DBManager>(folder.log(), clock, receiver, [this] { return now; });
    std::string path;
};

}  // namespace tavrinel::testing
