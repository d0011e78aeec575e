#pragma once

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/store/DBAccessManager.h"

namespace tavrinel {

// Runs the builders' statements on one SQLite connection in serialized mode and turns result
// codes into true/false plus lastErrorCode. Every operation returns true on success.
//
// Threads: a transaction belongs to the thread that began it. Until that thread ends or rolls
// it back, every other thread's operation on this connection waits, so one thread's statements
// never land in (or get rolled back with) another thread's transaction, and a second thread's
// begin waits instead of failing.
class SqliteManager : public DBAccessManager {
public:
    // How long a statement waits for another connection's lock on the file.
    static constexpr int kBusyTimeoutMs = 5000;

    explicit SqliteManager(const AppLog& log);
    ~SqliteManager() override;
    SqliteManager(const SqliteManager&) = delete;
    SqliteManager& operator=(const SqliteManager&) = delete;

    // True when already open or the file opened and reads as a database (a file that is not one
    // fails here, logged as "opten db '<path>' Fail !"). The file is never recreated.
    bool open(const std::string& path) override;
    void close() override;
    bool createTable(const std::string& table, const DBColManager* columns, int count) override;
    // True when the table exists, and also when the test itself fails; false for an empty name.
    bool TableIsExist(const std::string& name);
    bool executeCountSql(const std::string& sql) override;
    // Result 0 or 19 (constraint) count as success. The row is makeInsertSql's; its quoted values
    // are bound to a prepared form of that statement kept for the connection.
    bool executeInsert(const std::string& table, const DBColManager* columns, int count) override;
    bool executeSql(const std::string& sql) override;
    // Result 0 only.
    bool executeUpdateSql(const std::string& sql) override;
    bool executeDeleteSql(const std::string& sql) override;
    bool executeUpdate(const std::string& table, const DBColManager* columns, int count,
                       const char* where) override;
    bool executeDelete(const std::string& table, const char* where);
    // Fill a sqlite3_get_table result (header row first); the caller frees it with
    // sqlite3_free_table.
    bool executeSelectFileNameUploadTime(const std::string& table, const char* where,
                                         char*** result, int* rows, int* columns) override;
    bool executeSelectFileName(const std::string& table, const char* where, char*** result,
                               int* rows, int* columns) override;
    bool executeSelectUploadTime(const std::string& table, const char* where, char*** result,
                                 int* rows, int* columns) override;
    bool beginTransaction();
    bool endTransaction();
    bool rollbackTransaction();

    bool isOpen();
    // The raw handle (tests and diagnostics only); null while closed.
    sqlite3* handle() { return db; }

protected:
    // Held by a thread for a sequence of calls that must not interleave with other threads;
    // recursive so the calls themselves can take it again.
    std::recursive_mutex& connectionMutex() { return m_connectionMutex; }
    const AppLog& log() const { return m_log; }

    // Texts and log lines of a call made while the database is closed (one style per operation).
    enum class NotOpenStyle { CreateTable, Error, Short };
    bool failNotOpen(NotOpenStyle style);

    // `sql` prepared once for this connection and kept until it closes; null (and the error
    // set) when it cannot be prepared. Use it through SqlStatement, under connectionMutex().
    sqlite3_stmt* keptStatement(const std::string& sql);

    sqlite3* db = nullptr;

private:
    enum class Conversion { None, ToDatabase, ToOem };
    // The statement in the charset its operation runs it in; false (and the error set) when
    // the conversion fails.
    bool convert(const std::string& sql, Conversion conversion, std::string& text);
    bool run(const std::string& sql, Conversion conversion, bool constraintIsSuccess,
             NotOpenStyle notOpenStyle);
    bool select(const std::string& sql, Conversion conversion, NotOpenStyle notOpenStyle,
                char*** result, int* rows, int* columns);
    bool runTransactionStatement(const char* sql);
    // The prepared "insert into T(a, b) values (?, ?);" for these columns; null (and the error
    // set) when it cannot be prepared.
    sqlite3_stmt* insertStatement(const std::string& table, const DBColManager* columns, int count);
    void releaseTransactionIfClosed();

    const AppLog& m_log;
    std::recursive_mutex m_connectionMutex;
    std::map<std::string, sqlite3_stmt*> m_keptStatements;  // by statement text
    // How many extra holds of m_connectionMutex the transaction's owner keeps (0 or 1).
    int m_transactionHolds = 0;
};

}  // namespace tavrinel
