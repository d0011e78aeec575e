/*
 * Runs SQL text for the table operations on one SQLite connection and reports each outcome as true
 * or false, leaving the code of most failures in lastErrorCode. Most calls follow one path: take
 * the recursive mutex, test db, convert the text to the charset it needs, then execute it through
 * run() or select(). Inserts whose values are all quoted instead bind them to a prepared statement
 * kept in a map. A transaction spans calls by keeping one extra hold on the mutex, which the end,
 * the rollback or close() gives back. open() has to succeed first, and close() finalizes the kept
 * statements before it lets the connection go.
 */
#include "tavrinel/store/SqliteManager.h"

#include <cstdlib>
#include <exception>

#include "tavrinel/store/DbText.h"

namespace tavrinel {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Row callback of the existence test: a non-zero return (a count of 1 or more) aborts the
// statement, which is how the caller learns that the count was not 0.
int countCallback(void*, int columnCount, char** values, char**) {
    // A count of 0 lets sqlite3_exec finish with SQLITE_OK, which executeCountSql turns into
    // false; a count of 3 is returned as 3, sqlite3_exec gives SQLITE_ABORT and the answer is
    // true. A row with more than one column is treated like a count of 0.
    if (columnCount != 1 || values[0] == nullptr) return 0;
    return std::atoi(values[0]);
}

}  // namespace

SqliteManager::SqliteManager(const AppLog& log) : m_log(log) {}

SqliteManager::~SqliteManager() {
    // close() takes the mutex, so destruction waits while another thread has a transaction open.
    close();
}

bool SqliteManager::open(const std::string& path) {
    Lock lock(m_connectionMutex);
    // A second open keeps the current connection even when the path differs; close() has to come
    // first to change files.
    if (db != nullptr) return true;
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // sqlite3_open reads nothing; reading the header now turns a file that is not a database
    // into a failed open instead of a connection on which every later statement fails.
    // Another program reading the file (a backup, a support tool) holds a shared lock for a
    // moment; a commit waits for it instead of failing at once.
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(handle, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand out a handle even when the open fails, so it is closed here; for a null
        // handle the call does nothing.
        sqlite3_close(handle);
        lastErrorCode = rc;
        lastErrorText = "opten db '" + path + "' Fail !";
        m_log.WriteLog(lastErrorText);
        return false;
    }
    // The member is set after the header was read, so a non-null db means the file passed as a
    // database.
    db = handle;
    return true;
}

void SqliteManager::close() {
    Lock lock(m_connectionMutex);
    if (db == nullptr) return;
    // Prepared statements belong to the connection. Left unfinalized, they would keep it alive as
    // a zombie after sqlite3_close_v2.
    for (auto& [sql, statement] : m_keptStatements) sqlite3_finalize(statement);
    m_keptStatements.clear();
    sqlite3_close_v2(db);  // an open transaction is rolled back
    db = nullptr;
    // With an open transaction this thread holds the mutex twice, once from beginTransaction and
    // once from the guard above. The loop drops the first; the guard drops the second on return,
    // and waiting threads then find db null.
    while (m_transactionHolds > 0) {
        --m_transactionHolds;
        m_connectionMutex.unlock();
    }
}

bool SqliteManager::isOpen() {
    Lock lock(m_connectionMutex);
    return db != nullptr;
}

bool SqliteManager::failNotOpen(NotOpenStyle style) {
    // SQLite's own result codes are not negative, so -1 tells a closed database from a failed
    // statement.
    lastErrorCode = -1;
    switch (style) {
        case NotOpenStyle::CreateTable:
            lastErrorText = "[error]: db not open !";
            m_log.WriteLog(lastErrorText);
            break;
        case NotOpenStyle::Error:
            lastErrorText = "[Error]: db not open !";
            m_log.WriteLog(lastErrorText);
            break;
        case NotOpenStyle::Short:
            lastErrorText = "db not open!";
            m_log.WriteLog("[Error]:Open db is error! ");
            break;
    }
    return false;
}

// Exceptions from the converters end here as SQLITE_ERROR with their text, so callers need to
// handle just the false return.
bool SqliteManager::convert(const std::string& sql, Conversion conversion, std::string& text) {
    try {
        text = conversion == Conversion::ToDatabase ? store_text::MemoryToDatabase(sql)
               : conversion == Conversion::ToOem    ? store_text::DatabaseToOem(sql)
                                                    : sql;
    } catch (const std::exception& error) {
        lastErrorCode = SQLITE_ERROR;
        lastErrorText = error.what();
        return false;
    }
    // An unusable code page converts to nothing; running "" would report success.
    if (text.empty() && !sql.empty()) {
        lastErrorCode = SQLITE_ERROR;
        lastErrorText = "Error in conversion.";
        return false;
    }
    return true;
}

// The flag decides what a violated constraint means: with it, inserting a duplicate key returns
// true and the existing row stays. lastErrorCode is written on failure alone, so after a success
// it may still show an older error.
bool SqliteManager::run(const std::string& sql, Conversion conversion, bool constraintIsSuccess,
                        NotOpenStyle notOpenStyle) {
    Lock lock(m_connectionMutex);
    if (db == nullptr) return failNotOpen(notOpenStyle);
    std::string text;
    if (!convert(sql, conversion, text)) return false;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK || (constraintIsSuccess && rc == SQLITE_CONSTRAINT)) return true;
    lastErrorCode = rc;
    return false;
}

// On success the table has rows + 1 lines, because the header is not counted: 2 rows of 3 columns
// give 9 pointers. When the database is closed or the conversion fails, the three outputs stay as
// the caller set them.
bool SqliteManager::select(const std::string& sql, Conversion conversion, NotOpenStyle notOpenStyle,
                           char*** result, int* rows, int* columns) {
    Lock lock(m_connectionMutex);
    if (db == nullptr) return failNotOpen(notOpenStyle);
    std::string text;
    if (!convert(sql, conversion, text)) return false;
    const int rc = sqlite3_get_table(db, text.c_str(), result, rows, columns, nullptr);
    if (rc == SQLITE_OK) return true;
    lastErrorCode = rc;
    return false;
}

bool SqliteManager::createTable(const std::string& table, const DBColManager* columns, int count) {
    Lock lock(m_connectionMutex);
    if (db == nullptr) return failNotOpen(NotOpenStyle::CreateTable);
    // run() locks the mutex again, which works because it is recursive.
    return run(makeCreateTableSql(table, columns, count), Conversion::None, false,
               NotOpenStyle::CreateTable);
}

// The name is compared with =, which is case-sensitive here although SQLite's table names are not:
// "filesinfo" does not match a table created as "FilesInfo".
bool SqliteManager::TableIsExist(const std::string& name) {
    if (name.empty()) return false;
    return executeCountSql("select count(*) from sqlite_master where type = 'table' and name = " +
                           quoteText(name) + ";");
}

// The statement runs without charset conversion. An empty statement or a closed database gives
// false, unlike a query that fails while running.
bool SqliteManager::executeCountSql(const std::string& sql) {
    if (sql.empty()) return false;
    Lock lock(m_connectionMutex);
    if (db == nullptr) return failNotOpen(NotOpenStyle::Short);
    // Abort (a count >= 1) and every other failure alike read as "exists".
    return sqlite3_exec(db, sql.c_str(), countCallback, nullptr, nullptr) != SQLITE_OK;
}

bool SqliteManager::executeInsert(const std::string& table, const DBColManager* columns,
                                  int count) {
    // Unquoted values are SQL text by definition: they go into the statement as written.
    for (int i = 0; i < count; ++i) {
        // One unquoted column sends the whole row down the built-statement path, since a bound
        // value would be stored as text instead of being evaluated as SQL.
        if (!columns[i].quoted) {
            return run(makeInsertSql(table, columns, count), Conversion::ToDatabase, true,
                       NotOpenStyle::Error);
        }
    }
    // The lock covers everything from the lookup to the reset, because threads share the kept
    // statement and its bindings.
    Lock lock(m_connectionMutex);
    if (db == nullptr) return failNotOpen(NotOpenStyle::Error);
    sqlite3_stmt* statement = insertStatement(table, columns, count);
    if (statement == nullptr) return false;
    // Quoted values are bound: the same row as the built statement, without parsing it again
    // for every row.
    const bool identity = store_text::MemoryIsUtf8();
    for (int i = 0; i < count; ++i) {
        const std::string& value = columns[i].value;
        int rc;
        if (identity) {
            // SQLITE_STATIC binds the caller's bytes without a copy. They stay valid through the
            // step, and the bindings are cleared before returning. Parameters count from 1, hence
            // i + 1.
            rc = sqlite3_bind_text(statement, i + 1, value.data(), static_cast<int>(value.size()),
                                   SQLITE_STATIC);
        } else {
            std::string text;
            if (!convert(value, Conversion::ToDatabase, text)) {
                sqlite3_clear_bindings(statement);
                return false;
            }
            // The converted text dies at the end of this block, so SQLite has to take its own
            // copy.
            rc = sqlite3_bind_text(statement, i + 1, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
        // Values bound before the failure are cleared too, so the kept statement does not hold
        // pointers into the caller's columns.
        if (rc != SQLITE_OK) {
            sqlite3_clear_bindings(statement);
            lastErrorCode = rc;
            return false;
        }
    }
    // An insert returns no rows, so success is SQLITE_DONE. The reset makes the statement ready
    // for new bindings; its own result is ignored because the step has already given the specific
    // code.
    int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
    if (rc == SQLITE_OK || rc == SQLITE_CONSTRAINT) return true;
    lastErrorCode = rc;
    return false;
}

sqlite3_stmt* SqliteManager::insertStatement(const std::string& table, const DBColManager* columns,
                                             int count) {
    std::string names;
    std::string marks;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            names += ", ";
            marks += ", ";
        }
        names += columns[i].name;
        marks += '?';
    }
    // Values stay out of the text, so rows with the same table and the same columns in the same
    // order share one prepared statement.
    std::string sql = "insert into " + table;
    sql += "(" + names + ") values (" + marks + ");";
    return keptStatement(sql);
}

// Takes no lock itself: the caller must hold the mutex while it looks up and uses the statement.
// The map owns the result, so callers must not finalize it.
sqlite3_stmt* SqliteManager::keptStatement(const std::string& sql) {
    if (db == nullptr) return nullptr;
    auto cached = m_keptStatements.find(sql);
    if (cached != m_keptStatements.end()) return cached->second;
    sqlite3_stmt* statement = nullptr;
    const int rc =
        sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    // A failed preparation is not remembered, so the same text can succeed later, for example once
    // its table exists.
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        lastErrorCode = rc;
        return nullptr;
    }
    m_keptStatements.emplace(sql, statement);
    return statement;
}

bool SqliteManager::executeSql(const std::string& sql) {
    return run(sql, Conversion::ToDatabase, true, NotOpenStyle::Error);
}

// Unlike executeSql, a violated constraint counts as a failure here.
bool SqliteManager::executeUpdateSql(const std::string& sql) {
    return run(sql, Conversion::ToDatabase, false, NotOpenStyle::Error);
}

bool SqliteManager::executeDeleteSql(const std::string& sql) {
    return run(sql, Conversion::ToDatabase, false, NotOpenStyle::Error);
}

bool SqliteManager::executeUpdate(const std::string& table, const DBColManager* columns, int count,
                                  const char* where) {
    return run(makeUpdateSql(table, columns, count, where), Conversion::ToDatabase, false,
               NotOpenStyle::Short);
}

bool SqliteManager::executeDelete(const std::string& table, const char* where) {
    return run(makeDeleteSql(table, where), Conversion::ToDatabase, false, NotOpenStyle::Short);
}

bool SqliteManager::executeSelectFileNameUploadTime(const std::string& table, const char* where,
                                                    char*** result, int* rows, int* columns) {
    // This select passes through the OEM conversion, while the two below run as built; with UTF-8
    // in memory the text is the same either way.
    return select(makeSelectFileNameUploadTimeSql(table, where), Conversion::ToOem,
                  NotOpenStyle::Short, result, rows, columns);
}

bool SqliteManager::executeSelectFileName(const std::string& table, const char* where,
                                          char*** result, int* rows, int* columns) {
    return select(makeSelectFileNameSql(table, where), Conversion::None, NotOpenStyle::Error,
                  result, rows, columns);
}

bool SqliteManager::executeSelectUploadTime(const std::string& table, const char* where,
                                            char*** result, int* rows, int* columns) {
    return select(makeSelectUploadTimeSql(table, where), Conversion::None, NotOpenStyle::Error,
                  result, rows, columns);
}

bool SqliteManager::beginTransaction() {
    // Waits here while another thread's transaction is open.
    m_connectionMutex.lock();
    if (db == nullptr) {
        failNotOpen(NotOpenStyle::Error);
        m_connectionMutex.unlock();
        return false;
    }
    const int rc = sqlite3_exec(db, "begin transaction;", nullptr, nullptr, nullptr);
    // SQLite refuses a begin inside an open transaction. The lock just taken is released, and the
    // hold of the transaction already running stays.
    if (rc != SQLITE_OK) {
        lastErrorCode = rc;
        m_connectionMutex.unlock();
        return false;
    }
    // A begin can succeed with a hold still kept when the earlier transaction ended by another
    // route, such as a commit passed to executeSql. That hold then serves the new transaction and
    // the extra lock is returned, so the count never passes 1.
    if (m_transactionHolds == 0) {
        ++m_transactionHolds;  // the connection stays with this thread until end or rollback
    } else {
        m_connectionMutex.unlock();
    }
    return true;
}

bool SqliteManager::runTransactionStatement(const char* sql) {
    Lock lock(m_connectionMutex);
    if (db == nullptr) return failNotOpen(NotOpenStyle::Error);
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) lastErrorCode = rc;
    // The check follows the statement because SQLite's autocommit state, not the result code,
    // tells whether the transaction is over.
    releaseTransactionIfClosed();
    return rc == SQLITE_OK;
}

void SqliteManager::releaseTransactionIfClosed() {
    // Only the owner can be here while holds are kept, since it holds the mutex. A failed commit
    // leaves the transaction open, and the connection stays with its owner until the rollback.
    if (m_transactionHolds > 0 && sqlite3_get_autocommit(db) != 0) {
        // The caller's guard still holds the mutex, so this takes the depth from 2 to 1 and other
        // threads get in when the caller returns.
        --m_transactionHolds;
        m_connectionMutex.unlock();
    }
}

// In SQLite "end" is another word for commit. After a failure that leaves the transaction open,
// the thread must try again or roll back, or the others keep waiting.
bool SqliteManager::endTransaction() {
    return runTransactionStatement("end transaction;");
}

bool SqliteManager::rollbackTransaction() {
    return runTransactionStatement("rollback transaction;");
}

}  // namespace tavrinel
