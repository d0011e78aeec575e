/*
 * Stores delivery receipts in StudiesInfo.Verified and answers which studies have one or still
 * wait for one. The selects empty their output first, then step until SQLite stops returning rows.
 * They return true only if the last step was SQLITE_DONE, so after false the output may hold part
 * of the rows.
 */
#include <sqlite3.h>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/store/SqlStatement.h"

namespace tavrinel {

// Older files open as they are, with one column more.
bool DBManager::AddReceiptColumn() {
    return AddColumnIfMissing("StudiesInfo", "Verified", "text(20)");
}

bool DBManager::SelectStudyInstances(const std::string& studyUid,
                                     std::vector<StudyInstanceRow>& rows) {
    rows.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    SqlStatement select(db, "select SOPUID, UploadFlag from FilesInfo where StudyUID=?;",
                        {studyUid});
    int step = SQLITE_ERROR;
    while ((step = select.Step()) == SQLITE_ROW) {
        rows.push_back({select.Text(0), select.Text(1) == "1"});
    }
    return step == SQLITE_DONE;
}

bool DBManager::UpdateStudyReceipt(const std::string& studyUid, const std::string& receipt) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // A uid without a study row changes nothing and still counts as success.
    SqlStatement update(db, "update StudiesInfo set Verified=? where UID=?;", {receipt, studyUid});
    if (update.Step() == SQLITE_DONE) return true;
    log().WriteLog("[Error]: UpdateStudyReceipt() is Failed !");
    return false;
}

bool DBManager::SelectStudyReceipts(std::map<std::string, std::string>& receipts) {
    receipts.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // The comparison is not true for NULL in SQL, so studies that never had a receipt drop out
    // together with the empty ones.
    SqlStatement select(db, "select UID, Verified from StudiesInfo where Verified<>'';", {});
    int step = SQLITE_ERROR;
    while ((step = select.Step()) == SQLITE_ROW) receipts[select.Text(0)] = select.Text(1);
    return step == SQLITE_DONE;
}

bool DBManager::SelectStudiesAwaitingReceipt(std::vector<std::string>& studyUids) {
    studyUids.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    // The first subquery keeps out studies without file rows, which the second would let through.
    // With flags 1, 1, 0 a study is left out; once the third is 1 it is listed, until its receipt
    // is no longer empty.
    SqlStatement select(db,
                        "select UID from StudiesInfo where ifnull(Verified,'')='' and exists "
                        "(select 1 from FilesInfo where StudyUID=UID) and not exists "
                        "(select 1 from FilesInfo where StudyUID=UID and UploadFlag<>1);",
                        {});
    int step = SQLITE_ERROR;
    while ((step = select.Step()) == SQLITE_ROW) studyUids.push_back(select.Text(0));
    return step == SQLITE_DONE;
}

}  // namespace tavrinel
