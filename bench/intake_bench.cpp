// Intake parse rate: the agent's size and DICOM checks per file against a bare DCMTK load with
// the same options, over 2,000 generated files of about 0.5 MiB; and the peak memory of checking
// a 400 MiB file whose pixel data is never loaded. Prints the rate ratio (goal: at least 0.9).
#include <benchmark/benchmark.h>
#include <dcmtk/oflog/oflog.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "support/DicomFixture.h"
#include "support/TempDir.h"
#include "tavrinel/base/AppLog.h"
#include "tavrinel/model/DicomFileReader.h"
#include "tavrinel/model/StudyModel.h"

namespace {

constexpr int kFileCount = 2000;
constexpr std::uint32_t kPixelBytes = 512 * 1024;
constexpr std::uint64_t kBigPixelBytes = 400ull * 1024 * 1024;

struct Corpus {
    Corpus() {
        for (int i = 0; i < kFileCount; ++i) {
            tavrinel::testing::DicomFixture fixture;
            fixture.sopUid = "1.2.826.0.1.3680043.10.543.9." + std::to_string(i);
            fixture.pixelDataBytes = kPixelBytes;
            fixture.transferSyntax =
                i % 2 == 0 ? EXS_LittleEndianExplicit : EXS_LittleEndianImplicit;
            const std::string path = dir.dir() + "f" + std::to_string(i) + ".dcm";
            if (!fixture.Write(path)) std::abort();
            paths.push_back(path);
        }
        // A 400 MiB file: the header written by DCMTK, then a pixel data element whose value is
        // a sparse hole.
        bigFile = dir.dir() + "big.dcm";
        tavrinel::testing::DicomFixture fixture;
        if (!fixture.Write(bigFile)) std::abort();
        std::ofstream out(bigFile, std::ios::binary | std::ios::app);
        const unsigned char header[] = {0xE0, 0x7F, 0x10, 0x00, 'O', 'W', 0, 0};
        const std::uint32_t length = static_cast<std::uint32_t>(kBigPixelBytes);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(&length), sizeof length);
        out.close();
        std::filesystem::resize_file(bigFile, std::filesystem::file_size(bigFile) + kBigPixelBytes);
    }
    tavrinel::testing::TempDir dir;
    std::vector<std::string> paths;
    std::string bigFile;
};

Corpus& Files() {
    static Corpus corpus;
    return corpus;
}

void BM_BareDcmtkLoad(benchmark::State& state) {
    const Corpus& corpus = Files();
    for (auto _ : state) {
        for (const std::string& path : corpus.paths) {
            DcmFileFormat fileFormat;
            const OFCondition status = fileFormat.loadFile(OFFilename(path.c_str()), EXS_Unknown,
                                                           EGL_noChange, 4096, ERM_autoDetect);
            benchmark::DoNotOptimize(status.good());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFileCount);
}

void BM_IntakeChecks(benchmark::State& state) {
    const Corpus& corpus = Files();
    const tavrinel::AppLog log(corpus.dir.dir());
    tavrinel::FileIdSequence ids;
    for (auto _ : state) {
        for (const std::string& path : corpus.paths) {
            tavrinel::CFileObject file(ids);
            tavrinel::SplitFilePath(path, file.fileInfo);
            const bool ok =
                tavrinel::CheckFileSize(file, log) && tavrinel::ValidateDicomFile(file, log);
            if (!ok) state.SkipWithError("a generated file was refused");
            benchmark::DoNotOptimize(file.attributes.sopInstanceUid.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kFileCount);
}

// Peak resident memory of a fresh process that checks the 400 MiB file, against one that
// does nothing: the difference is what checking costs.
long PeakRssKiB(const std::string& path, bool check) {
    const pid_t child = fork();
    if (child == 0) {
        bool ok = true;
        if (check) {
            const tavrinel::AppLog log("/nonexistent/");
            tavrinel::FileIdSequence ids;
            tavrinel::CFileObject file(ids);
            tavrinel::SplitFilePath(path, file.fileInfo);
            ok = tavrinel::CheckFileSize(file, log) && tavrinel::ValidateDicomFile(file, log);
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

void BM_Validate400MiBFile(benchmark::State& state) {
    const Corpus& corpus = Files();
    // Children's peaks only grow, so the idle child goes first.
    const long idle = PeakRssKiB(corpus.bigFile, false);
    long peak = 0;
    for (auto _ : state) peak = PeakRssKiB(corpus.bigFile, true);
    if (peak < 0) state.SkipWithError("the 400 MiB file was refused");
    state.counters["idle_rss_MiB"] = static_cast<double>(idle) / 1024.0;
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / 1024.0;
}

// Repeated and interleaved, so that both sides meet the same noise of the machine.
BENCHMARK(BM_BareDcmtkLoad)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(8);
BENCHMARK(BM_IntakeChecks)->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(8);
BENCHMARK(BM_Validate400MiBFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    PrintMachine();
    Files();  // generated before any timing
    RateCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Spread bare = SpreadOf(reporter.Rates("BM_BareDcmtkLoad"));
    const Spread intake = SpreadOf(reporter.Rates("BM_IntakeChecks"));
    const Spread ratio =
        RatioSpread(reporter.Rates("BM_IntakeChecks"), reporter.Rates("BM_BareDcmtkLoad"));
    if (bare.median > 0 && intake.median > 0) {
        std::printf("intake checks %.0f files/s (%.0f-%.0f), bare DCMTK load %.0f files/s "
                    "(%.0f-%.0f)\n",
                    intake.median, intake.low, intake.high, bare.median, bare.low, bare.high);
        std::printf("intake parse rate ratio (checks / bare DCMTK load): %.2f (%.2f-%.2f over the "
                    "repetition pairs), best against best %.2f (goal >= 0.9)\n",
                    ratio.median, ratio.low, ratio.high, intake.high / bare.high);
    }
    benchmark::Shutdown();
    return 0;
}
