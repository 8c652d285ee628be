// A console reporter that, after the usual table, prints the time of each measured benchmark as a
// ratio to its baseline from the same run: for single runs, and for the mean and median when the
// benchmarks are repeated.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Pairs of (measured, baseline) benchmark names.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    explicit RatioReporter(Pairs pairs) : pairs_(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [measured, baseline] : pairs_) Ratio(measured, baseline);
    }

private:
    void Ratio(const std::string& measured, const std::string& baseline) {
        for (const char* suffix : {"", "_mean", "_median"}) {
            const std::string m = measured + suffix, b = baseline + suffix;
            if (!times_.count(m) || !times_.count(b) || times_[b] <= 0) continue;
            std::printf("ratio %-38s / %-34s = %.2f\n", m.c_str(), b.c_str(), times_[m] / times_[b]);
        }
    }

    Pairs pairs_;
    std::map<std::string, double> times_;
};

}  // namespace bench
