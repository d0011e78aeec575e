// The DICOMweb target (STOW-RS) with the agent's own scheduler at the fast pace, ticked every
// 200 ms as the pipeline's result timer does, against Orthanc on loopback:
//   dicomweb_bench rate [B=64] [P=5] [repetitions=3]
//       1,000 files of 0.5 MiB in 10 studies: files per second against libcurl's multi
//       interface posting the same multipart bodies (batch size B, P at once), interleaved
//   dicomweb_bench grid [repetitions=1]
//       the same for B in 1, 4, 16, 32, 64 and P in 2, 4, 8
//   dicomweb_bench memory
//       peak resident memory beyond idle while 16 workers send 32 MiB bodies (goal under
//       64 MiB)
// --database-in-shm (with rate or grid) puts the agent's study database on /dev/shm, where a
// commit's disk sync costs nothing: what the agent would do without its per-file syncs.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchRatio.h"
#include "bench/ProcessMemory.h"
#include "cloud/dicomweb/DicomWebScheduling.h"
#include "support/OrthancServer.h"
#include "support/TempDir.h"

namespace {

using namespace tavrinel;
using tavrinel::testing::DicomWebScheduling;
using tavrinel::testing::OrthancServer;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const std::uint32_t kTickMs = 200;  // the pipeline's result timer

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "dicomweb_bench: %s\n", why.c_str());
    std::exit(1);
}

// A fresh folder in /dev/shm, removed at scope end.
class MemoryFolder {
public:
    MemoryFolder() {
        std::string pattern = "/dev/shm/dicomweb_bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) Fail("no folder in /dev/shm");
        m_path = pattern;
    }
    ~MemoryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string dir() const { return m_path + "/"; }

private:
    std::string m_path;
};

struct Instance {
    std::string study;
    int number = 0;
    std::string path;
    std::uint64_t size = 0;
};

// The files, written once, and the archive they go to.
class Bench {
public:
    Bench() {
        std::filesystem::create_directories(m_dir.path() / "Logs");
        std::string error;
        if (!m_orthanc.Start(m_dir.path() / "orthanc", error)) Fail("Orthanc: " + error);
        m_secret = m_dir.dir() + "secret";
        std::ofstream(m_secret, std::ios::trunc).close();
        std::filesystem::permissions(
            m_secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::ofstream(m_secret, std::ios::trunc) << m_orthanc.Password() << "\n";
    }

    void WriteFiles(int studies, int perStudy, std::uint32_t pixelBytes) {
        for (int s = 0; s < studies; ++s) {
            const std::string study = "1.2.826.0.1.3680043.10.543.9" + std::to_string(100 + s);
            for (int i = 1; i <= perStudy; ++i) {
                Instance instance{study, i,
                                  m_dir.dir() + "in/" + study + "_" + std::to_string(i) + ".dcm"};
                tavrinel::testing::WriteStudyInstance(instance.path, study, i, pixelBytes);
                instance.size = std::filesystem::file_size(instance.path);
                m_files.push_back(instance);
            }
        }
        // The scheduler walks its queue in path order; the reference takes them alike.
        std::sort(m_files.begin(), m_files.end(),
                  [](const Instance& a, const Instance& b) { return a.path < b.path; });
    }

    double Bytes() const {
        double bytes = 0;
        for (const Instance& file : m_files) bytes += static_cast<double>(file.size);
        return bytes;
    }
    std::size_t Count() const { return m_files.size(); }

    // Of the last agent run: the most workers at once, and the longest tick in seconds (the
    // results recorded and new workers started; no worker starts meanwhile).
    std::size_t lastPeakWorkers = 0;
    double longestTick = 0;

    DicomWebSettings Web(int batch, std::int64_t maxBytes) const {
        DicomWebSettings web;
        web.enabled = true;
        web.baseUrl = m_orthanc.DicomWebUrl();
        web.auth = DicomWebAuth::Basic;
        web.user = m_orthanc.User();
        web.secretFile = m_secret;
        web.maxInstancesPerRequest = batch;
        web.maxBytesPerRequest = maxBytes;
        return web;
    }

    void ResetArchive() {
        if (!m_orthanc.DeleteAll() || m_orthanc.InstanceCount() != 0) Fail("Orthanc kept files");
    }
    void CheckArchive() {
        const int stored = m_orthanc.InstanceCount();
        if (stored != static_cast<int>(m_files.size())) {
            Fail("Orthanc holds " + std::to_string(stored) + " of " +
                 std::to_string(m_files.size()) + " instances");
        }
    }

    // The agent: a fresh rig (database, model, scheduler, target) taking in every file, then
    // the result timer every 200 ms and a look at the results as soon as a worker ends (its
    // finished notice, as the pipeline's loop gets it), until each file is recorded as
    // uploaded. Seconds from the first look to the one that records the last file;
    // `peakBeyondIdleKiB` (when given) gets the peak resident memory beyond that before the
    // first look.
    double Agent(int batch, int workers, std::int64_t maxBytes, long* peakBeyondIdleKiB = nullptr,
                 long* idleKiB = nullptr) {
        const std::string folder = (m_databaseInMemory ? m_memoryDir.dir() : m_dir.dir()) + "run" +
                                   std::to_string(++m_runs) + "/";
        std::filesystem::create_directories(folder + "Logs");
        AppLog log(folder);
        // Declared before the rig: its workers may still end while it goes.
        std::mutex wakeMutex;
        std::condition_variable woken;
        bool wakePending = false;
        DicomWebScheduling rig(folder, log, Web(batch, maxBytes));
        rig.settings.maxTaskCount = workers;
        rig.scheduler.SetWakeUp([&] {
            {
                std::lock_guard<std::mutex> lock(wakeMutex);
                wakePending = true;
            }
            woken.notify_one();
        });
        std::vector<FileObjectPtr> files;
        std::map<std::string, boost::shared_ptr<CStudyObject>> studies;
        for (const Instance& instance : m_files) files.push_back(TakeIn(rig, instance, studies));
        {
            std::lock_guard<std::recursive_mutex> lock(rig.studies.ModelMutex());
            for (auto& [uid, study] : studies) {
                if (!rig.database.AddStudyAllInfoEx(study)) Fail("study database");
                rig.studies.InsertLoadedStudy(uid, study);
            }
        }
        const auto allUploaded = [&] {
            return std::all_of(files.begin(), files.end(), [](const FileObjectPtr& file) {
                return file->status == FileStatus::Uploaded;
            });
        };
        if (idleKiB != nullptr) *idleKiB = OwnStatusKiB("VmRSS:");
        ResetPeakMemory();
        const long idle = OwnStatusKiB("VmRSS:");
        longestTick = 0;
        const auto start = Clock::now();
        auto tick = start;
        while (true) {
            const auto before = Clock::now();
            if (before >= tick) {
                rig.clock.Advance(kTickMs);
                // As the pipeline's loop: an overrun tick is followed by one at once, no burst.
                tick = std::max(tick + std::chrono::milliseconds(kTickMs), before);
            }
            rig.scheduler.RecordFinishedUploads();
            rig.peak = std::max(rig.peak, rig.scheduler.WorkerCount());
            longestTick = std::max(longestTick, Seconds(Clock::now() - before).count());
            if (allUploaded()) break;
            if (Seconds(Clock::now() - start).count() > 900) Fail("the agent did not finish");
            std::unique_lock<std::mutex> lock(wakeMutex);
            woken.wait_until(lock, tick, [&] { return wakePending; });
            wakePending = false;
        }
        const double seconds = Seconds(Clock::now() - start).count();
        if (peakBeyondIdleKiB != nullptr) *peakBeyondIdleKiB = OwnStatusKiB("VmHWM:") - idle;
        if (rig.peak > static_cast<std::size_t>(workers)) Fail("more workers than allowed");
        lastPeakWorkers = rig.peak;
        return seconds;
    }

    // The reference: libcurl's multi interface posting the same multipart bodies (the same
    // batches by study within the same limits, the same headers, basic authentication), at most
    // `parallel` at once, a new one started as soon as one ends. Seconds from the first request
    // to the last reply.
    double Curl(int batch, int parallel, std::int64_t maxBytes) {
        std::vector<std::unique_ptr<Body>> bodies;
        for (auto& files : Batches(batch, maxBytes)) {
            bodies.push_back(std::make_unique<Body>(std::move(files), m_boundary));
        }
        CURLM* multi = curl_multi_init();
        std::size_t next = 0, running = 0, done = 0;
        std::map<CURL*, Body*> transfers;
        const std::string contentType =
            "Content-Type: multipart/related; type=\"application/dicom\"; boundary=" + m_boundary;
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, contentType.c_str());
        headers = curl_slist_append(headers, "Accept: application/dicom+json");
        headers = curl_slist_append(headers, "Expect:");
        const std::string url = m_orthanc.DicomWebUrl() + "/studies";
        const auto add = [&] {
            Body& body = *bodies[next++];
            CURL* easy = curl_easy_init();
            curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
            curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
            curl_easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(easy, CURLOPT_USERNAME, m_orthanc.User().c_str());
            curl_easy_setopt(easy, CURLOPT_PASSWORD, m_orthanc.Password().c_str());
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.length));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Body::OnRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, &body);
            curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Body::OnReply);
            curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
            curl_multi_add_handle(multi, easy);
            transfers[easy] = &body;
            ++running;
        };
        const auto start = Clock::now();
        while (done < bodies.size()) {
            while (running < static_cast<std::size_t>(parallel) && next < bodies.size()) add();
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                if (message->data.result != CURLE_OK || status != 200) {
                    Fail("curl: " + std::string(curl_easy_strerror(message->data.result)) +
                         ", HTTP " + std::to_string(status));
                }
                curl_multi_remove_handle(multi, easy);
                curl_easy_cleanup(easy);
                transfers[easy]->Close();
                transfers.erase(easy);
                --running;
                ++done;
            }
            if (done < bodies.size() && running == static_cast<std::size_t>(parallel)) {
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
            }
        }
        const double seconds = Seconds(Clock::now() - start).count();
        curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
        return seconds;
    }

private:
    // One multipart/related body as MultipartDicomBody frames it, read from the files.
    struct Body {
        struct Piece {
            std::string text;  // or the file at path
            std::string path;
            std::uint64_t size = 0;
        };
        Body(const std::vector<const Instance*>& files, const std::string& boundary) {
            const std::string delimiter = "--" + boundary;
            for (std::size_t i = 0; i < files.size(); ++i) {
                Add((i == 0 ? "" : "\r\n") + delimiter +
                    "\r\nContent-Type: application/dicom\r\n\r\n");
                pieces.push_back({"", files[i]->path, files[i]->size});
                length += files[i]->size;
            }
            Add("\r\n" + delimiter + "--\r\n");
        }
        void Add(const std::string& text) {
            pieces.push_back({text, "", text.size()});
            length += text.size();
        }
        void Close() {
            if (file != nullptr) std::fclose(file);
            file = nullptr;
        }
        static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* data) {
            Body& body = *static_cast<Body*>(data);
            std::size_t produced = 0;
            const std::size_t capacity = size * count;
            while (produced < capacity && body.piece < body.pieces.size()) {
                const Piece& piece = body.pieces[body.piece];
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>(piece.size - body.offset, capacity - produced));
                if (piece.path.empty()) {
                    std::copy_n(piece.text.data() + body.offset, want, buffer + produced);
                } else {
                    if (body.file == nullptr) body.file = std::fopen(piece.path.c_str(), "rb");
                    if (body.file == nullptr ||
                        std::fread(buffer + produced, 1, want, body.file) != want) {
                        return CURL_READFUNC_ABORT;
                    }
                }
                produced += want;
                body.offset += want;
                if (body.offset == piece.size) {
                    body.Close();
                    ++body.piece;
                    body.offset = 0;
                }
            }
            return produced;
        }
        static std::size_t OnReply(char*, std::size_t size, std::size_t count, void*) {
            return size * count;
        }

        std::vector<Piece> pieces;
        std::uint64_t length = 0;
        std::size_t piece = 0;
        std::uint64_t offset = 0;
        std::FILE* file = nullptr;
    };

    // The scheduler's grouping: by study in queue order, at most `batch` files and `maxBytes`.
    std::vector<std::vector<const Instance*>> Batches(int batch, std::int64_t maxBytes) const {
        std::vector<std::string> order;
        std::map<std::string, std::vector<const Instance*>> byStudy;
        for (const Instance& file : m_files) {
            auto [entry, added] = byStudy.try_emplace(file.study);
            if (added) order.push_back(file.study);
            entry->second.push_back(&file);
        }
        std::vector<std::vector<const Instance*>> batches;
        for (const std::string& study : order) {
            std::vector<const Instance*> current;
            std::uint64_t bytes = 0;
            for (const Instance* file : byStudy[study]) {
                const bool full = current.size() >= static_cast<std::size_t>(batch) ||
                                  bytes + file->size > static_cast<std::uint64_t>(maxBytes);
                if (!current.empty() && full) {
                    batches.push_back(std::move(current));
                    current.clear();
                    bytes = 0;
                }
                current.push_back(file);
                bytes += file->size;
            }
            if (!current.empty()) batches.push_back(std::move(current));
        }
        return batches;
    }

    // As the intake takes a file in (the rig's TakeIn, without writing the file again).
    static FileObjectPtr TakeIn(DicomWebScheduling& rig, const Instance& instance,
                                std::map<std::string, boost::shared_ptr<CStudyObject>>& studies) {
        auto file = boost::make_shared<CFileObject>(rig.ids);
        SplitFilePath(instance.path, file->fileInfo);
        const BlockLayout layout = ComputeBlockLayout(static_cast<std::int64_t>(instance.size));
        file->fileInfo.fileSize = static_cast<std::int32_t>(instance.size);
        file->fileInfo.blockSize = layout.blockSize;
        file->fileInfo.blockCount = layout.blockCount;
        file->attributes.studyInstanceUid = instance.study;
        file->attributes.seriesInstanceUid = instance.study + ".1";
        file->attributes.sopInstanceUid = instance.study + ".1." + std::to_string(instance.number);
        file->status = FileStatus::Waiting;
        auto& owner = studies[instance.study];
        if (!owner) owner = boost::make_shared<CStudyObject>();
        if (!owner->AddFileToSeries(file)) Fail("model");
        std::lock_guard<std::recursive_mutex> lock(rig.studies.ModelMutex());
        rig.queues.incoming[instance.path] = file;
        return file;
    }

    tavrinel::testing::TempDir m_dir;
    MemoryFolder m_memoryDir;
    OrthancServer m_orthanc;
    std::string m_secret;
    std::vector<Instance> m_files;
    int m_runs = 0;

public:
    // The agent's study database (and log) on a memory file system, where a disk sync costs
    // nothing: what the agent does without its per-file commits' syncs.
    bool m_databaseInMemory = false;
    std::string m_boundary = "tavrinel-bench0123456789abcdefghijklmnopqrstuvw";
};

struct RatePair {
    std::vector<double> agent, curl;  // files per second, one per repetition
    std::vector<double> longestTick;  // the agent's, seconds
};

RatePair MeasureRate(Bench& bench, int batch, int parallel, int repetitions,
                     std::int64_t maxBytes) {
    RatePair rates;
    const double files = static_cast<double>(bench.Count());
    for (int r = 0; r < repetitions; ++r) {
        // Alternating who goes first, so that both meet the archive's state alike.
        for (int side = 0; side < 2; ++side) {
            const bool agentTurn = (side == 0) == (r % 2 == 0);
            bench.ResetArchive();
            const double seconds = agentTurn ? bench.Agent(batch, parallel, maxBytes)
                                             : bench.Curl(batch, parallel, maxBytes);
            bench.CheckArchive();
            (agentTurn ? rates.agent : rates.curl).push_back(files / seconds);
            if (agentTurn) rates.longestTick.push_back(bench.longestTick);
        }
    }
    return rates;
}

std::string Figures(const std::vector<double>& values) {
    std::string text;
    for (double value : values) {
        char one[32];
        std::snprintf(one, sizeof one, "%s%.1f", text.empty() ? "" : " ", value);
        text += one;
    }
    return text;
}

void PrintRate(int batch, int parallel, const RatePair& rates) {
    const Spread agent = SpreadOf(rates.agent), curl = SpreadOf(rates.curl);
    const Spread ratio = RatioSpread(rates.agent, rates.curl);
    std::printf(
        "B %2d P %d: agent %.1f files/s (%.1f-%.1f; %s), curl %.1f files/s (%.1f-%.1f; %s), "
        "ratio %.2f (%.2f-%.2f; goal at least 0.9); the tick's bound P*B files per 200 ms: "
        "%.0f files/s; the agent's longest tick %.2f s (median over its runs)\n",
        batch, parallel, agent.median, agent.low, agent.high, Figures(rates.agent).c_str(),
        curl.median, curl.low, curl.high, Figures(rates.curl).c_str(), ratio.median, ratio.low,
        ratio.high, parallel * batch * 1000.0 / kTickMs, SpreadOf(rates.longestTick).median);
    std::fflush(stdout);
}

// --database-in-shm: the agent's study database on /dev/shm (a diagnosis, not the figure).
bool g_databaseInShm = false;

int Arg(int argc, char** argv, int index, int fallback) {
    return argc > index ? std::atoi(argv[index]) : fallback;
}

void RunRate(int batch, int parallel, int repetitions) {
    Bench bench;
    bench.m_databaseInMemory = g_databaseInShm;
    bench.WriteFiles(10, 100, 512u << 10);
    std::printf(
        "rate: %zu files of 0.5 MiB (%.0f MiB) in 10 studies to Orthanc on loopback, "
        "MaxBytesPerRequest 32 MiB, %d repetitions interleaved\n",
        bench.Count(), bench.Bytes() / (1 << 20), repetitions);
    PrintRate(batch, parallel,
              MeasureRate(bench, batch, parallel, repetitions,
                          DicomWebSettings::kDefaultMaxBytesPerRequest));
}

void RunGrid(int repetitions) {
    Bench bench;
    bench.m_databaseInMemory = g_databaseInShm;
    bench.WriteFiles(10, 100, 512u << 10);
    std::printf(
        "grid: %zu files of 0.5 MiB (%.0f MiB) in 10 studies to Orthanc on loopback, "
        "MaxBytesPerRequest 32 MiB, %d repetition(s) a pair\n",
        bench.Count(), bench.Bytes() / (1 << 20), repetitions);
    for (int batch : {1, 4, 16, 32, 64}) {
        for (int parallel : {2, 4, 8}) {
            PrintRate(batch, parallel,
                      MeasureRate(bench, batch, parallel, repetitions,
                                  DicomWebSettings::kDefaultMaxBytesPerRequest));
        }
    }
}

void RunMemory() {
    Bench bench;
    // Four files a study just within 32 MiB: one request a study.
    const std::uint32_t pixels = (8u << 20) - (16u << 10);
    bench.WriteFiles(16, 4, pixels);
    bench.ResetArchive();
    long idle = 0, beyond = 0;
    const double seconds =
        bench.Agent(4, 16, DicomWebSettings::kDefaultMaxBytesPerRequest, &beyond, &idle);
    bench.CheckArchive();
    std::printf(
        "memory: 16 studies of 4 files (%.0f MiB in all), 16 workers, one request of %.1f MiB a "
        "study to Orthanc on loopback in %.1f s, %zu workers at once at most: idle %.1f MiB "
        "resident, peak %.1f MiB beyond idle (goal under 64 MiB)\n",
        bench.Bytes() / (1 << 20), bench.Bytes() / 16 / (1 << 20), seconds, bench.lastPeakWorkers,
        idle / 1024.0, beyond / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    PrintMachine();
    const auto flag = std::find(argv + 1, argv + argc, std::string("--database-in-shm"));
    if (flag != argv + argc) {
        g_databaseInShm = true;
        std::rotate(flag, flag + 1, argv + argc);
        --argc;
        std::printf("the agent's study database in /dev/shm\n");
    }
    const std::string mode = argc > 1 ? argv[1] : "rate";
    if (mode == "rate") {
        RunRate(Arg(argc, argv, 2, DicomWebSettings::kDefaultMaxInstancesPerRequest),
                Arg(argc, argv, 3, PipelineSettings{}.maxTaskCount.load()), Arg(argc, argv, 4, 3));
    } else if (mode == "grid") {
        RunGrid(Arg(argc, argv, 2, 1));
    } else if (mode == "memory") {
        RunMemory();
    } else {
        std::fprintf(stderr,
                     "usage: dicomweb_bench rate [B] [P] [repetitions] | grid "
                     "[repetitions] | memory\n");
        return 2;
    }
    curl_global_cleanup();
    return 0;
}
