// UrlEncode and UrlDecode of 1 MiB of mixed text, with the spread over repetitions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "BenchRatio.h"
#include "halvane/StrUtility.h"

namespace {

// The generator starts from a constant seed, so each call returns the same bytes and both
// benchmarks work on the same text.
std::string MixedText() {
    // Letters and digits (copied), punctuation and high bytes (escaped), about half each.
    std::string text(1u << 20, '\0');
    std::mt19937 rng(9);
    const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (auto& c : text) {
        // One draw picks the kind and a second the character. The escaped half takes a byte from
        // 0x80 to 0xFF, so a remainder of 5 gives 0x85.
        c = (rng() & 1) ? plain[rng() % plain.size()] : static_cast<char>(0x80 + rng() % 0x80);
    }
    return text;
}

void BM_UrlEncode_1MiB(benchmark::State& state) {
    const std::string text = MixedText();
    for (auto _ : state) {
        std::string encoded = CStrUtility::UrlEncode(text);
        benchmark::DoNotOptimize(encoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_UrlDecode_1MiB(benchmark::State& state) {
    // Encoding happens before the timed loop, so the decode figure holds no encoding time.
    const std::string encoded = CStrUtility::UrlEncode(MixedText());
    for (auto _ : state) {
        std::string decoded = CStrUtility::UrlDecode(encoded);
        benchmark::DoNotOptimize(decoded.data());
    }
    // Counts the 1 MiB of plain text per iteration, not encoded.size(), so the rate stands on the
    // same basis as the encode rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (1u << 20)));
}

BENCHMARK(BM_UrlEncode_1MiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UrlDecode_1MiB)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    RateCollector reporter;
    RunRepeated(argc, argv, "5", reporter);
    // These names must match the functions registered above, since the rates are looked up by
    // name.
    for (const char* name : {"BM_UrlEncode_1MiB", "BM_UrlDecode_1MiB"}) {
        const Spread rate = SpreadOf(reporter.Rates(name));
        // Adding 3 skips "BM_", which prints "UrlEncode_1MiB". MB here means 1e6 bytes.
        std::printf("%s %.0f MB/s (%.0f-%.0f over the repetitions)\n", name + 3, rate.median / 1e6,
                    rate.low / 1e6, rate.high / 1e6);
    }
    return 0;
}
