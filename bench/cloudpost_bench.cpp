// PostBinary against the curl command: 256 MiB as 128 blocks of 2 MiB to the local cloud
// emulator over loopback, each side on one kept-alive connection; prints the ratio of rates.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CloudSim.h"
#include "bench/BenchRatio.h"
#include "tavrinel/cloud/CloudProtocol.h"
#include "tavrinel/cloud/Session.h"
#include "tavrinel/base/AppLog.h"

extern char** environ;

namespace {

constexpr std::size_t kBlockSize = 2u << 20;
constexpr unsigned kBlockCount = 128;
constexpr std::uint32_t kFileId = 4242;

// Everything both sides share: the emulator, a session and the blocks (in memory and on tmpfs).
struct Bench {
    std::filesystem::path folder;
    std::unique_ptr<tavrinel::AppLog> log;
    tavrinel::RequestSequence sequence;
    std::unique_ptr<tavrinel::CloudContext> context;
    std::unique_ptr<cloudsim::CloudSim> sim;
    tavrinel::SessionValues session;
    std::vector<std::string> blocks;
    std::vector<std::string> blockFiles;

    Bench() {
        const std::filesystem::path shm = "/dev/shm";
        folder = (std::filesystem::exists(shm) ? shm : std::filesystem::temp_directory_path()) /
                 ("cloudpost_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "Logs");
        log = std::make_unique<tavrinel::AppLog>(folder.string() + "/");
        tavrinel::HttpOptions http;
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
        const auto result = tavrinel::Login(*context, sim->BaseUrl(false) + "/webLogin", "bench",
                                            "bench", 1, 0, session);
        if (result.failure != tavrinel::LoginFailure::None) {
            std::fprintf(stderr, "login failed\n");
            std::exit(1);
        }
        std::mt19937 rng(7);
        for (unsigned i = 0; i < kBlockCount; ++i) {
            std::string block = tavrinel::FileBlockHeader(kFileId, kBlockCount, i);
            block.resize(6 + kBlockSize);
            for (std::size_t j = 6; j < block.size(); ++j) block[j] = static_cast<char>(rng());
            const std::string path = (folder / ("block" + std::to_string(i))).string();
            std::ofstream(path, std::ios::binary) << block;
            blocks.push_back(std::move(block));
            blockFiles.push_back(path);
        }
    }
    ~Bench() {
        sim->Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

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
    static Bench bench;
    return bench;
}

void BM_PostBinary(benchmark::State& state) {
    Bench& bench = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        bench.Map();
        const std::size_t before = bench.StoredFiles();
        state.ResumeTiming();
        tavrinel::CHttpManageVX manager(*bench.log, bench.session.sessionCookie,
                                        bench.context->http());
        const std::string url = bench.session.fileServerBase + "/fileUpload";
        for (const auto& block : bench.blocks) {
            std::string reply;
            if (manager.PostBinary(reply, url, block.data(), block.size()) != 200) {
                state.SkipWithError("PostBinary failed");
                return;
            }
        }
        state.PauseTiming();
        if (bench.StoredFiles() != before + 1) state.SkipWithError("file not stored");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockCount * kBlockSize));
}

void BM_CurlCommand(benchmark::State& state) {
    Bench& bench = Shared();
    const std::string url = bench.session.fileServerBase + "/fileUpload";
    std::vector<std::string> args = {"curl", "-s", "-S", "--fail", "--noproxy", "*"};
    for (unsigned i = 0; i < kBlockCount; ++i) {
        if (i > 0) args.push_back("--next");
        for (const std::string& arg :
             {std::string("-o"), std::string("/dev/null"), std::string("-H"),
              std::string("Content-Type: application/octet-stream"), std::string("-H"),
              std::string("Expect:"), std::string("-H"), "Cookie: " + bench.session.sessionCookie,
              std::string("--data-binary"), "@" + bench.blockFiles[i], url}) {
            args.push_back(arg);
        }
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        bench.Map();
        const std::size_t before = bench.StoredFiles();
        state.ResumeTiming();
        pid_t child = 0;
        int status = 0;
        if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        state.PauseTiming();
        if (bench.StoredFiles() != before + 1) state.SkipWithError("file not stored");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBlockCount * kBlockSize));
}

BENCHMARK(BM_PostBinary)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Shared();
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double ours = reporter.Rate("BM_PostBinary");
    const double reference = reporter.Rate("BM_CurlCommand");
    if (ours > 0 && reference > 0) {
        std::printf(
            "PostBinary %.0f MiB/s, curl command %.0f MiB/s, ratio %.2f (goal at least 0.8)\n",
            ours / (1 << 20), reference / (1 << 20), ours / reference);
    }
    return 0;
}
