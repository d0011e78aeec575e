#include <sqlite3.h>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel {

namespace {

// A prepared statement with its values bound, finalized at scope end.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, std::initializer_list<std::string> values) {
        if (db == nullptr || sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
            return;
        }
        int index = 1;
        for (const std::string& value : values) {
            sqlite3_bind_text(m_statement, index++, value.c_str(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT);
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_statement != nullptr ? sqlite3_step(m_statement) : SQLITE_ERROR; }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(m_statement, column);
        return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    int Int(int column) const { return sqlite3_column_int(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace

// Older files open as they are, with one column more.
bool DBManager::AddReceiptColumn() {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    Statement present(db,
                      "select count(*) from pragma_table_info('StudiesInfo') "
                      "where name='Verified';",
                      {});
    if (present.Step() != SQLITE_ROW) return false;
    if (present.Int(0) > 0) return true;
    if (sqlite3_exec(db, "alter table StudiesInfo add column Verified text(20);", nullptr, nullptr,
                     nullptr) == SQLITE_OK) {
        return true;
    }
    log().WriteLog(std::string("[Error]: Adding the column Verified to StudiesInfo is Failed: ") +
                   sqlite3_errmsg(db));
    return false;
}

bool DBManager::SelectStudyInstances(const std::string& studyUid,
                                     std::vector<StudyInstanceRow>& rows) {
    rows.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    Statement select(db, "select SOPUID, UploadFlag from FilesInfo where StudyUID=?;", {studyUid});
    int step = SQLITE_ERROR;
    while ((step = select.Step()) == SQLITE_ROW) {
        rows.push_back({select.Text(0), select.Text(1) == "1"});
    }
    return step == SQLITE_DONE;
}

bool DBManager::UpdateStudyReceipt(const std::string& studyUid, const std::string& receipt) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    Statement update(db, "update StudiesInfo set Verified=? where UID=?;", {receipt, studyUid});
    if (update.Step() == SQLITE_DONE) return true;
    log().WriteLog("[Error]: UpdateStudyReceipt() is Failed !");
    return false;
}

bool DBManager::SelectStudyReceipts(std::map<std::string, std::string>& receipts) {
    receipts.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    Statement select(db, "select UID, Verified from StudiesInfo where Verified<>'';", {});
    int step = SQLITE_ERROR;
    while ((step = select.Step()) == SQLITE_ROW) receipts[select.Text(0)] = select.Text(1);
    return step == SQLITE_DONE;
}

bool DBManager::SelectStudiesAwaitingReceipt(std::vector<std::string>& studyUids) {
    studyUids.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    Statement select(db,
                     "select UID from StudiesInfo where ifnull(Verified,'')='' and exists "
                     "(select 1 from FilesInfo where StudyUID=UID) and not exists "
                     "(select 1 from FilesInfo where StudyUID=UID and UploadFlag<>1);",
                     {});
    int step = SQLITE_ERROR;
    while ((step = select.Step()) == SQLITE_ROW) studyUids.push_back(select.Text(0));
    return step == SQLITE_DONE;
}

}  // namespace tavrinel
