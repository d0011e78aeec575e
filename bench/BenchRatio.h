#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Console output plus every repetition's figures of each benchmark, so a run can print ours
// against a reference measured in the same process, with the spread over repetitions.
class RateCollector : public benchmark::ConsoleReporter {
public:
    RateCollector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const std::string name = run.benchmark_name();
            times[name].push_back(run.GetAdjustedRealTime());
            for (const char* counter : {"bytes_per_second", "items_per_second"}) {
                const auto it = run.counters.find(counter);
                if (it != run.counters.end()) rates[name].push_back(it->second.value);
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    // The repetitions' rates (bytes or items per second) of the first benchmark whose name
    // starts with `prefix`; empty when none.
    std::vector<double> Rates(const std::string& prefix) const { return Find(rates, prefix); }
    // The repetitions' real times (the benchmark's time unit) of that benchmark.
    std::vector<double> Times(const std::string& prefix) const { return Find(times, prefix); }
    // The median rate; 0 when none.
    double Rate(const std::string& prefix) const;

    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, std::vector<double>> times;

private:
    static std::vector<double> Find(const std::map<std::string, std::vector<double>>& figures,
                                    const std::string& prefix) {
        for (const auto& [name, values] : figures) {
            if (name.rfind(prefix, 0) == 0) return values;
        }
        return {};
    }
};

// Median, lowest and highest of a set of figures (all 0 when empty).
struct Spread {
    double median = 0, low = 0, high = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

inline double RateCollector::Rate(const std::string& prefix) const {
    return SpreadOf(Rates(prefix)).median;
}

// Ratio of ours to the reference: the ratio of the medians, and the lowest and highest ratio of
// the repetitions taken pairwise (repetition i of one against repetition i of the other).
inline Spread RatioSpread(const std::vector<double>& ours, const std::vector<double>& reference) {
    std::vector<double> pairs;
    for (std::size_t i = 0; i < std::min(ours.size(), reference.size()); ++i) {
        if (reference[i] > 0) pairs.push_back(ours[i] / reference[i]);
    }
    const double bottom = SpreadOf(reference).median;
    Spread spread = SpreadOf(pairs);
    spread.median = bottom > 0 ? SpreadOf(ours).median / bottom : 0;
    return spread;
}

// The machine the figures come from: CPU model and core count.
inline std::string MachineText() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, model = "unknown CPU";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos) model = line.substr(colon + 2);
            break;
        }
    }
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

// argv with the flags that make a ratio fair added in front of the caller's own (which win):
// repetitions, interleaved at random so that both sides meet the same noise.
inline std::vector<char*> WithRepetitionFlags(int argc, char** argv, const char* repetitions) {
    static std::string repeat;
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    repeat = std::string("--benchmark_repetitions=") + repetitions;
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {repeat.data(), interleave.data()});
    return args;
}

inline void PrintMachine() {
    std::printf("machine: %s\n", MachineText().c_str());
}

// Runs every benchmark with `repetitions` interleaved repetitions into `reporter`, after printing
// the machine and calling `prepare` (data made before any timing).
inline void RunRepeated(int argc, char** argv, const char* repetitions, RateCollector& reporter,
                        const std::function<void()>& prepare = {}) {
    auto args = WithRepetitionFlags(argc, argv, repetitions);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    PrintMachine();
    if (prepare) prepare();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
