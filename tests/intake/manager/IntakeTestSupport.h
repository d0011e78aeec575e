/*
 * Gives intake tests a temp folder with a real study database, a receiver database, a fake clock
 * and a StudyManager wired to them. A test writes DICOM files, puts their paths in the intake map,
 * runs the manager and then checks the database rows, the log or the queues. Reopen() imitates a
 * restart.
 */
#pragma once

#include <boost/make_shared.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "ordwell/DBManagerEx.h"
#include "support/DicomFixture.h"
#include "support/FakeClock.h"
#include "support/LogReader.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/intake/manager/PathQueue.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/model/UploadQueues.h"
#include "tavrinel/store/DBManager.h"

namespace tavrinel::testing {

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
        // Goes first because the manager works on the objects that are replaced below. The log,
        // clock, receiver, ids and intakeMap carry over to the new manager.
        manager.reset();
        database = std::make_unique<DBManager>(log, clock, receiver);
        // dir.dir() ends with a separator, which is cut off here.
        database->openStudyDatabase(dir.dir().substr(0, dir.dir().size() - 1));
        studies = std::make_unique<CStudyObjectContainer>();
        queues = std::make_unique<UploadQueues>();
        manager = std::make_unique<StudyManager>(
            StudyManager::Services{log, *studies, ids, *queues, *database, intakeMap});
    }

    std::string WriteDicom(const std::string& name, const std::string& studyUid, int instance,
                           std::uint32_t pixelBytes = 256) {
        return WriteStudyInstance(dir.dir() + "images/" + name, studyUid, instance, pixelBytes);
    }

    std::string DatabasePath() const { return dir.dir() + "buffer.db"; }
    std::string Log() const { return ReadLogMessages(log.logFilePath()); }
    int FileRows() const {
        return std::stoi(QueryValue(DatabasePath(), "select count(*) from FilesInfo;"));
    }

    // Declared first and therefore destroyed last, after the log and the databases that keep their
    // files in it.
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
