/*
 * Keeps the file table of the buffer database behind one mutex-guarded SQLite connection. Opening
 * checks the file and lets prepareConnection set up the schema before the connection counts as
 * usable. The table operations take the lock, refuse when nothing is open, run their SQL, and
 * store a failure's code and message before the lock is released. The mutex is not recursive, so
 * code running under it must use m_db directly rather than call the public methods.
 */
#include "ordwell/DBManagerEx.h"

namespace {

using Lock = std::lock_guard<std::mutex>;

// A prepared statement finalized at scope end.
class Statement {
public:
    // A failed prepare leaves the statement null, so prepareResult must be checked before binding
    // or running.
    Statement(sqlite3* db, const char* sql) {
        m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int prepareResult() const { return m_rc; }
    sqlite3_stmt* get() const { return m_stmt; }
    void bind(int index, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the call.
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    // Runs to completion and resets for the next use; SQLITE_OK on success.
    int run() {
        const int rc = sqlite3_step(m_stmt);
        // Without the reset, the next bind would be refused; UpdateSCPFileManageMode reuses one
        // statement for all its paths.
        sqlite3_reset(m_stmt);
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

}  // namespace

SqliteManagerEx::~SqliteManagerEx() {
    close();
}

bool SqliteManagerEx::open(const std::string& path) {
    Lock lock(m_mutex);
    if (m_db != nullptr) return true;
    // A failed open usually still yields a handle, which holds the message and has to be closed.
    int rc = sqlite3_open_v2(path.c_str(), &m_db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // Set before the first statement, so the header read and the schema setup also wait for a
    // lock.
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // Reading the header turns a file that is not a database into a failed open.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(m_db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK || !prepareConnection()) {
        // prepareConnection records its own failure. The message is read from the handle, so this
        // comes before the close.
        if (rc != SQLITE_OK) failWith(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

void SqliteManagerEx::close() {
    Lock lock(m_mutex);
    if (m_db == nullptr) return;
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool SqliteManagerEx::isOpen() {
    Lock lock(m_mutex);
    return m_db != nullptr;
}

int SqliteManagerEx::lastErrorCode() {
    Lock lock(m_mutex);
    return m_lastErrorCode;
}

std::string SqliteManagerEx::lastErrorText() {
    Lock lock(m_mutex);
    return m_lastErrorText;
}

// Needs the lock held, and must run before another call on the connection replaces SQLite's
// message. The constant false lets callers return the result directly.
bool SqliteManagerEx::failWith(int code) {
    m_lastErrorCode = code;
    const char* message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    m_lastErrorText = message != nullptr ? message : "";
    return false;
}

bool SqliteManagerEx::failNotOpen() {
    m_lastErrorCode = -1;
    m_lastErrorText = "db not open";
    return false;
}

bool DBManagerEx::open(const std::string& path) {
    return SqliteManagerEx::open(path);
}

// Runs with the lock already held by open; an existing table keeps its rows.
bool DBManagerEx::prepareConnection() {
    // WAL persists in the file; the receiver's connection finds it already set.
    static const char* const kSchema =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE IF NOT EXISTS SCPFilesInfo (FilePath text primary key, "
        "ManageMode text not null default '0', StoreTime text);"
        "CREATE INDEX IF NOT EXISTS SCPFilesInfoByMode ON SCPFilesInfo(ManageMode);";
    const int rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || failWith(rc);
}

// The upsert changes an existing row in place and keeps its rowid, which breaks ties in
// SelectFilesInfoByManageMode.
bool DBManagerEx::InsertSCPFileInfo(const std::string& filePath, const std::string& storeTime) {
    Lock lock(m_mutex);
    if (m_db == nullptr) return failNotOpen();
    Statement insert(m_db,
                     "insert into SCPFilesInfo(FilePath, ManageMode, StoreTime) values (?1, '0', "
                     "?2) on conflict(FilePath) do update set ManageMode='0', "
                     "StoreTime=excluded.StoreTime;");
    if (insert.prepareResult() != SQLITE_OK) return failWith(insert.prepareResult());
    insert.bind(1, filePath);
    insert.bind(2, storeTime);
    const int rc = insert.run();
    return rc == SQLITE_OK || failWith(rc);
}

bool DBManagerEx::SelectFilesInfoByManageMode(const std::string& manageMode, char*** result,
                                              int* rows, int* columns) {
    *result = nullptr;
    *rows = 0;
    *columns = 0;
    // The outputs are cleared first, so they are defined even when the database is not open.
    Lock lock(m_mutex);
    if (m_db == nullptr) return failNotOpen();
    // sqlite3_get_table takes text only: the mode goes in %Q-quoted.
    char* sql = sqlite3_mprintf(
        "select FilePath from SCPFilesInfo where ManageMode=%Q order by StoreTime, rowid;",
        manageMode.c_str());
    if (sql == nullptr) return failWith(SQLITE_NOMEM);
    // Two matching files give rows 2 and columns 1, with the paths at indexes 1 and 2, since rows
    // leaves out the header.
    const int rc = sqlite3_get_table(m_db, sql, result, rows, columns, nullptr);
    sqlite3_free(sql);
    if (rc != SQLITE_OK) {
        sqlite3_free_table(*result);
        *result = nullptr;
        *rows = 0;
        *columns = 0;
        return failWith(rc);
    }
    return true;
}

// The map's int values are not used. A path without a record changes no row and is no failure; an
// empty map commits an empty transaction.
bool DBManagerEx::UpdateSCPFileManageMode(const std::map<std::string, int>& files,
                                          const std::string& manageMode) {
    Lock lock(m_mutex);
    if (m_db == nullptr) return failNotOpen();
    // Immediate: take the write lock up front (waiting for the receiver) rather than fail to
    // upgrade a read transaction half-way through.
    int rc = sqlite3_exec(m_db, "begin immediate;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return failWith(rc);
    {
        Statement update(m_db, "update SCPFilesInfo set ManageMode=?1 where FilePath=?2;");
        rc = update.prepareResult();
        for (auto it = files.begin(); rc == SQLITE_OK && it != files.end(); ++it) {
            update.bind(1, manageMode);
            update.bind(2, it->first);
            rc = update.run();
        }
    }
    if (rc == SQLITE_OK) rc = sqlite3_exec(m_db, "commit;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // Saved before the rollback, which would replace the message on the connection.
        failWith(rc);
        sqlite3_exec(m_db, "rollback;", nullptr, nullptr, nullptr);
        return false;
    }
    return true;
}

bool DBManagerEx::DeleteSCPInfo(const std::string& filePath) {
    Lock lock(m_mutex);
    if (m_db == nullptr) return failNotOpen();
    Statement remove(m_db, "delete from SCPFilesInfo where FilePath=?1;");
    if (remove.prepareResult() != SQLITE_OK) return failWith(remove.prepareResult());
    remove.bind(1, filePath);
    const int rc = remove.run();
    return rc == SQLITE_OK || failWith(rc);
}

// The setting belongs to the connection and is not stored in the file, so it has to be made again
// after a reopen.
bool DBManagerEx::SetSyncEveryCommit(bool everyCommit) {
    Lock lock(m_mutex);
    if (m_db == nullptr) return failNotOpen();
    const int rc = sqlite3_exec(
        m_db, everyCommit ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;", nullptr,
        nullptr, nullptr);
    return rc == SQLITE_OK || failWith(rc);
}
