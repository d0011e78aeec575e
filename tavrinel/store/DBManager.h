#pragma once

#include <atomic>
#include <boost/shared_ptr.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "halvane/Threads.h"
#include "ordwell/DBManagerEx.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/store/SqliteManager.h"
#include "tavrinel/store/UploadSummary.h"

namespace tavrinel {

class CFileObject;
struct DicomAttributes;
class CStudyObject;
class FileIdSequence;

// The study database, buffer.db: every study, series and file taken in, whether each file was
// uploaded, and the files taken over from the receiver. One instance serves all threads.
//
// Every outside value (paths, UIDs, patient data) reaches SQLite escaped, also inside the where
// fragments and the transfer-file statements.
class DBManager : public SqliteManager {
public:
    using StudyMap = std::map<std::string, boost::shared_ptr<CStudyObject>>;
    using FileQueue = std::map<std::string, boost::shared_ptr<CFileObject>>;
    // Current local time as "%Y%m%d%H%M%S"; the first 8 characters are today's date.
    using TimeText = std::function<std::string()>;

    static constexpr const char* kFileName = "buffer.db";
    static constexpr std::uint32_t kPruneRecountWaitMs = 10000;

    // receiverDatabase forgets the pruned files that came from the receiver.
    DBManager(const AppLog& log, Clock& clock, DBManagerEx& receiverDatabase,
              TimeText now = LocalTimeText);
    ~DBManager() override;

    // Opening: false for an empty directory; else initDatabase(directory + "/buffer.db").
    bool openStudyDatabase(const std::string& directory);
    // Opens the file and creates each of the four tables that is missing; false at the first
    // failure. An existing file is never recreated.
    bool initDatabase(const std::string& path);

    // Recording intake: the study with all its series and its not yet recorded files, in one
    // transaction. False (and nothing recorded) on any failure.
    bool AddStudyAllInfoEx(const boost::shared_ptr<CStudyObject>& study);
    bool AddStudyFilesEx(const boost::shared_ptr<CStudyObject>& study);
    bool insertStudyInfo(CStudyObject& study);
    bool insertSeriesInfo(const std::string& studyUid, const std::string& seriesUid);
    bool insertFileInfo(const CFileObject& file);
    // Records the batch of paths just taken from the receiver; false when it is empty.
    bool addTransferFiles(const std::map<std::string, int>& receiverBatch);
    bool insertTransferFileInfo(const std::string& fileName, const std::string& createDate,
                                const std::string& uploadDate, const std::string& dateDiff,
                                const std::string& uploadedFlag);

    // Upload results.
    // Delivery receipts of a DICOMweb archive: the StudiesInfo column "Verified" ("" none yet,
    // "n/n" confirmed, "missing" after instances were sent again in vain), added to an older
    // file when it opens. Values reach SQLite as bound parameters.
    struct StudyInstanceRow {
        std::string sopUid;
        bool uploaded = false;
    };
    // The path of a recorded file holding the same instance (study, series and SOP instance
    // uid), empty when none is; false when the database could not answer.
    bool FindRecordedInstance(const DicomAttributes& instance, std::string& recordedPath);
    bool SelectStudyInstances(const std::string& studyUid, std::vector<StudyInstanceRow>& rows);
    bool UpdateStudyReceipt(const std::string& studyUid, const std::string& receipt);
    // uid -> receipt of every study that has one.
    bool SelectStudyReceipts(std::map<std::string, std::string>& receipts);
    // Studies whose recorded files are all uploaded and that have no receipt yet.
    bool SelectStudiesAwaitingReceipt(std::vector<std::string>& studyUids);

    // The upload results of one look, recorded in one transaction (one disk sync instead of
    // two a file). Inside the group the calling thread's updates commit with it; other
    // threads' writes wait for its end. False: no group (each update commits alone).
    bool BeginResultGroup();
    // Commits the group; a commit that fails rolls it back, logged.
    void EndResultGroup();

    bool ExUpdateFileUploadFlag(const CFileObject& file);
    bool ExUpdateStudyUploadTime(const CFileObject& file);
    bool updateTransferFileUploaded(const std::string& fileName, const std::string& uploadDate,
                                    const std::string& uploadedFlag);
    // What an operator reads without the logs: a file's last failure (kept until it is
    // uploaded) and the last successful upload. Logged and false on failure.
    bool RecordUploadFailure(const std::string& fileName, const std::string& error);
    bool RecordUploadSuccess(const std::string& fileName);
    // False (lastErrorText set) when the database cannot answer.
    bool SelectUploadSummary(std::size_t failedListed, UploadSummary& summary);

    // Start-up load: every stored file becomes a file object (numbered from ids) in its study;
    // files not uploaded are also put into filesToUpload under their paths. On failure
    // lastErrorCode and lastErrorText hold SQLite's answer.
    bool LoadFilesInfo(StudyMap& studies, FileQueue& filesToUpload, FileIdSequence& ids);
    static const char* LoadFilesInfoSql();
    bool loadStudyCreateTimes(StudyMap& studies);
    bool loadStudyUploadTimes(StudyMap& studies);

    // The paths of `paths` that have no FilesInfo row; false when a query failed.
    bool selectUnrecordedFiles(const std::vector<std::string>& paths,
                               std::vector<std::string>& unrecorded);

    // Deleting.
    bool deleteStudyRecords(const CStudyObject& study);
    // Once at least `threshold` uploaded file rows stay counted over the recount wait, removes
    // every uploaded file row and the series and study rows of their studies. True when it
    // pruned.
    bool pruneUploadedRecords(int threshold);
    // Deletes taken-over files whose upload is at least `days` whole days old (rows and files).
    // Refuses (false, logged) fewer than 1 day, which would delete every uploaded file.
    bool cleanTransferredFiles(int days);
    // The days of SortDicomFileTerm: 1 -> 1, 2 -> 3, 3 -> 7, 4 -> 30; 0 means keep for ever.
    static int TransferKeepDays(int sortDicomFileTerm);

    bool deleteStudyRow(const std::string& uid);
    bool deleteSeriesRows(const std::string& studyUid);
    bool deleteFileRow(const std::string& fileName);
    bool deleteFileRows(const std::string& studyUid);
    bool selectFilesByUploadFlag(const std::string& flag, char*** result, int* rows, int* columns);
    bool selectTransferFiles(const std::string& flag, char*** result, int* rows, int* columns);
    bool deleteTransferFileInfo(const std::string& fileName);

    // Set while pruning runs (read by the transferred-file cleanup and the upload list).
    bool isPruning() const { return m_pruning.load(); }

    // Whole days from one "YYYYMMDD" date to another; 0 when either is shorter than 8
    // characters or not a date.
    static int DaysBetween(const std::string& fromDate, const std::string& toDate);
    static std::string LocalTimeText();

    // The four tables' columns, in table order.
    static std::vector<DBColManager> StudiesInfoColumns();
    static std::vector<DBColManager> SeriesInfoColumns();
    static std::vector<DBColManager> FilesInfoColumns();
    static std::vector<DBColManager> TransferFilesInfoColumns();

    // Row-callback contexts of the start-up load.
    class QueryFilesWhenLoadInfoParam {
    public:
        QueryFilesWhenLoadInfoParam(StudyMap& studies, FileQueue& filesToUpload,
                                    FileIdSequence& ids)
            : studies(studies), filesToUpload(filesToUpload), ids(ids) {}
        virtual ~QueryFilesWhenLoadInfoParam() = default;
        StudyMap& studies;
        FileQueue& filesToUpload;
        FileIdSequence& ids;
    };
    class QueryStudyCreateTimeParam {
    public:
        explicit QueryStudyCreateTimeParam(CStudyObject& study) : study(study) {}
        virtual ~QueryStudyCreateTimeParam() = default;
        CStudyObject& study;
    };
    class QueryStudyUploadTimeParam {
    public:
        explicit QueryStudyUploadTimeParam(CStudyObject& study) : study(study) {}
        virtual ~QueryStudyUploadTimeParam() = default;
        CStudyObject& study;
    };

private:
    bool recordStudy(const boost::shared_ptr<CStudyObject>& study);
    bool AddReceiptColumn();
    bool AddOutcomeRecords();
    // True when the column is there or was added; a failure is logged.
    bool AddColumnIfMissing(const char* table, const char* column, const char* type);
    bool AddInstanceIndex();
    bool InOwnResultGroup() const { return m_groupOwner.load() == std::this_thread::get_id(); }
    bool updateInTransaction(const std::string& table, const DBColManager& column,
                             const std::string& where);
    void rollbackAfterFailure();
    bool loadStudyTimes(StudyMap& studies, bool createTime);
    bool execWithCallback(const std::string& sql, int (*callback)(void*, int, char**, char**),
                          void* context);

    Clock& m_clock;
    DBManagerEx& m_receiverDatabase;
    TimeText m_now;
    // Held around each single-row insert of a study, a series or a file.
    CRTMutex storeLock;
    std::atomic<bool> m_pruning{false};
    std::atomic<std::thread::id> m_groupOwner{};
};

}  // namespace tavrinel
