/*
 * Counts the files a study database lists as not uploaded, splits them into waiting and failed,
 * and adds the last upload when that table exists. ReadUploadSummary works on a connection the
 * caller owns and adapts its queries to the columns it finds. StudyDatabaseReader owns a read-only
 * connection for the same work: Open() has to succeed before Read().
 */
#include "tavrinel/store/UploadSummary.h"

#include "tavrinel/store/SqlStatement.h"

namespace tavrinel {
namespace {

// A query that fails also gives false, the same as a missing table.
bool HasTable(sqlite3* db, const char* table) {
    SqlStatement present(db, "select count(*) from sqlite_master where type='table' and name=?;",
                         {table});
    return present.Step() == SQLITE_ROW && present.Int(0) > 0;
}

// The message describes the connection's latest call, so this must run before anything else uses
// db.
bool Failed(sqlite3* db, std::string& error) {
    error = sqlite3_errmsg(db);
    return false;
}

}  // namespace

bool ReadUploadSummary(sqlite3* db, std::size_t failedListed, UploadSummary& summary,
                       std::string& error) {
    // Old results are dropped first; a later failure leaves the parts read up to then.
    summary = UploadSummary();
    if (!HasTable(db, "FilesInfo")) {
        error = "no FilesInfo table: not a study database";
        return false;
    }
    // A flag other than 0 or 1 loads as a failed file at the next start.
    const bool described = TableHasColumn(db, "FilesInfo", "UploadError") == 1;
    // With the error column, an integer flag 0 and no error means waiting, flag 0 with an error
    // text means failed, and flag 2 means failed. A NULL flag becomes '', which is neither 0 nor
    // 1, so it counts as failed.
    const std::string failedWhere =
        described ? "(ifnull(UploadError,'')<>'' or ifnull(UploadFlag,'') not in (0, 1))"
                  : "ifnull(UploadFlag,'') not in (0, 1)";
    // Files with flags 0, 0 and 5 in two studies, without errors, give 2, 2 and 1. The outer
    // ifnull is needed because sum over no rows is NULL.
    const std::string counts =
        "select count(distinct StudyUID), "
        "ifnull(sum(case when " +
        failedWhere +
        " then 0 else 1 end), 0), "
        "ifnull(sum(case when " +
        failedWhere +
        " then 1 else 0 end), 0) "
        "from FilesInfo where ifnull(UploadFlag,'')<>1;";
    SqlStatement count(db, counts.c_str(), {});
    if (count.Step() != SQLITE_ROW) return Failed(db, error);
    summary.studiesWaiting = count.Int(0);
    summary.filesWaiting = count.Int(1);
    summary.filesFailed = count.Int(2);

    if (summary.filesFailed > 0 && failedListed > 0) {
        // Both forms return four columns in the order of FailedUpload's fields, with '' standing
        // in where the error columns do not exist.
        const std::string list =
            std::string("select FileName, StudyUID, ") +
            (described ? "ifnull(UploadError,''), ifnull(UploadErrorTime,'') " : "'', '' ") +
            "from FilesInfo where ifnull(UploadFlag,'')<>1 and " + failedWhere +
            (described ? " order by UploadErrorTime desc, FileName" : " order by FileName") +
            " limit " + std::to_string(failedListed) + ";";
        SqlStatement select(db, list.c_str(), {});
        int step = SQLITE_ERROR;
        while ((step = select.Step()) == SQLITE_ROW) {
            FailedUpload file{select.Text(0), select.Text(1), select.Text(2), select.Text(3)};
            if (file.error.empty()) file.error = "recorded as failed";
            summary.failed.push_back(std::move(file));
        }
        // Leaving the loop on anything but SQLITE_DONE means the list was cut short by an error.
        if (step != SQLITE_DONE) return Failed(db, error);
    }

    if (HasTable(db, "LastUpload")) {
        SqlStatement last(db, "select ifnull(Time,''), ifnull(FileName,'') from LastUpload;", {});
        // The first row is used; an empty table leaves both strings empty and is no error.
        const int step = last.Step();
        if (step == SQLITE_ROW) {
            summary.lastUploadTime = last.Text(0);
            summary.lastUploadFile = last.Text(1);
        } else if (step != SQLITE_DONE) {
            return Failed(db, error);
        }
    }
    return true;
}

StudyDatabaseReader::~StudyDatabaseReader() {
    sqlite3_close(m_db);
}

bool StudyDatabaseReader::Open(const std::string& path, std::string& error) {
    // Reopening drops the earlier connection first, so a failed Open leaves the reader closed.
    sqlite3_close(m_db);
    m_db = nullptr;
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    // Reading the header tells a file that is no database at once.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(handle, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // The message belongs to the handle and must be copied before the close. Without a handle,
        // the text comes from the code alone.
        error = handle != nullptr ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return false;
    }
    m_db = handle;
    return true;
}

bool StudyDatabaseReader::Read(std::size_t failedListed, UploadSummary& summary,
                               std::string& error) {
    if (m_db == nullptr) {
        error = "not open";
        return false;
    }
    return ReadUploadSummary(m_db, failedListed, summary, error);
}

}  // namespace tavrinel
