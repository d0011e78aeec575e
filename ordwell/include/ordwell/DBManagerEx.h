#pragma once

// The receiver's buffer database, SCPbuffer.db: the companion receiver records each file it
// stores, the agent takes the waiting ones over and marks them. Both programs open the file at
// the same time, so every connection waits up to kBusyTimeoutMs for the other's write lock.
//
// Schema (created by whichever side opens the file first):
//   SCPFilesInfo(FilePath text primary key,            -- full path of the stored file
//                ManageMode text not null default '0', -- "0" stored, not yet taken; "1" taken
//                StoreTime text)                       -- local time stored, "%Y%m%d%H%M%S"
//   index SCPFilesInfoByMode on ManageMode
// The file runs in WAL mode so the agent's reads never block the receiver's writes.
//
// Every value reaches SQLite bound or %Q-quoted; no operation throws. Safe from any thread.

#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

// One serialized SQLite connection with a busy timeout, and the last failure.
class SqliteManagerEx {
public:
    static constexpr int kBusyTimeoutMs = 5000;

    SqliteManagerEx() = default;
    virtual ~SqliteManagerEx();
    SqliteManagerEx(const SqliteManagerEx&) = delete;
    SqliteManagerEx& operator=(const SqliteManagerEx&) = delete;

    // True when already open or the file opened (created when missing) and reads as a database.
    virtual bool open(const std::string& path);
    // Releases the file; harmless when closed.
    void close();
    bool isOpen();

    // SQLite result code and message of the last failure (-1 and "db not open" when closed).
    int lastErrorCode();
    std::string lastErrorText();

protected:
    // Called with the lock held on a fresh connection; false refuses the open.
    virtual bool prepareConnection() { return true; }
    bool failWith(int code);
    bool failNotOpen();

    std::mutex m_mutex;
    sqlite3* m_db = nullptr;

private:
    int m_lastErrorCode = 0;
    std::string m_lastErrorText;
};

class DBManagerEx : public SqliteManagerEx {
public:
    static constexpr const char* kFileName = "SCPbuffer.db";
    static constexpr const char* kModeWaiting = "0";
    static constexpr const char* kModeTaken = "1";

    // Opens the file and creates the schema when missing.
    bool open(const std::string& path) override;

    // The receiver's record of one stored file: a new path is added in mode "0"; a path stored
    // again (the file was replaced) goes back to mode "0" with the new time.
    bool InsertSCPFileInfo(const std::string& filePath, const std::string& storeTime);

    // A sqlite3_get_table result: the header row "FilePath", then one row per file in the given
    // mode, oldest first, the full path as the only column. The caller frees it with
    // sqlite3_free_table. On failure *result is null.
    bool SelectFilesInfoByManageMode(const std::string& manageMode, char*** result, int* rows,
                                     int* columns);

    // Sets every listed path (the map's keys) to the mode in one transaction; all or none.
    bool UpdateSCPFileManageMode(const std::map<std::string, int>& files,
                                 const std::string& manageMode);

    // Forgets one file; true also when the path was not recorded.
    bool DeleteSCPInfo(const std::string& filePath);

    // This connection's commits: true (the default) waits for the disk at every commit; false
    // only at checkpoints, so a power cut may lose the last rows but never damages the file.
    bool SetSyncEveryCommit(bool everyCommit);

protected:
    bool prepareConnection() override;
};
