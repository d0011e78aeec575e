#pragma once

#include <sqlite3.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "ordwell/DBManagerEx.h"
#include "support/DicomFixture.h"
#include "support/FakeClock.h"
#include "support/LogReader.h"
#include "support/TempDir.h"
#include "tavrinel/cloud/upload/UploadQueues.h"
#include "tavrinel/core/AppLog.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {

inline std::string QueryText(const std::string& databasePath, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open(databasePath.c_str(), &db) == SQLITE_OK) {
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int columns, char** values, char**) {
                if (columns > 0 && values[0] != nullptr)
                    *static_cast<std::string*>(out) = values[0];
                return 0;
            },
            &value, nullptr);
    }
    sqlite3_close(db);
    return value;
}

inline bool RunSql(const std::string& databasePath, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(databasePath.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// The study manager over a real study database in a temp folder, with real DICOM files.
class IntakeFixture {
public:
    IntakeFixture() {
        std::filesystem::create_directories(dir.path() / "Logs");
        std::filesystem::create_directories(dir.path() / "images");
        receiver.open(dir.dir() + DBManagerEx::kFileName);
        Reopen();
    }

    // A fresh model and manager on the same database file, as after a restart.
    void Reopen() {
        manager.reset();
        database = std::make_unique<DBManager>(log, clock, receiver);
        database->openStudyDatabase(dir.dir().substr(0, dir.dir().size() - 1));
        studies = std::make_unique<CStudyObjectContainer>();
        queues = std::make_unique<UploadQueues>();
        manager = std::make_unique<StudyManager>(
            StudyManager::Services{log, *studies, ids, *queues, *database, intakeMap});
    }

    std::string WriteDicom(const std::string& name, const std::string& studyUid, int instance,
                           std::uint32_t pixelBytes = 256) {
        DicomFixture fixture;
        fixture.studyUid = studyUid;
        fixture.seriesUid = studyUid + ".1";
        fixture.sopUid = studyUid + ".1." + std::to_string(instance);
        fixture.pixelDataBytes = pixelBytes;
        const std::string path = dir.dir() + "images/" + name;
        fixture.Write(path);
        return path;
    }

    std::string DatabasePath() const { return dir.dir() + "buffer.db"; }
    std::string Log() const { return ReadLogMessages(log.logFilePath()); }
    int FileRows() const {
        return std::stoi(QueryText(DatabasePath(), "select count(*) from FilesInfo;"));
    }

    TempDir dir;
    AppLog log{dir.dir()};
    FakeClock clock;
    DBManagerEx receiver;
    FileIdSequence ids;
    PathQueue intakeMap;
    std::unique_ptr<DBManager> database;
    std::unique_ptr<CStudyObjectContainer> studies;
    std::unique_ptr<UploadQueues> queues;
    std::unique_ptr<StudyManager> manager;
};

}  // namespace tavrinel::testing
