// The intake and upload engine with the program's own timers, from picked files to the local
// cloud emulator over loopback:
//   upload_engine_bench large [files=20] [MiB=100] [Mbit/s=0]
//                                                   throughput at the tick's pace against the
//                                                   curl command posting the same blocks in the
//                                                   same run, over the emulator's uplink of that
//                                                   rate (0: loopback)
//   upload_engine_bench small [files=500]           files per second against the bound of
//                                                   maxTaskCount files per 3000 ms tick
//   upload_engine_bench small-fast [files=2000] [workers=16] [repetitions=3] [tick files=50]
//                                                   files per second at the fast pace against
//                                                   libcurl on as many kept-alive connections,
//                                                   interleaved; then the tick's pace on fewer
//                                                   files (0: left out)
//   upload_engine_bench large-fast [files=20] [MiB=100] [Mbit/s=0] [workers=5] [repetitions=3]
//                                                   throughput at the fast pace against libcurl
//                                                   on as many connections, interleaved
//   upload_engine_bench cap [seconds=30] [kbit/s=20000] [workers=16] [link Mbit/s=1000]
//                                                   the rate under UploadRateSchedule "* kbit/s"
//                                                   against the cap
//   upload_engine_bench memory [files=5] [MiB=400]  peak resident memory while five workers
//                                                   upload (goal under 128 MiB)
//   upload_engine_bench memory-fast [files=16] [MiB=400] [workers=16]
//                                                   the same at the fast pace, the emulator in a
//                                                   child process (goal under 96 MiB)
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CloudSim.h"
#include "bench/BenchRatio.h"
#include "bench/CurlReference.h"
#include "bench/CurlUploadPool.h"
#include "bench/ProcessMemory.h"
#include "support/DicomFixture.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/cloud/UploadRateCapTracker.h"
#include "tavrinel/cloud/UploadRateLimit.h"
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

    std::string base;                // the emulator's address
    std::filesystem::path cloudDir;  // where it keeps what it stored
    pid_t emulatorChild = -1;
    int emulatorHold = -1;  // its end closed: the child stops its emulator and ends

    // Where the emulator runs and keeps the files it stored.
    enum class Emulator {
        OnDisk,  // in this process, its copies in the bench's folder
        // In this process, its copies in memory where it can: the cloud's disk is not the
        // agent's, and writing them would slow the agent's database syncs on the same disk.
        InMemory,
        // In a child process, so that this process's memory is the engine's alone; its copies
        // (gigabytes) on the disk.
        ChildProcess
    };

    explicit Engine(double linkMbit = 0, Emulator emulator = Emulator::OnDisk) {
        folder = std::filesystem::temp_directory_path() /
                 ("upload_engine_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "Logs");
        std::filesystem::create_directories(folder / "images");
        const std::filesystem::path shm = "/dev/shm";
        cloudDir = emulator == Emulator::InMemory && std::filesystem::exists(shm)
                       ? shm / ("upload_engine_bench." + std::to_string(getpid()))
                       : folder / "cloud";
        cloudsim::Options options;
        options.dataDir = cloudDir.string();
        options.users = {{"bench", "bench"}};
        options.log = [](const std::string&) {};
        options.linkBytesPerSecond = static_cast<std::uint64_t>(linkMbit * 1e6 / 8);
        if (emulator == Emulator::ChildProcess) {
            StartEmulatorChild(options);
        } else {
            sim = std::make_unique<cloudsim::CloudSim>(options);
            std::string error;
            if (!sim->Start(error)) Fail("emulator: " + error);
            base = sim->BaseUrl(false);
        }
        log = std::make_unique<AppLog>(folder.string() + "/");
        cloud = std::make_unique<CloudContext>(*log, sequence);
        if (Login(*cloud, base + "/webLogin", "bench", "bench", 1, 0, session).failure !=
            LoginFailure::None)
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
        if (sim) sim->Stop();
        if (emulatorChild > 0) {
            close(emulatorHold);
            waitpid(emulatorChild, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(cloudDir, ignored);
        std::filesystem::remove_all(folder, ignored);
    }

    // Forks before this process has any thread; the child serves until its hold pipe closes.
    void StartEmulatorChild(const cloudsim::Options& options) {
        int portPipe[2], holdPipe[2];
        if (pipe(portPipe) != 0 || pipe(holdPipe) != 0) Fail("pipe");
        std::fflush(stdout);
        emulatorChild = fork();
        if (emulatorChild < 0) Fail("fork");
        if (emulatorChild == 0) {
            close(portPipe[0]);
            close(holdPipe[1]);
            cloudsim::CloudSim child(options);
            std::string error;
            const int port = child.Start(error) ? child.port() : -1;
            if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
            char ignored;
            while (read(holdPipe[0], &ignored, 1) > 0) {
            }
            child.Stop();
            _exit(0);
        }
        close(portPipe[1]);
        close(holdPipe[0]);
        emulatorHold = holdPipe[1];
        int port = -1;
        if (read(portPipe[0], &port, sizeof port) != sizeof port || port <= 0) Fail("emulator");
        close(portPipe[0]);
        base = "http://127.0.0.1:" + std::to_string(port);
    }

    // Files the emulator stored, and connections it accepted, since its start. A child
    // emulator is asked through its status page.
    std::size_t StoredCount() const {
        if (sim) return sim->FileCount();
        const std::string status = StatusPage();
        std::size_t count = 0;
        for (auto at = status.find("\"fileId\""); at != std::string::npos;
             at = status.find("\"fileId\"", at + 1)) {
            ++count;
        }
        return count;
    }
    std::uint64_t Accepted() const {
        if (sim) return sim->AcceptedConnections();
        const std::string status = StatusPage();
        const std::string key = "\"connections\":";
        const auto at = status.find(key);
        return at == std::string::npos ? 0 : std::stoull(status.substr(at + key.size()));
    }
    std::string StatusPage() const {
        ++statusPages;
        std::string text;
        CURL* easy = curl_easy_init();
        const std::string url = base + "/status";
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendReply);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &text);
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK) Fail("status page: " + std::string(curl_easy_strerror(code)));
        return text;
    }
    mutable std::uint64_t statusPages = 0;  // each on a connection of its own
    static std::size_t AppendReply(char* data, std::size_t size, std::size_t count, void* into) {
        static_cast<std::string*>(into)->append(data, size * count);
        return size * count;
    }

    // The emulator's copies of what it stored, removed to spare the disk (its records stay).
    void DropStoredCopies() {
        if (!sim) return;
        std::error_code ignored;
        for (const auto& file : sim->Files()) std::filesystem::remove(file.path, ignored);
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
        // On the disk before the clock starts: a gigabyte still being written back would slow
        // the database's syncs during the run, and only the side that runs next.
        sync();
        return paths;
    }

    // The files of WriteFiles with the identifiers written into them, for the curl reference.
    static std::vector<CurlUploadFile> Described(const std::vector<std::string>& paths,
                                                 const std::string& stem) {
        std::vector<CurlUploadFile> files;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string study = "1.2.99." + stem;
            files.push_back({paths[i], study, study + ".1", study + ".1." + std::to_string(i + 1)});
        }
        return files;
    }

    static void RemoveFiles(const std::vector<std::string>& paths) {
        std::error_code ignored;
        for (const auto& path : paths) std::filesystem::remove(path, ignored);
    }

    // Timer 6 on the pipeline's own loop, as the program runs it; at the fast pace also the
    // 200 ms result timer and the workers' finished notices, as PipelineRuntime wires them, and
    // the one rate limit of every worker with the cap `rateSchedule` puts in force now.
    void Start(bool fast = false, const std::string& rateSchedule = "") {
        if (!localIntake->CreateManager() || !localIntake->StartProcessInfo()) Fail("intake");
        loop.SetTimer(6, 3000, [this] {
            scheduler->ScheduleUploads();
            scheduler->DrainResultQueue();
        });
        if (fast) {
            scheduler->SetRateLimit(rateLimit);
            WeekTime now;
            if (!ToLocalWeekTime(clock.WallSeconds(), now)) Fail("local time");
            UploadRateCapTracker tracker;
            const auto look = tracker.Update(rateSchedule, now);
            if (!rateSchedule.empty() && look.bytesPerSecond == 0) Fail("schedule " + rateSchedule);
            rateLimit->SetRate(look.bytesPerSecond);
            scheduler->SetFastPace(true);
            settings.fastPace = true;
            const auto wakeUploads = [this] {
                if (wakePending.exchange(true)) return;
                loop.Post([this] {
                    wakePending = false;
                    scheduler->RecordFinishedUploads();
                });
            };
            scheduler->SetWakeUp(wakeUploads);
            studyManager->SetFilesQueuedNotice([this, wakeUploads] {
                std::int64_t none = -1;
                firstQueuedNs.compare_exchange_strong(none, NowNs());
                wakeUploads();
            });
            loop.SetTimer(8, 200, [this] { scheduler->RecordFinishedUploads(); });
        }
        loop.Start();
    }
    std::atomic<bool> wakePending{false};
    // When the intake first queued files for upload (the fast pace tells the uploads so), -1
    // before; a batch can be taken in and recorded between two polls of the intake map.
    std::atomic<std::int64_t> firstQueuedNs{-1};
    static std::int64_t NowNs() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::shared_ptr<UploadRateLimit> rateLimit = std::make_shared<UploadRateLimit>();

    // Connections the emulator accepted during the last UploadAll or CurlAll (mappings included).
    std::uint64_t connections = 0;
    // Of the last UploadAll, seconds from the pick: to the intake's taking the files in (after
    // its waits, if the pace has any; -1 when the poll missed it), and to the emulator's handling
    // the first request.
    double handOver = 0, firstRequest = 0;
    // ... and to the intake's having recorded them all (its map empty again), -1 when missed.
    double recorded = 0;

    // Picks the files by hand and waits until the emulator has stored them all.
    double UploadAll(const std::vector<std::string>& paths, long* peakKiB = nullptr,
                     int pollMs = 20) {
        const std::size_t before = StoredCount();
        const auto acceptedBefore = Accepted();
        const auto pagesBefore = statusPages;
        const std::size_t requestsBefore = sim ? sim->RequestCount() : 0;
        handOver = firstRequest = recorded = -1;
        firstQueuedNs = -1;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& path : paths) intakeQueues.handPicked.Add(path, 0);
        while (StoredCount() < before + paths.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
            const double elapsed = Seconds(std::chrono::steady_clock::now() - start).count();
            if (handOver < 0 && !intakeQueues.intakeMap.Empty()) handOver = elapsed;
            if (handOver >= 0 && recorded < 0 && intakeQueues.intakeMap.Empty()) {
                recorded = elapsed;
            }
            if (firstRequest < 0 && sim && sim->RequestCount() > requestsBefore) {
                firstRequest = elapsed;
            }
            if (elapsed > 1800) Fail("timeout");
        }
        const double seconds = Seconds(std::chrono::steady_clock::now() - start).count();
        if (firstQueuedNs >= 0) {
            handOver =
                Seconds(std::chrono::nanoseconds(firstQueuedNs.load()) - start.time_since_epoch())
                    .count();
        }
        if (peakKiB != nullptr) *peakKiB = OwnStatusKiB("VmHWM:");
        const auto accepted = Accepted();
        connections = accepted - acceptedBefore - (statusPages - pagesBefore);
        return seconds;
    }

    // The reference of the fast pace: libcurl making the same requests for the same files on
    // `connections` kept-alive connections. Seconds from the first request to the last reply.
    double CurlPool(const std::vector<CurlUploadFile>& files, int connections) {
        const std::size_t before = StoredCount();
        const auto acceptedBefore = Accepted();
        CurlUploadPool pool(session.fileServerBase, session.sessionCookie, sequence);
        std::string error;
        const double seconds = pool.Upload(files, connections, nextCurlFileId, error);
        nextCurlFileId += static_cast<std::uint32_t>(files.size());
        if (seconds < 0) Fail("curl: " + error);
        if (StoredCount() != before + files.size()) Fail("curl: not every file was stored");
        this->connections = Accepted() - acceptedBefore;
        return seconds;
    }
    std::uint32_t nextCurlFileId = 1000000;  // far from the engine's own

    // The reference: each file mapped, then its blocks (with their headers) posted by one curl
    // command on one connection. Only curl's own transfer times count.
    double CurlAll(const std::vector<std::string>& paths) {
        const auto acceptedBefore = Accepted();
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
        connections = Accepted() - acceptedBefore;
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

// Processor seconds this process (agent and emulator, or curl and emulator) used so far.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT MET";
}

std::string LinkText(double linkMbit) {
    return linkMbit > 0
               ? "the emulator's " + std::to_string(static_cast<int>(linkMbit)) + " Mbit/s uplink"
               : std::string("loopback");
}

// Repetitions of the engine against the curl pool, taking turns at going first so that both
// meet the emulator's growing records alike. Rates in units per second of `units` each run.
struct PairedRuns {
    std::vector<double> engine, engineFromHandOver, curl;
    std::uint64_t engineConnections = 0, curlConnections = 0;

    void Run(Engine& rig, int repetitions, int workers, double units, const char* unitName,
             const std::function<std::vector<std::string>(int)>& writeEngineFiles,
             const std::vector<CurlUploadFile>& curlFiles) {
        // A first pair, not counted: the first side to store a gigabyte of copies meets memory
        // that the machine has not handed out yet (on a virtual machine, every page a fault in
        // the host) and is slowed by it, whichever side that is.
        {
            const auto paths = writeEngineFiles(repetitions);  // a number no repetition has
            rig.UploadAll(paths, nullptr, 5);
            rig.DropStoredCopies();
            rig.CurlPool(curlFiles, workers);
            rig.DropStoredCopies();
            Engine::RemoveFiles(paths);
            std::printf("  warm-up pair done (not counted)\n");
        }
        for (int r = 0; r < repetitions; ++r) {
            const auto paths = writeEngineFiles(r);
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == (r % 2 == 0)) {
                    const double processorBefore = ProcessorSeconds();
                    const double seconds = rig.UploadAll(paths, nullptr, 5);
                    const double processor = ProcessorSeconds() - processorBefore;
                    if (rig.handOver < 0) Engine::Fail("the intake's hand-over was not seen");
                    engine.push_back(units / seconds);
                    engineFromHandOver.push_back(units / (seconds - rig.handOver));
                    engineConnections = rig.connections;
                    std::printf(
                        "  repetition %d: engine %.1f s, %.1f %s; taken in by the "
                        "intake after %.2f s, first request after %.2f s, all recorded by the "
                        "intake after %.2f s; %.1f processor seconds; %llu connections "
                        "accepted\n",
                        r + 1, seconds, units / seconds, unitName, rig.handOver, rig.firstRequest,
                        rig.recorded, processor, static_cast<unsigned long long>(rig.connections));
                } else {
                    const double processorBefore = ProcessorSeconds();
                    const double seconds = rig.CurlPool(curlFiles, workers);
                    const double processor = ProcessorSeconds() - processorBefore;
                    curl.push_back(units / seconds);
                    curlConnections = rig.connections;
                    std::printf(
                        "  repetition %d: curl %.1f s, %.1f %s; %.1f processor seconds; %llu "
                        "connections accepted\n",
                        r + 1, seconds, units / seconds, unitName, processor,
                        static_cast<unsigned long long>(rig.connections));
                }
                std::fflush(stdout);
                rig.DropStoredCopies();
            }
            Engine::RemoveFiles(paths);
        }
    }
};

// One figure with its spread: "12.3 (11.0-13.1)".
std::string WithSpread(const std::vector<double>& values, int decimals) {
    const Spread spread = SpreadOf(values);
    char text[96];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, spread.median, decimals,
                  spread.low, decimals, spread.high);
    return text;
}

// The ratio against the goal, then the same from the intake's hand-over: without the intake's
// waits before it, which are not the upload's and which curl has no part of.
std::string RatioText(const PairedRuns& runs, double goal) {
    const Spread ratio = RatioSpread(runs.engine, runs.curl);
    const Spread upload = RatioSpread(runs.engineFromHandOver, runs.curl);
    char text[400];
    std::snprintf(text, sizeof text,
                  "ratio %.2f (%.2f-%.2f over the repetition pairs; goal at least %.2f): %s; "
                  "from the intake's hand-over %.2f (%.2f-%.2f): %s",
                  ratio.median, ratio.low, ratio.high, goal, Verdict(ratio.median >= goal),
                  upload.median, upload.low, upload.high, Verdict(upload.median >= goal));
    return text;
}

// The fast pace on many small files against libcurl on as many connections as workers; then
// the tick's pace with its default workers on fewer files, for comparison.
void RunSmallFast(int files, int workers, int repetitions, int tickFiles) {
    {
        Engine engine(0, Engine::Emulator::InMemory);
        engine.settings.maxTaskCount = workers;
        const auto curlPaths = engine.WriteFiles(files, 512u << 10, "C");
        const auto curlFiles = Engine::Described(curlPaths, "C");
        engine.Start(true);
        std::printf("small-fast: %d files of 0.5 MiB, %d workers, %d repetitions:\n", files,
                    workers, repetitions);
        PairedRuns runs;
        runs.Run(
            engine, repetitions, workers, files, "files/s",
            [&](int r) { return engine.WriteFiles(files, 512u << 10, "F" + std::to_string(r)); },
            curlFiles);
        std::printf(
            "small-fast: engine %s files/s (from the intake's hand-over %s), libcurl on %d "
            "kept-alive "
            "connections %s files/s; connections accepted: engine %llu, curl %llu; %s\n",
            WithSpread(runs.engine, 1).c_str(), WithSpread(runs.engineFromHandOver, 1).c_str(),
            workers, WithSpread(runs.curl, 1).c_str(),
            static_cast<unsigned long long>(runs.engineConnections),
            static_cast<unsigned long long>(runs.curlConnections), RatioText(runs, 0.9).c_str());
        std::fflush(stdout);
    }
    if (tickFiles <= 0) return;
    Engine tick(0, Engine::Emulator::InMemory);
    const auto paths = tick.WriteFiles(tickFiles, 512u << 10, "S");
    tick.Start();
    const double seconds = tick.UploadAll(paths);
    std::printf(
        "small-fast: the tick's pace (UploadPace=0, %d workers) on %d files of the same "
        "size in the same run: %.2f files/s (%.1f s)\n",
        tick.settings.maxTaskCount.load(), tickFiles, tickFiles / seconds, seconds);
}

// The fast pace on large files against libcurl on as many connections as workers, on loopback
// or over the emulator's paced uplink.
void RunLargeFast(int files, int mib, double linkMbit, int workers, int repetitions) {
    Engine engine(linkMbit, Engine::Emulator::InMemory);
    engine.settings.maxTaskCount = workers;
    const std::uint32_t bytes = static_cast<std::uint32_t>(mib) << 20;
    const auto curlPaths = engine.WriteFiles(files, bytes, "D");
    const auto curlFiles = Engine::Described(curlPaths, "D");
    double mebibytes = 0;
    for (const auto& path : curlPaths) {
        mebibytes += static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    }
    engine.Start(true);
    std::printf("large-fast: %d files of %d MiB over %s, %d workers, %d repetitions:\n", files, mib,
                LinkText(linkMbit).c_str(), workers, repetitions);
    PairedRuns runs;
    runs.Run(
        engine, repetitions, workers, mebibytes, "MiB/s",
        [&](int r) { return engine.WriteFiles(files, bytes, "G" + std::to_string(r)); }, curlFiles);
    const double goal = linkMbit > 0 ? 0.95 : 0.9;
    std::printf(
        "large-fast: %d files of %d MiB over %s: engine %s MiB/s (from the intake's hand-over %s), "
        "libcurl on %d kept-alive connections %s MiB/s; connections accepted: engine %llu, curl "
        "%llu; %s\n",
        files, mib, LinkText(linkMbit).c_str(), WithSpread(runs.engine, 1).c_str(),
        WithSpread(runs.engineFromHandOver, 1).c_str(), workers, WithSpread(runs.curl, 1).c_str(),
        static_cast<unsigned long long>(runs.engineConnections),
        static_cast<unsigned long long>(runs.curlConnections), RatioText(runs, goal).c_str());
}

// Request body bytes the emulator took in from its `from`th request on.
std::uint64_t BodyBytes(const cloudsim::CloudSim& sim, std::size_t from) {
    const auto requests = sim.Requests();
    std::uint64_t bytes = 0;
    for (std::size_t i = from; i < requests.size(); ++i) bytes += requests[i].bodySize;
    return bytes;
}

// The engine at the fast pace under the cap of UploadRateSchedule "* kbit", small files
// waiting all along: the rate of the request bodies the emulator takes in, over `seconds` after
// a 5 s start, against the cap.
void RunCap(int seconds, int kbit, int workers, double linkMbit) {
    Engine engine(linkMbit, Engine::Emulator::InMemory);
    engine.settings.maxTaskCount = workers;
    const double capBytes = kbit * 1000.0 / 8;
    const int files = static_cast<int>(capBytes * (seconds + 10) * 1.5 / (512 << 10)) + workers;
    const auto paths = engine.WriteFiles(files, 512u << 10, "R");
    const std::string schedule = "* " + std::to_string(kbit);
    engine.Start(true, schedule);
    const std::size_t from = engine.sim->RequestCount();
    for (const auto& path : paths) engine.intakeQueues.handPicked.Add(path, 0);
    using Clock = std::chrono::steady_clock;
    const auto picked = Clock::now();
    while (engine.sim->RequestCount() == from) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Clock::now() - picked > std::chrono::seconds(60)) Engine::Fail("nothing was sent");
    }
    const auto first = Clock::now();
    const int sliceSeconds = 5;
    std::vector<double> times, bytes, slices;
    for (int at = sliceSeconds; at <= sliceSeconds + seconds; at += sliceSeconds) {
        std::this_thread::sleep_until(first + std::chrono::seconds(at));
        bytes.push_back(static_cast<double>(BodyBytes(*engine.sim, from)));
        times.push_back(Seconds(Clock::now() - first).count());
        if (times.size() > 1) {
            const std::size_t i = times.size() - 1;
            slices.push_back((bytes[i] - bytes[i - 1]) / (times[i] - times[i - 1]) / capBytes);
        }
    }
    if (engine.StoredCount() >= static_cast<std::size_t>(files)) Engine::Fail("files ran out");
    const double rate = (bytes.back() - bytes.front()) / (times.back() - times.front());
    const double ratio = rate / capBytes;
    std::printf(
        "cap: UploadRateSchedule \"%s\", %d workers at the fast pace, files of 0.5 MiB waiting "
        "all along, over %s: request bodies at %.2f Mbit/s over %.1f s after a %d s start "
        "(%llu files stored by then), achieved/cap %.3f (%d s slices %s; goal within 5%%): %s\n",
        schedule.c_str(), workers, LinkText(linkMbit).c_str(), rate * 8 / 1e6,
        times.back() - times.front(), sliceSeconds,
        static_cast<unsigned long long>(engine.StoredCount()), ratio, sliceSeconds,
        WithSpread(slices, 3).c_str(), Verdict(ratio >= 0.95 && ratio <= 1.05));
}

// The fast pace with many workers on large files: the engine's peak resident memory, the
// emulator serving from a child process.
void RunMemoryFast(int files, int mib, int workers) {
    Engine engine(0, Engine::Emulator::ChildProcess);
    engine.settings.maxTaskCount = workers;
    const auto paths = engine.WriteFiles(files, static_cast<std::uint32_t>(mib) << 20, "N");
    engine.Start(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ResetPeakMemory();
    const long before = OwnStatusKiB("VmRSS:");
    long peak = 0;
    const double seconds = engine.UploadAll(paths, &peak, 200);
    std::printf(
        "memory-fast: %d files of %d MiB, %d workers at the fast pace, the emulator in a child "
        "process, in %.1f s (%llu connections accepted): resident %.1f MiB at the start, peak "
        "%.1f MiB while uploading (goal under 96 MiB): %s\n",
        files, mib, workers, seconds, static_cast<unsigned long long>(engine.connections),
        before / 1024.0, peak / 1024.0, Verdict(peak < 96 * 1024));
}

}  // namespace

// Without arguments: the large and memory runs at full size and 100 small files (500 take
// about ten minutes at the tick's pace).
int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    PrintMachine();
    const std::string mode = argc > 1 ? argv[1] : "all";
    if (mode == "large" || mode == "all")
        RunLarge(Arg(argc, argv, 2, 20), Arg(argc, argv, 3, 100), Arg(argc, argv, 4, 0));
    if (mode == "memory" || mode == "all")
        RunMemory(Arg(argc, argv, 2, 5), Arg(argc, argv, 3, 400));
    if (mode == "small") RunSmall(Arg(argc, argv, 2, 500));
    if (mode == "small-fast") {
        RunSmallFast(Arg(argc, argv, 2, 2000), Arg(argc, argv, 3, 16), Arg(argc, argv, 4, 3),
                     Arg(argc, argv, 5, 50));
    }
    if (mode == "large-fast") {
        RunLargeFast(Arg(argc, argv, 2, 20), Arg(argc, argv, 3, 100), Arg(argc, argv, 4, 0),
                     Arg(argc, argv, 5, 5), Arg(argc, argv, 6, 3));
    }
    if (mode == "cap") {
        RunCap(Arg(argc, argv, 2, 30), Arg(argc, argv, 3, 20000), Arg(argc, argv, 4, 16),
               Arg(argc, argv, 5, 1000));
    }
    if (mode == "memory-fast")
        RunMemoryFast(Arg(argc, argv, 2, 16), Arg(argc, argv, 3, 400), Arg(argc, argv, 4, 16));
    if (mode == "all") RunSmall(100);
    const std::vector<std::string> modes = {"all",        "large", "small",  "small-fast",
                                            "large-fast", "cap",   "memory", "memory-fast"};
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
        std::fprintf(stderr,
                     "usage: %s [large|small|small-fast|large-fast|cap|memory|memory-fast "
                     "[arguments]] (see the source's head)\n",
                     argv[0]);
        return 2;
    }
    return 0;
}
