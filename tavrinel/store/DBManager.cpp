/*
 * Keeps the SQLite tables for studies, series, files and transferred files, and clears out what
 * has been uploaded. initDatabase must succeed first, since it opens the connection and creates
 * the tables that the other methods use. Statements get their values through quoteText or
 * equalsFragment and run on the inherited executors; select results come back as raw string
 * tables, which ResultTable frees. pruneUploadedRecords works on FilesInfo with its series and
 * study rows and on the receiver's database, while cleanTransferredFiles works on
 * TransferFilesInfo and the files on disk.
 */
#include "tavrinel/store/DBManager.h"

#include <ctime>
#include <filesystem>
#include <memory>

#include "tavrinel/store/DbText.h"

namespace tavrinel {

namespace {

// The value stays empty, because these descriptors only serve to define tables.
DBColManager Column(const char* name, const char* type, bool primaryKey = false) {
    DBColManager column;
    column.name = name;
    column.type = type;
    column.primaryKey = primaryKey;
    return column;
}

// A get_table result freed at scope end.
class ResultTable {
public:
    // Freeing a table that is still null does nothing, so a failed select needs no special care.
    // The object owns its table and must not be copied, or the same table would be freed twice.
    ~ResultTable() { sqlite3_free_table(table); }
    // The first row of the array holds the column names, hence row + 1. With 3 columns, row 0 and
    // column 2 is element 5.
    const char* cell(int row, int column) const { return table[(row + 1) * columns + column]; }
    std::string text(int row, int column) const {
        // An SQL NULL arrives as a null pointer and is read as empty text.
        const char* value = cell(row, column);
        return value != nullptr ? value : "";
    }

    char** table = nullptr;
    int rows = 0;
    int columns = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February therefore belong to the year before.
    year -= month <= 2;
    // An era is 400 years. Division rounds toward zero, so negative years are shifted first to
    // land in the right era.
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    // March is month 0 here, and the fraction gives the days before a month: 0 for March, 155 / 5
    // = 31 for April.
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Check with 1970-01-01: the year becomes 1969, era 4, year of era 369, day of year 306 and
    // day of era 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

// Reads the leading eight digits as YYYYMMDD and ignores what follows, so a 14 digit time stamp
// works as well as a plain date. days is written only on success.
bool ParseDate(const std::string& text, long& days) {
    if (text.size() < 8) return false;
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < widths[p]; ++i, ++at) {
            if (text[at] < '0' || text[at] > '9') return false;
            parts[p] = parts[p] * 10 + (text[at] - '0');
        }
    }
    // The day is checked against 31 whatever the month, so 20230231 passes and counts as 3 March.
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return false;
    days = DaysFromCivil(parts[0], parts[1], parts[2]);
    return true;
}

}  // namespace

// An empty `now` is replaced by the local clock, so m_now can be called without a check. The clock
// and the receiver database are held by reference and must outlive this object.
DBManager::DBManager(const AppLog& log, Clock& clock, DBManagerEx& receiverDatabase, TimeText now)
    : SqliteManager(log),
      m_clock(clock),
      m_receiverDatabase(receiverDatabase),
      m_now(now ? std::move(now) : TimeText(LocalTimeText)) {
    storeLock.Initialize();
}

DBManager::~DBManager() {
    storeLock.Uninitialize();
}

// Gives 14 digits, YYYYMMDDhhmmss in local time, or empty text on failure. Callers cut off the
// first eight as the date; an empty text then yields an empty date, which DaysBetween counts as 0
// days.
std::string DBManager::LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return "";
    char text[64];
    if (std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) == 0) return "";
    return text;
}

// Negative when toDate is the earlier one; 20240228 to 20240301 gives 2. An unreadable date gives
// 0, which stays below the smallest limit cleanTransferredFiles accepts, so a row with such a date
// is kept.
int DBManager::DaysBetween(const std::string& fromDate, const std::string& toDate) {
    long from = 0, to = 0;
    if (!ParseDate(fromDate, from) || !ParseDate(toDate, to)) return 0;
    return static_cast<int>(to - from);
}

// Maps a setting to days, for example 3 to 7 days. Other settings give 0, a value
// cleanTransferredFiles refuses, so an unknown setting cannot lead to deletions there.
int DBManager::TransferKeepDays(int sortDicomFileTerm) {
    switch (sortDicomFileTerm) {
        case 1:
            return 1;
        case 2:
            return 3;
        case 3:
            return 7;
        case 4:
            return 30;
        default:
            return 0;
    }
}

// initDatabase skips a table that exists, so a changed name or type in these lists does not reach
// a database that already has the table.
std::vector<DBColManager> DBManager::StudiesInfoColumns() {
    return {Column("UID", "text(100)", true),        Column("PatientName", "text(100)"),
            Column("PatientID", "text(100)"),        Column("PatientSex", "text(100)"),
            Column("PatientAge", "text(100)"),       Column("PatientBirthDate", "text(100)"),
            Column("InstiteName", "text(100)"),      Column("Modality", "text(100)"),
            Column("StudyDescription", "text(300)"), Column("AccessionNumber", "text(100)"),
            Column("CreateTime", "text(14)"),        Column("UploadTime", "text(14)")};
}

// Unlike the other three lists, this one names no primary key.
std::vector<DBColManager> DBManager::SeriesInfoColumns() {
    return {Column("SeriesUID", "text(100)"), Column("StudyUID", "text(100)"),
            Column("CreateTime", "text(14)")};
}

std::vector<DBColManager> DBManager::FilesInfoColumns() {
    return {Column("FileName", "text(2000)", true),  Column("FileSize", "text(20)"),
            Column("BlockSize", "text(20)"),         Column("BlockCount", "text(20)"),
            Column("StudyUID", "text(100)"),         Column("SeriesUID", "text(100)"),
            Column("SOPUID", "text(100)"),           Column("PatientName", "text(100)"),
            Column("PatientID", "text(100)"),        Column("PatientSex", "text(100)"),
            Column("PatinetAge", "text(100)"),       Column("PatientBirthDate", "text(100)"),
            Column("InstituteName", "text(100)"),    Column("Modality", "text(100)"),
            Column("StudyDescription", "text(300)"), Column("AccessionNumber", "text(100)"),
            Column("CreateTime", "text(14)"),        Column("UploadFlag", "integer"),
            Column("FileSource", "text(10)")};
}

// The primary key on FileName is what makes a second insert of the same path fail, and
// addTransferFiles relies on that to leave known rows alone.
std::vector<DBColManager> DBManager::TransferFilesInfoColumns() {
    return {Column("FileName", "text(2000)", true), Column("CreateTime", "text(14)"),
            Column("UploadTime", "text(14)"), Column("DateDiff", "integer"),
            Column("IsUploaded", "text(2)")};
}

bool DBManager::openStudyDatabase(const std::string& directory) {
    // Without this check an empty folder would place the database in the root of the file system.
    if (directory.empty()) return false;
    return initDatabase(directory + "/" + kFileName);
}

bool DBManager::initDatabase(const std::string& path) {
    if (!open(path)) return false;
    const struct {
        const char* name;
        std::vector<DBColManager> columns;
    } tables[] = {{"StudiesInfo", StudiesInfoColumns()},
                  {"SeriesInfo", SeriesInfoColumns()},
                  {"FilesInfo", FilesInfoColumns()},
                  {"TransferFilesInfo", TransferFilesInfoColumns()}};
    for (const auto& table : tables) {
        // Checking first makes the call repeatable: after a run that stopped halfway, the next one
        // creates just the tables still absent.
        if (TableIsExist(table.name)) continue;
        if (!createTable(table.name, table.columns.data(), static_cast<int>(table.columns.size())))
            return false;
    }
    // These steps come after the loop because they build on the tables, and the first one that
    // fails keeps the later ones from running.
    return AddReceiptColumn() && AddInstanceIndex() && AddOutcomeRecords();
}

// Only the keys of the map are used, as paths; the numbers are ignored. False comes back only for
// an empty batch.
bool DBManager::addTransferFiles(const std::map<std::string, int>& receiverBatch) {
    if (receiverBatch.empty()) return false;
    const std::string today = m_now().substr(0, 8);
    // One commit for the batch: a backlog of thousands of received files must not cost one
    // disk flush each. Without the transaction the rows are written one by one.
    const bool inTransaction = beginTransaction();
    for (const auto& entry : receiverBatch) {
        insertTransferFileInfo(entry.first, today, "", "", "0");  // a known path stays as it is
    }
    // endTransaction runs only if a transaction was begun here, and a failed commit is rolled back
    // so that the connection does not stay inside it.
    if (inTransaction && !endTransaction()) rollbackAfterFailure();
    return true;
}

bool DBManager::insertTransferFileInfo(const std::string& fileName, const std::string& createDate,
                                       const std::string& uploadDate, const std::string& dateDiff,
                                       const std::string& uploadedFlag) {
    // Numbers are passed as quoted text too. SQLite turns '12' into the integer 12 for the integer
    // column DateDiff, while the empty text of a new row stays text.
    return executeSql(
        "insert into TransferFilesInfo(FileName, CreateTime, UploadTime, DateDiff, IsUploaded) "
        "values (" +
        quoteText(fileName) + ", " + quoteText(createDate) + " ," + quoteText(uploadDate) + ", " +
        quoteText(dateDiff) + ", " + quoteText(uploadedFlag) + ");");
}

bool DBManager::updateTransferFileUploaded(const std::string& fileName,
                                           const std::string& uploadDate,
                                           const std::string& uploadedFlag) {
    return executeUpdateSql("update TransferFilesInfo set IsUploaded=" + quoteText(uploadedFlag) +
                            ", UploadTime=" + quoteText(uploadDate) +
                            " where FileName=" + quoteText(fileName) + ";");
}

bool DBManager::deleteTransferFileInfo(const std::string& fileName) {
    return executeDeleteSql("delete from TransferFilesInfo where FileName=" + quoteText(fileName) +
                            ";");
}

// On success the caller owns the result table and has to release it with sqlite3_free_table, as
// ResultTable does.
bool DBManager::selectTransferFiles(const std::string& flag, char*** result, int* rows,
                                    int* columns) {
    const std::string where = equalsFragment("IsUploaded", flag);
    return executeSelectFileNameUploadTime("TransferFilesInfo", where.c_str(), result, rows,
                                           columns);
}

bool DBManager::selectFilesByUploadFlag(const std::string& flag, char*** result, int* rows,
                                        int* columns) {
    // UploadFlag is an integer column compared with quoted text; SQLite converts the text by the
    // column's type, so '1' finds the stored 1.
    const std::string where = equalsFragment("UploadFlag", flag);
    return executeSelectFileName("FilesInfo", where.c_str(), result, rows, columns);
}

// Runs one query per path and keeps the order of `paths`. When a query fails, `unrecorded` holds
// just the paths found up to then, so the list counts only if the result is true.
bool DBManager::selectUnrecordedFiles(const std::vector<std::string>& paths,
                                      std::vector<std::string>& unrecorded) {
    unrecorded.clear();
    for (const std::string& path : paths) {
        // Declared inside the loop so that each result is freed before the next query.
        ResultTable found;
        const std::string where = equalsFragment("FileName", path);
        if (!executeSelectFileName("FilesInfo", where.c_str(), &found.table, &found.rows,
                                   &found.columns))
            return false;
        if (found.rows == 0) unrecorded.push_back(path);
    }
    return true;
}

bool DBManager::deleteFileRow(const std::string& fileName) {
    const std::string where = equalsFragment("FileName", fileName);
    return executeDelete("FilesInfo", where.c_str());
}

bool DBManager::deleteSeriesRows(const std::string& studyUid) {
    const std::string where = equalsFragment("StudyUID", studyUid);
    if (executeDelete("SeriesInfo", where.c_str())) return true;
    log().WriteLog("Delete Series Failed !");
    return false;
}

bool DBManager::deleteStudyRow(const std::string& uid) {
    const std::string where = equalsFragment("UID", uid);
    if (executeDelete("StudiesInfo", where.c_str())) return true;
    log().WriteLog("Delete Study Failed !");
    return false;
}

bool DBManager::deleteFileRows(const std::string& studyUid) {
    const std::string where = equalsFragment("StudyUID", studyUid);
    if (executeDelete("FilesInfo", where.c_str())) return true;
    log().WriteLog("Delete Files Failed !");
    return false;
}

// Clears the records of uploaded files once there are at least `threshold` of them and their
// number has held still for the wait. False means that nothing was deleted: too few rows, a
// changed count or a failed query.
bool DBManager::pruneUploadedRecords(int threshold) {
    int firstCount = 0;
    {
        // The inner scope frees the first result before the wait; only its row count is needed
        // later.
        ResultTable first;
        if (!selectFilesByUploadFlag("1", &first.table, &first.rows, &first.columns)) return false;
        if (first.rows < threshold) return false;
        firstCount = first.rows;
    }
    m_clock.SleepMs(kPruneRecountWaitMs);

    ResultTable second;
    if (!selectFilesByUploadFlag("1", &second.table, &second.rows, &second.columns)) return false;
    // A different count means uploads are still being recorded. With a threshold of 100, counts of
    // 120 and then 121 end the call here, and a later call starts over.
    if (second.rows != firstCount || second.rows < threshold) return false;

    std::map<std::string, std::string> fileSources;  // path -> FileSource
    // emplace keeps the first path per study, so three files of one study make three entries in
    // fileSources but one here, and its series and study rows are deleted once.
    std::map<std::string, std::string> studyFiles;   // study UID -> one of its paths
    for (int row = 0; row < second.rows; ++row) {
        fileSources.emplace(second.text(row, 0), second.text(row, 2));
        studyFiles.emplace(second.text(row, 1), second.text(row, 0));
    }

    // Raised just around the deletes; the early returns above leave it untouched.
    m_pruning = true;
    for (const auto& [path, source] : fileSources) {
        if (!path.empty()) deleteFileRow(path);
        // Rows with this source also have an entry in the receiver's database, which is addressed
        // by the converted path.
        if (source == "111") m_receiverDatabase.DeleteSCPInfo(store_text::DatabaseToMemory(path));
    }
    for (const auto& entry : studyFiles) {
        const std::string& studyUid = entry.first;
        if (studyUid.empty()) continue;
        // The study row goes only after its series rows, so a failed series delete does not leave
        // series without their study.
        if (deleteSeriesRows(studyUid)) deleteStudyRow(studyUid);
    }
    m_pruning = false;
    return true;
}

// Works in three passes: read the uploaded rows, pick those old enough, then delete. The result is
// false only for a refused `days` or a failed select; trouble with a single file does not stop the
// others.
bool DBManager::cleanTransferredFiles(int days) {
    // Every upload is at least 0 days old: such a value would delete every taken-over file.
    if (days <= 0) {
        log().WriteLog(
            "[Error]: cleanTransferredFiles() is Failed ! Days to keep must be 1 or more.");
        return false;
    }
    std::map<std::string, std::string> uploadDates;  // path -> upload date
    {
        ResultTable uploaded;
        if (!selectTransferFiles("1", &uploaded.table, &uploaded.rows, &uploaded.columns))
            return false;
        for (int row = 0; row < uploaded.rows; ++row) {
            const std::string path = uploaded.text(row, 0);
            // The first date read for a path stays in the map; a repeated path is only logged.
            if (!uploadDates.emplace(path, uploaded.text(row, 1)).second) {
                log().WriteLog("[Error]: SCP-GetInfoMap.insert() is Failed ! FileInfo is:");
                log().WriteLog(path);
            }
        }
    }

    const std::string today = m_now().substr(0, 8);
    std::map<std::string, int> toDelete;
    for (const auto& [path, uploadDate] : uploadDates) {
        const int age = DaysBetween(uploadDate, today);
        // The limit itself counts as old enough: with days = 7 and today 20240308, an upload of
        // 20240301 has age 7 and goes, while one of 20240302 has age 6 and stays.
        if (age < days) continue;
        if (!toDelete.emplace(path, age).second) {
            log().WriteLog("[Error]: SortTrmMap-Insert() Failed ! FilePath is:");
            log().WriteLog(path);
        }
    }

    for (const auto& entry : toDelete) {
        const std::string path = store_text::DatabaseToMemory(entry.first);
        // The row is deleted before the file. If that fails the file is left alone, so it keeps
        // its record and the next call can try both again.
        if (path.empty() || !deleteTransferFileInfo(path)) continue;
        std::error_code error;
        // A file that is already gone is no error; its row has been removed by now.
        if (!std::filesystem::exists(path, error)) continue;
        if (!std::filesystem::remove(path, error)) {
            log().WriteLog("[Error]: remove() Failed ! FilePath is:");
            log().WriteLog(path);
        }
    }
    return true;
}

// Holds the connection lock for the whole statement, callbacks included. The mutex is recursive,
// so a callback may use methods that lock it again on the same thread. A callback that returns
// non-zero stops the statement, and SQLite reports this as an error, so the result is false.
bool DBManager::execWithCallback(const std::string& sql,
                                 int (*callback)(void*, int, char**, char**), void* context) {
    std::lock_guard<std::recursive_mutex> connection(connectionMutex());
    if (db == nullptr) return failNotOpen(NotOpenStyle::Error);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), callback, context, &message);
    if (rc != SQLITE_OK) {
        lastErrorCode = rc;
        // The text is copied before sqlite3_free releases it; where SQLite gave no message, the
        // general text for the code is used.
        lastErrorText = message != nullptr ? message : sqlite3_errstr(rc);
    }
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

}  // namespace tavrinel
