#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Console output plus the byte rate of each benchmark, so a run can print ours against a
// reference measured in the same process.
class RateCollector : public benchmark::ConsoleReporter {
public:
    RateCollector() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& reports) override {
        for (const auto& run : reports) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration) {
                rates[run.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(reports);
    }
    // Bytes per second of the first benchmark whose name starts with `prefix`; 0 when none.
    double Rate(const std::string& prefix) const {
        for (const auto& [name, rate] : rates) {
            if (name.rfind(prefix, 0) == 0) return rate;
        }
        return 0;
    }
    std::map<std::string, double> rates;  // bytes per second by benchmark name
};
