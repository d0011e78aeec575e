// Study database: recording one study through DBManager against the leanest plain loop of
// prepared inserts of the same rows in one transaction (prints the ratio with its spread over
// interleaved repetitions; goal at most 3), and the start-up load of 100,000 file rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/BenchRatio.h"
#include "tavrinel/model/StudyModel.h"
#include "tavrinel/platform/Clock.h"
#include "tavrinel/store/DBManager.h"

namespace {

using namespace tavrinel;

// The result line in main spells out 2000 files as text, so change it along with this number.
constexpr int kStudyFiles = 2000;
// Keep this a multiple of 100: the load database is filled with kLoadRows / 100 studies of 100
// files, and the benchmark then expects exactly kLoadRows queued files.
constexpr int kLoadRows = 100000;

// Creates one folder per process, on the first call; mkdtemp replaces the XXXXXX in place. The
// result ends in a slash because callers append file names directly to it.
std::string BenchFolder() {
    static const std::string folder = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::create_directories(pattern + "/Logs");
        return pattern + "/";
    }();
    return folder;
}

// Puts all files into a single series, uid + ".1", and numbers the SOP UIDs from 0, so file 7 of
// study 1.3.5 becomes 1.3.5.1.7. Distinct UIDs across studies depend on the caller passing a new
// uid each time. Files are first added as pending and then moved into the series map, which the
// bare insert loop walks.
StudyObjectPtr MakeStudy(FileIdSequence& ids, const std::string& uid, int files) {
    auto study = boost::make_shared<CStudyObject>();
    for (int i = 0; i < files; ++i) {
        auto file = boost::make_shared<CFileObject>(ids);
        DicomAttributes& a = file->attributes;
        a.studyInstanceUid = uid;
        a.seriesInstanceUid = uid + ".1";
        a.sopInstanceUid = uid + ".1." + std::to_string(i);
        a.patientName = "Doe^Jane";
        a.patientId = "PID-0001";
        a.patientSex = "F";
        a.patientAge = "042Y";
        a.patientBirthDate = "19820304";
        a.institutionName = "General Hospital";
        a.modality = "CT";
        a.studyDescription = "CHEST W/O CONTRAST";
        a.accessionNumber = "ACC-12345";
        SplitFilePath("/var/lib/tavrinel/dcm_images/" + uid + "/IM" + std::to_string(i) + ".dcm",
                      file->fileInfo);
        // The three numbers agree: 526000 / 61440 is about 8.6, so the file takes 9 blocks, the
        // last one partly filled.
        file->fileInfo.fileSize = 526000;
        file->fileInfo.blockSize = 61440;
        file->fileInfo.blockCount = 9;
        file->status = FileStatus::Waiting;
        file->source = FileSource::WatchedFolder;
        study->AddPendingFile(file);
    }
    study->MovePendingToSeries();
    return study;
}

struct Database {
    // Deletes the file and its rollback journal before opening, so reusing a name starts from an
    // empty database and SQLite cannot apply a stale journal to the new file. The previous
    // Database of the same name must be destroyed first.
    explicit Database(const std::string& name)
        : log(BenchFolder()),
          path(BenchFolder() + name),
          manager(log, clock, receiver, [] { return std::string("20240101120000"); }) {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
        if (!manager.initDatabase(path)) std::abort();
    }
    // Declaration order matters: log, clock and receiver are built before the manager that is
    // given them, and destroyed after it.
    AppLog log;
    SystemClock clock;
    DBManagerEx receiver;
    std::string path;
    DBManager manager;
};

// Times only the AddStudyAllInfoEx call and the release of the study at the end of the loop body.
// Creating the database, building the study and closing the database happen while the clock is
// paused. The bare variant below pauses at the same points, which keeps the two times comparable.
void BM_RecordStudy_AddStudyAllInfoEx(benchmark::State& state) {
    FileIdSequence ids;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Database>("record.db");
        auto study = MakeStudy(ids, "1.2.840." + std::to_string(++round), kStudyFiles);
        state.ResumeTiming();
        if (!db->manager.AddStudyAllInfoEx(study)) state.SkipWithError("recording failed");
        state.PauseTiming();
        // Closed explicitly while paused; left to the end of the scope, the closing would be
        // timed.
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStudyFiles);
}

// The same rows written by the leanest plain code a careful engineer would write: one insert per
// table prepared once, values bound in place without copies (SQLITE_STATIC), numbers as numbers.
void BM_RecordStudy_BarePreparedInserts(benchmark::State& state) {
    FileIdSequence ids;
    int round = 0;
    // Same text as the time function in Database returns. It is bound without a copy, so it has to
    // outlive every statement that uses it.
    static const std::string now = "20240101120000";
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Database>("bare.db");
        auto study = MakeStudy(ids, "1.2.840." + std::to_string(++round), kStudyFiles);
        // Writing through the manager's own connection gives both variants the same tables and
        // connection settings.
        sqlite3* handle = db->manager.handle();
        state.ResumeTiming();

        auto prepare = [handle](const char* sql) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
            return stmt;
        };
        // SQLite keeps only the pointer, so each string must stay alive and unchanged until the
        // step that reads it. The strings here belong to the study or are the static time stamp.
        auto text = [](sqlite3_stmt* stmt, int index, const std::string& value) {
            sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()),
                              SQLITE_STATIC);
        };
        // One transaction covers all 2002 inserts (1 study, 1 series, 2000 files), so there is a
        // single commit instead of one per row.
        sqlite3_exec(handle, "begin transaction;", nullptr, nullptr, nullptr);
        sqlite3_stmt* studyInsert = prepare(
            "insert into StudiesInfo(UID, PatientName, PatientID, PatientSex, PatientAge, "
            "PatientBirthDate, InstiteName, Modality, StudyDescription, AccessionNumber, "
            "CreateTime) values (?,?,?,?,?,?,?,?,?,?,?);");
        const DicomAttributes& s = study->attributes;
        // Incremented before use, so the values land on parameters 1 to 11. The list must keep the
        // column order of the statement above.
        int i = 0;
        for (const std::string* v :
             {&s.studyInstanceUid, &s.patientName, &s.patientId, &s.patientSex, &s.patientAge,
              &s.patientBirthDate, &s.institutionName, &s.modality, &s.studyDescription,
              &s.accessionNumber, &now})
            text(studyInsert, ++i, *v);
        sqlite3_step(studyInsert);
        sqlite3_finalize(studyInsert);
        sqlite3_stmt* seriesInsert =
            prepare("insert into SeriesInfo(SeriesUID, StudyUID, CreateTime) values (?,?,?);");
        sqlite3_stmt* fileInsert = prepare(
            "insert into FilesInfo(FileName, FileSize, BlockSize, BlockCount, StudyUID, SeriesUID, "
            "SOPUID, PatientName, PatientID, PatientSex, PatinetAge, PatientBirthDate, "
            "InstituteName, Modality, StudyDescription, AccessionNumber, CreateTime, UploadFlag, "
            "FileSource) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,?);");
        for (const auto& [seriesUid, files] : study->series) {
            text(seriesInsert, 1, seriesUid);
            text(seriesInsert, 2, s.studyInstanceUid);
            text(seriesInsert, 3, now);
            sqlite3_step(seriesInsert);
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(seriesInsert);
            for (const auto& [id, file] : *files) {
                const DicomAttributes& a = file->attributes;
                const FileInfo& f = file->fileInfo;
                text(fileInsert, 1, f.fullPath);
                sqlite3_bind_int64(fileInsert, 2, static_cast<sqlite3_int64>(f.fileSize));
                sqlite3_bind_int64(fileInsert, 3, static_cast<sqlite3_int64>(f.blockSize));
                sqlite3_bind_int64(fileInsert, 4, static_cast<sqlite3_int64>(f.blockCount));
                // Parameters 1 to 4 are bound above; the 13 strings then take 5 to 17, ending with
                // CreateTime.
                int k = 4;
                for (const std::string* v :
                     {&a.studyInstanceUid, &a.seriesInstanceUid, &a.sopInstanceUid, &a.patientName,
                      &a.patientId, &a.patientSex, &a.patientAge, &a.patientBirthDate,
                      &a.institutionName, &a.modality, &a.studyDescription, &a.accessionNumber,
                      &now})
                    text(fileInsert, ++k, *v);
                // FileSource is the 19th column but parameter 18, because UploadFlag is a literal
                // 0 in the SQL and takes no parameter.
                sqlite3_bind_int(fileInsert, 18, static_cast<int>(file->source));
                if (sqlite3_step(fileInsert) != SQLITE_DONE) state.SkipWithError("insert failed");
                sqlite3_reset(fileInsert);
                file->recorded = 1;
            }
        }
        // Both statements are finalized before the database is reset, since sqlite3_close refuses
        // a connection that still has open statements.
        sqlite3_finalize(seriesInsert);
        sqlite3_finalize(fileInsert);
        sqlite3_exec(handle, "end transaction;", nullptr, nullptr, nullptr);

        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kStudyFiles);
}

// The second number in statm is the resident size in pages; with 4096-byte pages, 1000 pages give
// 4000 KiB. An unreadable file yields 0.
long CurrentRssKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The database is filled once, before the timed loop, and reused by later repetitions. Every
// iteration loads it into new, empty containers.
void BM_LoadFilesInfo_100k(benchmark::State& state) {
    static std::unique_ptr<Database> db = [] {
        auto made = std::make_unique<Database>("load.db");
        FileIdSequence ids;
        for (int s = 0; s < kLoadRows / 100; ++s)
            if (!made->manager.AddStudyAllInfoEx(MakeStudy(ids, "1.3." + std::to_string(s), 100)))
                std::abort();
        return made;
    }();
    long grownKiB = 0;
    for (auto _ : state) {
        const long before = CurrentRssKiB();
        FileIdSequence ids;
        DBManager::StudyMap studies;
        DBManager::FileQueue toUpload;
        // LoadFilesInfo goes first because the other two calls work on the studies map it is given
        // to fill; a failure skips the calls after it.
        if (!db->manager.LoadFilesInfo(studies, toUpload, ids) ||
            !db->manager.loadStudyCreateTimes(studies) ||
            !db->manager.loadStudyUploadTimes(studies))
            state.SkipWithError("load failed");
        // Freed memory stays with the allocator, so the first load shows the real growth.
        grownKiB = std::max(grownKiB, CurrentRssKiB() - before);
        if (toUpload.size() != static_cast<size_t>(kLoadRows)) state.SkipWithError("rows missing");
        state.PauseTiming();
        // Emptied while paused, so freeing 100,000 file objects does not count as load time.
        studies.clear();
        toUpload.clear();
        state.ResumeTiming();
    }
    rusage usage{};
    // On Linux ru_maxrss is in KiB. It is the peak of the whole process, so it also includes
    // filling the database and whatever ran earlier.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["rss_growth_MiB"] = static_cast<double>(grownKiB) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.SetItemsProcessed(state.iterations() * kLoadRows);
}

// The load runs exactly three times per repetition, while the recording benchmarks run until two
// seconds have been measured.
BENCHMARK(BM_LoadFilesInfo_100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecordStudy_AddStudyAllInfoEx)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecordStudy_BarePreparedInserts)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    RateCollector reporter;
    RunRepeated(argc, argv, "8", reporter);
    // This ratio compares times, so lower is better: 30 ms against 15 ms would print 2.00x.
    const Spread ratio = RatioSpread(reporter.Times("BM_RecordStudy_AddStudyAllInfoEx"),
                                     reporter.Times("BM_RecordStudy_BarePreparedInserts"));
    if (ratio.median > 0)
        std::printf(
            "AddStudyAllInfoEx / leanest prepared inserts (2000 files), real time: %.2fx "
            "(%.2f-%.2f over interleaved repetitions; goal <= 3x)\n",
            ratio.median, ratio.low, ratio.high);
    // Comes last because the benchmarks keep their databases here. A load.db still held open by
    // its static owner can be unlinked on Linux.
    std::filesystem::remove_all(BenchFolder());
    return 0;
}
