#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tavrinel {

// A file of the study database whose upload gave up (tried again later) or cannot succeed.
struct FailedUpload {
    std::string fileName;
    std::string studyUid;
    std::string error;  // the last failure as the upload reported it
    std::string time;   // local "%Y%m%d%H%M%S" of that failure; empty when unknown
};

// What waits and what has failed, as the study database records it.
struct UploadSummary {
    int studiesWaiting = 0;            // studies with a file not yet uploaded
    int filesWaiting = 0;              // not uploaded, no failure recorded
    int filesFailed = 0;               // not uploaded, with a failure recorded
    std::vector<FailedUpload> failed;  // the newest failures first, at most the limit asked
    std::string lastUploadTime;        // local "%Y%m%d%H%M%S"; empty when none is recorded
    std::string lastUploadFile;
};

// Reads the summary on an open connection; a database made before failures and the last upload
// were recorded gives every file not uploaded as waiting. False, with SQLite's message in
// `error`, when a query fails (for example a file that is no study database).
bool ReadUploadSummary(sqlite3* db, std::size_t failedListed, UploadSummary& summary,
                       std::string& error);

// The study database opened read-only for a look from outside while the agent may write it:
// never created, never changed; a write in progress is waited for up to kBusyTimeoutMs.
class StudyDatabaseReader {
public:
    static constexpr int kBusyTimeoutMs = 5000;

    StudyDatabaseReader() = default;
    ~StudyDatabaseReader();
    StudyDatabaseReader(const StudyDatabaseReader&) = delete;
    StudyDatabaseReader& operator=(const StudyDatabaseReader&) = delete;

    // False, with the reason in `error`, when the file is missing, unreadable or no database.
    bool Open(const std::string& path, std::string& error);
    bool Read(std::size_t failedListed, UploadSummary& summary, std::string& error);

private:
    sqlite3* m_db = nullptr;
};

}  // namespace tavrinel
