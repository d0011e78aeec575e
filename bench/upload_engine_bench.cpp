// The intake and upload engine with the program's own timers, from picked files to the local
// cloud emulator over loopback:
//   upload_engine_bench large [files=20] [MiB=100] [Mbit/s=0]
//                                                   throughput against the curl command posting
//                                                   the same blocks in the same run, over the
//                                                   emulator's uplink of that rate (0: loopback)
//   upload_engine_bench small [files=500]           files per second against the bound of
//                                                   maxTaskCount files per 3000 ms tick
//   upload_engine_bench small-fast [files=2000] [workers=16]
//                                                   files per second at the fast pace
//   upload_engine_bench memory [files=5] [MiB=400]  peak resident memory while five workers
//                                                   upload (goal under 128 MiB)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CloudSim.h"
#include "bench/BenchRatio.h"
#include "bench/CurlReference.h"
#include "bench/ProcessMemory.h"
#include "support/DicomFixture.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/upload/UploadScheduler.h"
#include "tavrinel/core/pipeline/PipelineLoop.h"
#include "tavrinel/intake/manager/IntakeLoops.h"
#include "tavrinel/intake/manager/StudyManager.h"
#include "tavrinel/store/DBManager.h"

namespace {

using namespace tavrinel;
using Seconds = std::chrono::duration<double>;

struct Engine {
    std::filesystem::path folder;
    std::unique_ptr<AppLog> log;
    SystemClock clock;
    RequestSequence sequence;
    std::unique_ptr<CloudContext> cloud;
    std::unique_ptr<cloudsim::CloudSim> sim;
    SessionValues session;
    PipelineSettings settings;
    DBManagerEx receiverDatabase;
    std::unique_ptr<DBManager> database;
    CStudyObjectContainer studies;
    FileIdSequence fileIds;
    UploadQueues uploadQueues;
    IntakeQueues intakeQueues;
    Csafemsgqueue resultQueue;
    FileOpenLock fileOpenLock;
    std::unique_ptr<StudyManager> studyManager;
    std::unique_ptr<LocalIntake> localIntake;
    std::unique_ptr<UploadScheduler> scheduler;
    PipelineLoop loop{clock};

    explicit Engine(double linkMbit = 0) {
        folder = std::filesystem::temp_directory_path() /
                 ("upload_engine_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "Logs");
        std::filesystem::create_directories(folder / "images");
        log = std::make_unique<AppLog>(folder.string() + "/");
        cloud = std::make_unique<CloudContext>(*log, sequence);
        cloudsim::Options options;
        options.dataDir = (folder / "cloud").string();
        options.users = {{"bench", "bench"}};
        options.log = [](const std::string&) {};
        options.linkBytesPerSecond = static_cast<std::uint64_t>(linkMbit * 1e6 / 8);
        sim = std::make_unique<cloudsim::CloudSim>(options);
        std::string error;
        if (!sim->Start(error)) Fail("emulator: " + error);
        if (Login(*cloud, sim->BaseUrl(false) + "/webLogin", "bench", "bench", 1, 0, session)
                .failure != LoginFailure::None)
            Fail("login failed");
        receiverDatabase.open((folder / DBManagerEx::kFileName).string());
        database = std::make_unique<DBManager>(*log, clock, receiverDatabase);
        if (!database->openStudyDatabase(folder.string())) Fail("study database");
        studyManager = std::make_unique<StudyManager>(StudyManager::Services{
            *log, studies, fileIds, uploadQueues, *database, intakeQueues.intakeMap});
        localIntake = std::make_unique<LocalIntake>(LocalIntake::Services{
            *log, clock, settings, intakeQueues, *studyManager, studies, nullptr});
        scheduler = std::make_unique<UploadScheduler>(
            UploadScheduler::Services{*log, clock, studies, uploadQueues, resultQueue, *database,
                                      settings, *cloud, session, fileOpenLock});
    }

    ~Engine() {
        loop.Stop();
        localIntake->StopProcessInfo();
        scheduler->CancelAllWorkers();
        scheduler.reset();
        localIntake.reset();
        studyManager.reset();
        database.reset();
        sim->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    [[noreturn]] static void Fail(const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::exit(1);
    }

    std::vector<std::string> WriteFiles(int count, std::uint32_t bytes, const std::string& stem) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            testing::DicomFixture fixture;
            fixture.studyUid = "1.2.99." + stem;
            fixture.seriesUid = fixture.studyUid + ".1";
            fixture.sopUid = fixture.seriesUid + "." + std::to_string(i + 1);
            fixture.pixelDataBytes = bytes;
            paths.push_back((folder / "images" / (stem + std::to_string(i) + ".dcm")).string());
            if (!fixture.Write(paths.back())) Fail("cannot write " + paths.back());
        }
        return paths;
    }

    // Timer 6 on the pipeline's own loop, as the program runs it; at the fast pace also the
    // 200 ms result timer and the workers' finished notices, as PipelineRuntime wires them.
    void Start(bool fast = false) {
        if (!localIntake->CreateManager() || !localIntake->StartProcessInfo()) Fail("intake");
        loop.SetTimer(6, 3000, [this] {
            scheduler->ScheduleUploads();
            scheduler->DrainResultQueue();
        });
        if (fast) {
            scheduler->SetFastPace(true);
            scheduler->SetWakeUp([this] {
                if (wakePending.exchange(true)) return;
                loop.Post([this] {
                    wakePending = false;
                    scheduler->RecordFinishedUploads();
                });
            });
            loop.SetTimer(8, 200, [this] { scheduler->RecordFinishedUploads(); });
        }
        loop.Start();
    }
    std::atomic<bool> wakePending{false};

    // Connections the emulator accepted during the last UploadAll or CurlAll (mappings included).
    std::uint64_t connections = 0;

    // Picks the files by hand and waits until the emulator has stored them all.
    double UploadAll(const std::vector<std::string>& paths, long* peakKiB = nullptr) {
        const std::size_t before = sim->Files().size();
        const auto acceptedBefore = sim->AcceptedConnections();
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : paths) intakeQueues.handPicked.Add(path, 0);
        while (sim->Files().size() < before + paths.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (Seconds(std::chrono::steady_clock::now() - start).count() > 1800) Fail("timeout");
        }
        const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        if (peakKiB != nullptr) *peakKiB = OwnStatusKiB("VmHWM:");
        connections = sim->AcceptedConnections() - acceptedBefore;
        return seconds;
    }

    // The reference: each file mapped, then its blocks (with their headers) posted by one curl
    // command on one connection. Only curl's own transfer times count.
    double CurlAll(const std::vector<std::string>& paths) {
        const auto acceptedBefore = sim->AcceptedConnections();
        double seconds = 0;
        std::uint32_t fileId = 900000;
        for (const auto& path : paths) {
            ++fileId;
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
            const BlockLayout layout = ComputeBlockLayout(size);
            std::ifstream in(path, std::ios::binary);
            std::vector<std::string> blockFiles;
            for (int index = 0; index < layout.blockCount; ++index) {
                std::string block = FileBlockHeader(
                    fileId, static_cast<unsigned>(layout.blockCount), static_cast<unsigned>(index));
                std::string data(static_cast<std::size_t>(layout.blockSize), '\0');
                in.read(data.data(), static_cast<std::streamsize>(data.size()));
                data.resize(static_cast<std::size_t>(in.gcount()));
                if (data.empty()) break;
                blockFiles.push_back((folder / ("block" + std::to_string(index))).string());
                std::ofstream(blockFiles.back(), std::ios::binary) << block << data;
            }
            CHttpManageVX manager(*log, session.sessionCookie);
            const FileNameMappingRequestData request(sequence, fileId, "curl.dcm", "1", "1.2",
                                                     "1.2." + std::to_string(fileId));
            CHttpResponseData reply;
            if (!SendFileNameMapping(manager, session.fileServerBase, request, reply).success)
                Fail("mapping failed");
            const double transfers = CurlReference::TimedTransfers(
                CurlReference::PostArguments(blockFiles, session.fileServerBase + "/fileUpload",
                                             session.sessionCookie),
                (folder / "curl-times").string(), blockFiles.size());
            if (transfers < 0) Fail("curl failed");
            seconds += transfers;
            for (const auto& file : blockFiles) std::filesystem::remove(file);
        }
        connections = sim->AcceptedConnections() - acceptedBefore;
        return seconds;
    }
};

int Arg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

void RunLarge(int files, int mib, double linkMbit) {
    Engine engine(linkMbit);
    const auto paths = engine.WriteFiles(files, static_cast<std::uint32_t>(mib) << 20, "L");
    double bytes = 0;
    for (const auto& path : paths) bytes += static_cast<double>(std::filesystem::file_size(path));
    const double reference = engine.CurlAll(paths);
    const auto curlConnections = engine.connections;
    engine.Start();
    const double ours = engine.UploadAll(paths);
    const double oursRate = bytes / ours / (1 << 20);
    const double curlRate = bytes / reference / (1 << 20);
    // What the timers cost at the least, on top of the bytes: the hand-picked queue's 1000 ms and
    // the scheduler's 1500 ms settle waits, and one whole 3000 ms tick before each further round
    // of maxTaskCount files (a result is handled at a tick, its slot refilled at the next).
    const int perRound = engine.settings.maxTaskCount.load();
    const int rounds = (files + perRound - 1) / perRound;
    const double floor = reference + 2.5 + 3.0 * (rounds - 1);
    std::printf(
        "large: %d files of %d MiB over %s: engine %.1f s (%.0f MiB/s), curl's transfers %.1f s "
        "(%.0f MiB/s), ratio %.2f (goal at least 0.7); the timers' floor %.1f s, engine "
        "against it %.2f; connections accepted: engine %llu, curl %llu (mappings included)\n",
        files, mib,
        linkMbit > 0 ? (std::to_string(static_cast<int>(linkMbit)) + " Mbit/s").c_str()
                     : "loopback",
        ours, oursRate, reference, curlRate, oursRate / curlRate, floor, floor / ours,
        static_cast<unsigned long long>(engine.connections),
        static_cast<unsigned long long>(curlConnections));
}

// The fast pace: as many workers as asked, connections kept open between files.
void RunSmallFast(int files, int tasks) {
    Engine engine;
    engine.settings.maxTaskCount = tasks;
    const auto paths = engine.WriteFiles(files, 512u << 10, "F");
    engine.Start(true);
    const double seconds = engine.UploadAll(paths);
    std::printf(
        "small-fast: %d files of 0.5 MiB, %d workers, in %.1f s: %.2f files/s (%.1f MiB/s); "
        "connections accepted %llu\n",
        files, tasks, seconds, files / seconds, files * 0.5 / seconds,
        static_cast<unsigned long long>(engine.connections));
}

void RunSmall(int files) {
    Engine engine;
    const auto paths = engine.WriteFiles(files, 512u << 10, "S");
    engine.Start();
    const double seconds = engine.UploadAll(paths);
    // maxTaskCount files per tick if a slot were refilled at the tick that frees it; the tick
    // schedules before it handles results, so a freed slot is refilled one tick later.
    const double perTick = engine.settings.maxTaskCount.load() / 3.0;
    const double perTwoTicks = perTick / 2;
    std::printf(
        "small: %d files of 0.5 MiB in %.1f s: %.2f files/s; maxTaskCount %d per 3000 ms tick "
        "bounds it at %.2f files/s (ratio %.2f), one round per two ticks at %.2f files/s (ratio "
        "%.2f); connections accepted %llu\n",
        files, seconds, files / seconds, engine.settings.maxTaskCount.load(), perTick,
        files / seconds / perTick, perTwoTicks, files / seconds / perTwoTicks,
        static_cast<unsigned long long>(engine.connections));
}

void RunMemory(int files, int mib) {
    Engine engine;
    const auto paths = engine.WriteFiles(files, static_cast<std::uint32_t>(mib) << 20, "M");
    engine.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ResetPeakMemory();
    const long before = OwnStatusKiB("VmRSS:");
    long peak = 0;
    const double seconds = engine.UploadAll(paths, &peak);
    std::printf(
        "memory: %d files of %d MiB in %.1f s: resident %.1f MiB at the start, peak "
        "%.1f MiB while uploading (goal under 128 MiB)\n",
        files, mib, seconds, before / 1024.0, peak / 1024.0);
}

}  // namespace

// Without arguments: the large and memory runs at full size and 100 small files (500 take
// about ten minutes at the tick's pace).
int main(int argc, char** argv) {
    PrintMachine();
    const std::string mode = argc > 1 ? argv[1] : "all";
    if (mode == "large" || mode == "all")
        RunLarge(Arg(argc, argv, 2, 20), Arg(argc, argv, 3, 100), Arg(argc, argv, 4, 0));
    if (mode == "memory" || mode == "all")
        RunMemory(Arg(argc, argv, 2, 5), Arg(argc, argv, 3, 400));
    if (mode == "small") RunSmall(Arg(argc, argv, 2, 500));
    if (mode == "small-fast") RunSmallFast(Arg(argc, argv, 2, 2000), Arg(argc, argv, 3, 16));
    if (mode == "all") RunSmall(100);
    if (mode != "all" && mode != "large" && mode != "small" && mode != "small-fast" &&
        mode != "memory") {
        std::fprintf(stderr,
                     "usage: %s [large|small|small-fast|memory [files] [MiB|workers] [Mbit/s]]\n",
                     argv[0]);
        return 2;
    }
    return 0;
}
