// The study database operations that read or fill the in-memory study model.
#include <boost/make_shared.hpp>
#include <cstdlib>
#include <vector>

#include "tavrinel/base/HeldLock.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/store/DBManager.h"
#include "tavrinel/store/DbText.h"

namespace tavrinel {

namespace {

// Sizes are held in signed 32-bit fields but mean unsigned numbers. A file of 3000000000 bytes
// sits in memory as -1294967296 and is written as "3000000000"; LoadFileRow reverses this with
// strtoul.
std::string Unsigned(std::int32_t value) {
    return std::to_string(static_cast<std::uint32_t>(value));
}

// Values are matched to columns by position alone, so the list has to follow the table order and
// must not be longer than columns.
void SetValues(std::vector<DBColManager>& columns, std::initializer_list<std::string> values) {
    size_t i = 0;
    for (const std::string& value : values) columns[i++].value = value;
}

// SQLite passes NULL cells as null pointers, which std::string and strtoul cannot take.
const char* Cell(char** values, int column) {
    return values[column] ? values[column] : "";
}

// Turns one FilesInfo row into a file object and files it under its study. The cell numbers follow
// the column order of LoadFilesInfoSql, so the two have to change together. Returning 0 lets
// SQLite go on to the next row, also after a row with too few columns was skipped.
int LoadFileRow(void* context, int columnCount, char** values, char**) {
    auto& param = *static_cast<DBManager::QueryFilesWhenLoadInfoParam*>(context);
    if (columnCount < 18) return 0;
    // The conversion is skipped when text in memory is UTF-8 already.
    const bool identity = store_text::MemoryIsUtf8();
    auto text = [values, identity](int column) {
        return identity ? std::string(Cell(values, column))
                        : store_text::DatabaseToMemory(Cell(values, column));
    };

    auto file = boost::make_shared<CFileObject>(param.ids);
    SplitFilePath(text(0), file->fileInfo);
    file->fileInfo.fileSize = static_cast<std::int32_t>(std::strtoul(Cell(values, 1), nullptr, 10));
    file->fileInfo.blockSize =
        static_cast<std::int32_t>(std::strtoul(Cell(values, 2), nullptr, 10));
    file->fileInfo.blockCount =
        static_cast<std::int32_t>(std::strtoul(Cell(values, 3), nullptr, 10));
    DicomAttributes& a = file->attributes;
    a.studyInstanceUid = text(4);
    a.seriesInstanceUid = text(5);
    a.sopInstanceUid = text(6);
    a.patientName = text(7);
    a.patientId = text(8);
    a.patientSex = text(9);
    a.patientAge = text(10);
    a.patientBirthDate = text(11);
    a.institutionName = text(12);
    a.modality = text(13);
    a.studyDescription = text(14);
    a.accessionNumber = text(15);
    const std::string flag = Cell(values, 16);
    // A flag that is neither "1" nor "0", NULL included, loads as Failed. insertFileInfo and
    // ExUpdateFileUploadFlag write "0" for every status but Uploaded, so a failed upload comes
    // back as Waiting after a restart.
    file->status = flag == "1"   ? FileStatus::Uploaded
                   : flag == "0" ? FileStatus::Waiting
                                 : FileStatus::Failed;
    file->source = static_cast<std::int32_t>(std::strtol(Cell(values, 17), nullptr, 10));
    file->recorded = 1;  // its row is in the database

    // Failed files are queued as well as waiting ones. The queue and the study share the same
    // object, so a status change is seen through both.
    if (file->status != FileStatus::Uploaded) param.filesToUpload[file->fileInfo.fullPath] = file;
    // A key with a null study is treated like a missing one and gets a new study. Files without a
    // study uid gather under the empty key.
    auto found = param.studies.find(a.studyInstanceUid);
    if (found != param.studies.end() && found->second) {
        found->second->AddFileToSeries(file);
    } else {
        auto study = boost::make_shared<CStudyObject>();
        study->AddFileToSeries(file);
        study->status = StudyStatus::Waiting;
        param.studies[a.studyInstanceUid] = study;
    }
    return 0;
}

int CopyCreateTime(void* context, int columnCount, char** values, char**) {
    auto& param = *static_cast<DBManager::QueryStudyCreateTimeParam*>(context);
    // NULL or empty text leaves the study's time as it was.
    if (columnCount > 0 && values[0] != nullptr && values[0][0] != '\0')
        param.study.creationTime = values[0];
    return 0;
}

int CopyUploadTime(void* context, int columnCount, char** values, char**) {
    auto& param = *static_cast<DBManager::QueryStudyUploadTimeParam*>(context);
    if (columnCount > 0 && values[0] != nullptr && values[0][0] != '\0')
        param.study.uploadTime = values[0];
    return 0;
}

}  // namespace

// New columns belong at the end, or the cell numbers in LoadFileRow shift. The newest files come
// first, so they are also the first to create their study objects.
const char* DBManager::LoadFilesInfoSql() {
    return "select FileName, FileSize, BlockSize, BlockCount, StudyUID, SeriesUID, SOPUID, "
           "PatientName, PatientID, PatientSex, PatinetAge, PatientBirthDate, InstituteName, "
           "Modality, StudyDescription, AccessionNumber, UploadFlag, FileSource from FilesInfo "
           "order by CreateTime desc;";
}

// Sets creationTime on the study object before the insert, so the new time stays in memory even if
// the insert fails.
bool DBManager::insertStudyInfo(CStudyObject& study) {
    study.creationTime = m_now();
    std::vector<DBColManager> columns = StudiesInfoColumns();
    // The 11 columns are the ten attributes plus the creation time, matching the values set below.
    columns.resize(11);  // UploadTime stays null until the first upload result
    const DicomAttributes& a = study.attributes;
    SetValues(columns, {a.studyInstanceUid, a.patientName, a.patientId, a.patientSex, a.patientAge,
                        a.patientBirthDate, a.institutionName, a.modality, a.studyDescription,
                        a.accessionNumber, study.creationTime});
    // The connection mutex is taken before storeLock in all three inserts. Taking them in the
    // opposite order elsewhere could deadlock two threads.
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    HeldLock insert(storeLock);
    return executeInsert("StudiesInfo", columns.data(), static_cast<int>(columns.size()));
}

bool DBManager::insertSeriesInfo(const std::string& studyUid, const std::string& seriesUid) {
    std::vector<DBColManager> columns = SeriesInfoColumns();
    SetValues(columns, {seriesUid, studyUid, m_now()});
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    HeldLock insert(storeLock);
    return executeInsert("SeriesInfo", columns.data(), static_cast<int>(columns.size()));
}

// Writes the row only. Setting file.recorded is left to recordStudy, which can take the mark back
// if the transaction fails.
bool DBManager::insertFileInfo(const CFileObject& file) {
    std::vector<DBColManager> columns = FilesInfoColumns();
    const DicomAttributes& a = file.attributes;
    const FileInfo& info = file.fileInfo;
    SetValues(columns,
              {info.fullPath, Unsigned(info.fileSize), Unsigned(info.blockSize),
               Unsigned(info.blockCount), a.studyInstanceUid, a.seriesInstanceUid, a.sopInstanceUid,
               a.patientName, a.patientId, a.patientSex, a.patientAge, a.patientBirthDate,
               a.institutionName, a.modality, a.studyDescription, a.accessionNumber, m_now(),
               file.status == FileStatus::Uploaded ? "1" : "0", std::to_string(file.source)});
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    HeldLock insert(storeLock);
    return executeInsert("FilesInfo", columns.data(), static_cast<int>(columns.size()));
}

bool DBManager::AddStudyAllInfoEx(const boost::shared_ptr<CStudyObject>& study) {
    return recordStudy(study);
}

// Takes the same path as AddStudyAllInfoEx: the study and series inserts run here too, while files
// already marked as recorded are skipped.
bool DBManager::AddStudyFilesEx(const boost::shared_ptr<CStudyObject>& study) {
    return recordStudy(study);
}

// Writes the study row, then each series row followed by its unrecorded files, and commits at the
// end. Each failure after the transaction began leaves through fail(), which undoes both the rows
// and the marks in memory.
bool DBManager::recordStudy(const boost::shared_ptr<CStudyObject>& study) {
    if (!study) return false;
    if (!beginTransaction()) return false;
    // Files marked while the transaction ran lose the mark again if it does not commit, so a
    // later recording of the study writes them.
    std::vector<CFileObject*> marked;
    auto fail = [&] {
        rollbackAfterFailure();
        for (CFileObject* file : marked) file->recorded = 0;
        return false;
    };

    if (!insertStudyInfo(*study)) return fail();
    const std::string& studyUid = study->attributes.studyInstanceUid;
    bool uploadedBeforeRecorded = false;
    for (const auto& [seriesUid, files] : study->series) {
        if (!insertSeriesInfo(studyUid, seriesUid)) return fail();
        if (!files) continue;
        for (const auto& entry : *files) {
            CFileObject* file = entry.second.get();
            // Files loaded at start-up or recorded earlier carry the mark and get no second row.
            // With five files of which three are marked, two rows are inserted.
            if (file == nullptr || file->recorded != 0) continue;
            if (!insertFileInfo(*file)) return fail();
            file->recorded = 1;
            // Only files marked in this run are remembered, so a rollback does not clear the mark
            // of a file recorded by an earlier transaction.
            marked.push_back(file);
            uploadedBeforeRecorded = uploadedBeforeRecorded || file->status == FileStatus::Uploaded;
        }
    }
    // The scheduler sees a file as soon as it is read, so its upload can end before its study
    // is recorded; the study's upload time, which found no row then, is written with the row.
    if (uploadedBeforeRecorded && !studyUid.empty()) {
        DBColManager time;
        time.name = "UploadTime";
        time.value = m_now();
        const std::string where = equalsFragment("UID", studyUid);
        if (!executeUpdate("StudiesInfo", &time, 1, where.c_str())) return fail();
    }
    // A commit that fails (full disk, I/O error) leaves nothing recorded.
    if (!endTransaction()) return fail();

    // The status changes only after the commit, so a failed recording leaves it alone. Values
    // other than these four are kept.
    const std::int32_t status = study->status;
    if (status == 1 || status == 5 || status == 7 || status == 9)
        study->status = StudyStatus::Waiting;
    return true;
}

// Runs one single-column update, in a transaction of its own unless this thread has a result group
// open. SQLite does not nest transactions, so inside the group the update simply joins it. A
// failure there returns false without a rollback, leaving the group's earlier updates in place.
bool DBManager::updateInTransaction(const std::string& table, const DBColManager& column,
                                    const std::string& where) {
    if (InOwnResultGroup()) return executeUpdate(table, &column, 1, where.c_str());
    if (!beginTransaction()) return false;
    if (executeUpdate(table, &column, 1, where.c_str()) && endTransaction()) return true;
    rollbackAfterFailure();
    return false;
}

bool DBManager::BeginResultGroup() {
    if (!beginTransaction()) return false;
    // Set only once the transaction has begun, so InOwnResultGroup() does not hold for a group
    // that failed to start.
    m_groupOwner.store(std::this_thread::get_id());
    return true;
}

// To be called only after BeginResultGroup returned true, as it commits the transaction begun
// there.
void DBManager::EndResultGroup() {
    // A default thread id matches no running thread, so later updates open their own transactions
    // again.
    m_groupOwner.store(std::thread::id());
    if (endTransaction()) return;
    log().WriteLog("[Error]: Recording a group of upload results is Failed !");
    rollbackAfterFailure();
}

void DBManager::rollbackAfterFailure() {
    // SQLite may have rolled back already (full disk, I/O error); the failure that matters is
    // the one that got us here, not the rollback's "no transaction is active".
    const int code = lastErrorCode;
    const std::string text = lastErrorText;
    rollbackTransaction();
    lastErrorCode = code;
    lastErrorText = text;
}

// Finds the row by its three uids, or by path when all three are empty. Both ways go through
// updateInTransaction, so the change joins an open result group of this thread.
bool DBManager::ExUpdateFileUploadFlag(const CFileObject& file) {
    const DicomAttributes& a = file.attributes;
    DBColManager flag;
    flag.name = "UploadFlag";
    flag.value = std::string(1, file.status == FileStatus::Uploaded ? '1' : '0');
    // Files without uids exist in real collections; their row is found by its path (the key),
    // or the upload would be repeated after every restart.
    if (a.studyInstanceUid.empty() && a.seriesInstanceUid.empty() && a.sopInstanceUid.empty()) {
        // With neither uids nor a path there is no row to look for, which counts as success.
        if (file.fileInfo.fullPath.empty()) return true;
        return updateInTransaction("FilesInfo", flag,
                                   equalsFragment("FileName", file.fileInfo.fullPath));
    }
    // All rows with these three uids get the flag, so two paths holding the same instance are
    // marked together.
    std::string where = equalsFragment("StudyUID", a.studyInstanceUid);
    where += " and ";
    where += equalsFragment("SeriesUID", a.seriesInstanceUid);
    where += " and ";
    where += equalsFragment("SOPUID", a.sopInstanceUid);
    return updateInTransaction("FilesInfo", flag, where);
}

bool DBManager::ExUpdateStudyUploadTime(const CFileObject& file) {
    const std::string& studyUid = file.attributes.studyInstanceUid;
    // A file without a study uid has no study row to stamp, and this is not an error. A study not
    // recorded yet matches no row either; recordStudy then writes the time later.
    if (studyUid.empty()) return true;
    DBColManager time;
    time.name = "UploadTime";
    time.value = m_now();
    return updateInTransaction("StudiesInfo", time, equalsFragment("UID", studyUid));
}

// The maps are filled row by row, so after a failure they keep the files loaded up to that point.
bool DBManager::LoadFilesInfo(StudyMap& studies, FileQueue& filesToUpload, FileIdSequence& ids) {
    QueryFilesWhenLoadInfoParam param(studies, filesToUpload, ids);
    return execWithCallback(LoadFilesInfoSql(), LoadFileRow, &param);
}

// Runs one query for each study already in the map, so LoadFilesInfo has to fill the map first.
// The first failed query ends the loop; studies handled before it keep their times.
bool DBManager::loadStudyTimes(StudyMap& studies, bool createTime) {
    DBColManager column;
    column.name = createTime ? "CreateTime" : "UploadTime";
    for (const auto& [uid, study] : studies) {
        if (!study) continue;
        const std::string where = equalsFragment("UID", uid);
        const std::string sql = makeSelectSql("StudiesInfo", &column, 1, where.c_str(), nullptr);
        bool ok;
        if (createTime) {
            QueryStudyCreateTimeParam param(*study);
            ok = execWithCallback(sql, CopyCreateTime, &param);
        } else {
            QueryStudyUploadTimeParam param(*study);
            ok = execWithCallback(sql, CopyUploadTime, &param);
        }
        if (!ok) return false;
    }
    return true;
}

bool DBManager::loadStudyCreateTimes(StudyMap& studies) {
    return loadStudyTimes(studies, true);
}

bool DBManager::loadStudyUploadTimes(StudyMap& studies) {
    return loadStudyTimes(studies, false);
}

bool DBManager::deleteStudyRecords(const CStudyObject& study) {
    const std::string& uid = study.attributes.studyInstanceUid;
    // An empty uid would match the rows of all files without a study uid, so it is refused before
    // anything is deleted.
    if (uid.empty()) return false;
    // One transaction: a failure part way leaves the study's rows as they were, never a study
    // without files or files without their study.
    if (!beginTransaction()) return false;
    const char* failure = nullptr;
    // The chain stops at the first step that fails, and the commit is its last step. A null
    // failure therefore means that all three deletes were committed.
    if (!deleteSeriesRows(uid)) {
        failure = "[Error]: Delete Series Failed !";
    } else if (!deleteStudyRow(uid)) {
        failure = "[Error]: Delete StudyInfo Failed !";
    } else if (!deleteFileRows(uid)) {
        failure = "[Error]: Delete Files Failed !";
    } else if (!endTransaction()) {
        failure = "[Error]: Delete Study Records Failed !";
    }
    if (failure == nullptr) return true;
    log().WriteLog(failure);
    rollbackAfterFailure();
    return false;
}

}  // namespace tavrinel
