// PostBinary against the curl command: 256 MiB as 128 blocks of 2 MiB to the local cloud
// emulator over loopback, each side on one kept-alive connection; prints the ratio of rates.
// Only the transfers are timed on both sides: PostBinary's loop over blocks already in memory,
// and the sum of curl's own per-transfer times (curl reads its files and starts before those).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CloudSim.h"
#include "bench/BenchRatio.h"
#include "bench/CurlReference.h"
#include "tavrinel/cloud/CloudProtocol.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/base/AppLog.h"

namespace {

// Payload bytes of a block, 2,097,152, without the 6-byte header put in front of it.
constexpr std::size_t kBlockSize = 2u << 20;
constexpr unsigned kBlockCount = 128;
// The block headers and the mapping request must carry the same id, since both sides send blocks
// prepared once with it.
constexpr std::uint32_t kFileId = 4242;

// Everything both sides share: the emulator, a session and the blocks (in memory and on tmpfs).
struct Bench {
    std::filesystem::path folder;
    std::unique_ptr<tavrinel::AppLog> log;
    // Declared, like the log, before the context that is constructed with it, so that it is
    // destroyed after it.
    tavrinel::RequestSequence sequence;
    std::unique_ptr<tavrinel::CloudContext> context;
    std::unique_ptr<cloudsim::CloudSim> sim;
    tavrinel::SessionValues session;
    std::vector<std::string> blocks;
    std::vector<std::string> blockFiles;

    Bench() {
        // Memory-backed storage when there is one, otherwise the temporary folder; the process id
        // in the name keeps simultaneous runs apart.
        const std::filesystem::path shm = "/dev/shm";
        folder = (std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path()) /
                 ("cloudpost_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "Logs");
        log = std::make_unique<tavrinel::AppLog>(folder.string() + "/");
        tavrinel::HttpOptions http;
        // Matches the "--noproxy *" given to the curl command.
        http.noProxy = "*";
        context = std::make_unique<tavrinel::CloudContext>(*log, sequence, http);
        cloudsim::Options options;
        options.dataDir = (folder / "cloud").string();
        options.users = {{"bench", "bench"}};
        options.log = [](const std::string&) {};
        sim = std::make_unique<cloudsim::CloudSim>(options);
        std::string error;
        if (!sim->Start(error)) {
            std::fprintf(stderr, "emulator: %s\n", error.c_str());
            std::exit(1);
        }
        // Fills `session`, whose file server address and cookie both sides use for their requests.
        const auto result = tavrinel::Login(*context, sim->BaseUrl(false) + "/webLogin", "bench",
                                            "bench", 1, 0, session);
        if (result.failure != tavrinel::LoginFailure::None) {
            std::fprintf(stderr, "login failed\n");
            std::exit(1);
        }
        // A fixed seed gives the same block contents in every run.
        std::mt19937 rng(7);
        for (unsigned i = 0; i < kBlockCount; ++i) {
            std::string block = tavrinel::FileBlockHeader(kFileId, kBlockCount, i);
            // Grows the string behind its 6 header bytes, which the fill loop leaves alone by
            // starting at 6.
            block.resize(6 + kBlockSize);
            for (std::size_t j = 6; j < block.size(); ++j) block[j] = static_cast<char>(rng());
            const std::string path = (folder / ("block" + std::to_string(i))).string();
            // The temporary stream closes at the end of this statement, so the file is complete
            // before curl reads it. It must come before the move below, which gives the block's
            // contents away.
            std::ofstream(path, std::ios::binary) << block;
            blocks.push_back(std::move(block));
            blockFiles.push_back(path);
        }
    }
    ~Bench() {
        // The emulator's data folder lies inside `folder`, so it is stopped before the folder is
        // removed.
        sim->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Announces the file id ahead of its blocks. Both benchmarks call it once per iteration,
    // outside the measured time and before they read the connection count.
    void Map() {
        tavrinel::CHttpManageVX manager(*log, session.sessionCookie, context->http());
        const tavrinel::FileNameMappingRequestData request(sequence, kFileId, "bench.dcm", "1",
                                                           "1.2", "1.2.3");
        tavrinel::CHttpResponseData reply;
        if (!tavrinel::SendFileNameMapping(manager, session.fileServerBase, request, reply)
                 .success) {
            std::fprintf(stderr, "mapping failed\n");
            std::exit(1);
        }
    }

    std::size_t StoredFiles() const { return sim->Files().size(); }
};

Bench& Shared() {
    // Built on the first call, which main makes before any benchmark runs, and destroyed at
    // program exit.
    static Bench bench;
    return bench;
}

// Connections the emulator accepted while the 128 blocks went out, per upload: 1 when the
// client keeps its connection.
void CountConnections(benchmark::State& state, std::uint64_t accepted) {
    state.counters["connections"] =
        benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kAvgIterations);
}

void BM_PostBinary(benchmark::State& state) {
    Bench& bench = Shared();
    std::uint64_t connections = 0;
    for (auto _ : state) {
        bench.Map();
        const std::size_t before = bench.StoredFiles();
        const auto acceptedBefore = bench.sim->AcceptedConnections();
        tavrinel::CHttpManageVX manager(*bench.log, bench.session.sessionCookie,
                                        bench.context->http());
        const std::string url = bench.session.fileServerBase + "/fileUpload";
        const auto start = std::chrono::steady_clock::now();
        for (const auto& block : bench.blocks) {
            std::string reply;
            if (manager.PostBinary(reply, url, block.data(), block.size()) != 200) {
                state.SkipWithError("PostBinary failed");
                return;
            }
        }
        // Only the loop over the blocks is reported; the mapping and the manager's construction
        // fall outside it.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        connections += bench.sim->AcceptedConnections() - acceptedBefore;
        // Replies of 200 alone do not count as an upload: the emulator must also hold exactly one
        // file more than before.
        if (bench.StoredFiles() != before + 1) state.SkipWithError("file not stored");
    }
    CountConnections(state, connections);
    // Counts payload only, the same on both sides: 5 iterations of 256 MiB make 1,342,177,280
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockCount * kBlockSize));
}

void BM_CurlCommand(benchmark::State& state) {
    Bench& bench = Shared();
    const auto args = CurlReference::PostArguments(
        bench.blockFiles, bench.session.fileServerBase + "/fileUpload", bench.session.sessionCookie);
    // Truncated by each TimedTransfers call, so the times of one iteration never add to those of
    // the next.
    const std::string output = (bench.folder / "curl-times").string();
    std::uint64_t connections = 0;
    for (auto _ : state) {
        bench.Map();
        const std::size_t before = bench.StoredFiles();
        const auto acceptedBefore = bench.sim->AcceptedConnections();
        // Negative also when the number of times written is not 128, so a partial upload is not
        // taken for a fast one.
        const double seconds = CurlReference::TimedTransfers(args, output, kBlockCount);
        if (seconds < 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.SetIterationTime(seconds);
        connections += bench.sim->AcceptedConnections() - acceptedBefore;
        if (bench.StoredFiles() != before + 1) state.SkipWithError("file not stored");
    }
    CountConnections(state, connections);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockCount * kBlockSize));
}

// Manual time bases the rate on SetIterationTime. The library adds suffixes for these settings to
// the benchmark's name, which is why main looks the rates up by prefix.
BENCHMARK(BM_PostBinary)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    RateCollector reporter;
    // Calling Shared() here does the emulator start, the login and the block generation before the
    // first timing.
    RunRepeated(argc, argv, "3", reporter, [] { Shared(); });
    const Spread ours = SpreadOf(reporter.Rates("BM_PostBinary"));
    const Spread reference = SpreadOf(reporter.Rates("BM_CurlCommand"));
    const Spread ratio =
        RatioSpread(reporter.Rates("BM_PostBinary"), reporter.Rates("BM_CurlCommand"));
    // When a filter leaves out either side, its rates are empty, the median ratio is 0 and no line
    // is printed.
    if (ratio.median > 0) {
        std::printf(
            "PostBinary %.0f MiB/s (%.0f-%.0f), curl's own transfer times %.0f MiB/s (%.0f-%.0f), "
            "ratio %.2f (%.2f-%.2f over repetitions; goal at least 0.8)\n",
            ours.median / (1 << 20), ours.low / (1 << 20), ours.high / (1 << 20),
            reference.median / (1 << 20), reference.low / (1 << 20), reference.high / (1 << 20),
            ratio.median, ratio.low, ratio.high);
    }
    // The goal is only printed: a ratio below 0.8 does not change the exit code.
    return 0;
}
