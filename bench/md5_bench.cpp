// MD5_ against OpenSSL's MD5 on the same 64 MiB buffer; prints the ratio of their rates.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench/BenchRatio.h"
#include "halvane/MD5.h"

namespace {

// Filled once, on the first call, and shared by both benchmarks, so they hash identical bytes. The
// fixed seed 5 gives the same contents on every run.
const std::vector<unsigned char>& Buffer() {
    static const std::vector<unsigned char> buffer = [] {
        std::vector<unsigned char> b(64u << 20);
        std::mt19937 rng(5);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        return b;
    }();
    return buffer;
}

void BM_Halvane_MD5(benchmark::State& state) {
    const auto& buffer = Buffer();
    for (auto _ : state) {
        // A new object for each pass starts from a fresh state; finalize has to come before
        // raw_digest reads the result.
        MD5_ md5;
        // The length is passed as unsigned int: 64 MiB is 67,108,864 and fits, but a buffer of 4
        // GiB or more would be cut off by this cast.
        md5.update(buffer.data(), static_cast<unsigned int>(buffer.size()));
        md5.finalize();
        unsigned char digest[16];
        md5.raw_digest(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

void BM_OpenSSL_MD5(benchmark::State& state) {
    const auto& buffer = Buffer();
    for (auto _ : state) {
        unsigned char digest[MD5_DIGEST_LENGTH];
        MD5(buffer.data(), buffer.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}

BENCHMARK(BM_Halvane_MD5)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenSSL_MD5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    RateCollector reporter;
    RunRepeated(argc, argv, "5", reporter, [] { Buffer(); });
    const double ours = reporter.Rate("BM_Halvane_MD5");
    const double reference = reporter.Rate("BM_OpenSSL_MD5");
    const Spread ratio =
        RatioSpread(reporter.Rates("BM_Halvane_MD5"), reporter.Rates("BM_OpenSSL_MD5"));
    // The line is printed only when both rates are positive. Rates are in bytes per second, so
    // dividing by 1 << 20 gives MiB/s.
    if (ours > 0 && reference > 0) {
        std::printf(
            "MD5_ %.0f MiB/s, OpenSSL %.0f MiB/s, ratio %.2f (%.2f-%.2f over repetitions; goal "
            ">= 0.70)\n",
            ours / (1 << 20), reference / (1 << 20), ratio.median, ratio.low, ratio.high);
    }
    return 0;
}
