/*
 * Keeps the outcome of uploads in the database: a failure text and time on the file's own row, and
 * a single LastUpload row for the latest success. AddOutcomeRecords has to run first, because the
 * update statements name the columns and the table it creates. RecordUploadSuccess clears what
 * RecordUploadFailure wrote for the same path. Each method takes the recursive connection mutex
 * itself.
 */
#include <sqlite3.h>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/store/SqlStatement.h"

namespace tavrinel {

bool DBManager::AddColumnIfMissing(const char* table, const char* column, const char* type) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    const int present = TableHasColumn(db, table, column);
    // 0 means the column is absent. An answer other than 0 or 1 returns false here, so the table
    // is not altered when its columns could not be examined.
    if (present != 0) return present == 1;
    const std::string sql =
        std::string("alter table ") + table + " add column " + column + " " + type + ";";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    log().WriteLog(std::string("[Error]: Adding the column ") + column + " to " + table +
                   " is Failed: " + sqlite3_errmsg(db));
    return false;
}

// Older files open as they are, with the failure columns and the last-upload table added.
bool DBManager::AddOutcomeRecords() {
    if (!AddColumnIfMissing("FilesInfo", "UploadError", "text(1000)") ||
        !AddColumnIfMissing("FilesInfo", "UploadErrorTime", "text(14)")) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // One row: the last successful upload, which outlives the pruning of the uploaded rows.
    if (sqlite3_exec(
            db,
            "create table if not exists LastUpload (Id integer primary key check (Id = 1), "
            "Time text(14), FileName text(2000));",
            nullptr, nullptr, nullptr) != SQLITE_OK) {
        log().WriteLog(std::string("[Error]: Creating the table LastUpload is Failed: ") +
                       sqlite3_errmsg(db));
        return false;
    }
    return true;
}

bool DBManager::RecordUploadFailure(const std::string& fileName, const std::string& error) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // An empty error is stored as "failed", so the row still shows that an upload went wrong.
    SqlStatement update(
        keptStatement("update FilesInfo set UploadError=?, UploadErrorTime=? where FileName=?;"),
        {error.empty() ? std::string("failed") : error, m_now(), fileName});
    // SQLITE_DONE also comes back when no row has this path, so true does not prove that a row was
    // changed.
    if (update.Step() == SQLITE_DONE) return true;
    log().WriteLog("[Error]: RecordUploadFailure() is Failed !");
    return false;
}

bool DBManager::RecordUploadSuccess(const std::string& fileName) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // Called for every delivery: the statements stay prepared.
    SqlStatement clear(keptStatement("update FilesInfo set UploadError=null, UploadErrorTime=null "
                                     "where FileName=? and UploadError is not null;"),
                       {fileName});
    // Id is fixed at 1, so each success replaces the row of the one before.
    SqlStatement last(
        keptStatement("insert or replace into LastUpload(Id, Time, FileName) values (1, ?, ?);"),
        {m_now(), fileName});
    // The LastUpload row is written only if clearing the failure succeeded.
    if (clear.Step() == SQLITE_DONE && last.Step() == SQLITE_DONE) return true;
    log().WriteLog("[Error]: RecordUploadSuccess() is Failed !");
    return false;
}

bool DBManager::SelectUploadSummary(std::size_t failedListed, UploadSummary& summary) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // The handle is null while no database is open.
    if (db == nullptr) return false;
    std::string error;
    if (ReadUploadSummary(db, failedListed, summary, error)) return true;
    lastErrorText = error;
    return false;
}

}  // namespace tavrinel
