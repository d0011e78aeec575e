/*
 * Looks up recorded files by the identity of their DICOM instance and creates the index on SOPUID
 * that spares this lookup a scan of FilesInfo. Both methods hold the connection mutex while they
 * use the shared database handle.
 */
#include <sqlite3.h>

#include "tavrinel/base/AppLog.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/store/SqlStatement.h"

namespace tavrinel {

// An index only: files written by older versions open as they are and gain it.
bool DBManager::AddInstanceIndex() {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    if (sqlite3_exec(db, "create index if not exists FilesInfoSOPUID on FilesInfo(SOPUID);",
                     nullptr, nullptr, nullptr) == SQLITE_OK) {
        return true;
    }
    log().WriteLog(std::string("[Error]: Adding the index of FilesInfo.SOPUID is Failed: ") +
                   sqlite3_errmsg(db));
    return false;
}

bool DBManager::FindRecordedInstance(const DicomAttributes& instance, std::string& recordedPath) {
    recordedPath.clear();
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    SqlStatement select(
        db,
        "select FileName from FilesInfo where SOPUID=? and SeriesUID=? and "
        "StudyUID=? limit 1;",
        {instance.sopInstanceUid, instance.seriesInstanceUid, instance.studyInstanceUid});
    const int step = select.Step();
    if (step == SQLITE_ROW) recordedPath = select.Text(0);
    // True means only that the database answered: SQLITE_DONE without a row leaves recordedPath
    // empty, so a caller has to look at both.
    return step == SQLITE_ROW || step == SQLITE_DONE;
}

}  // namespace tavrinel
