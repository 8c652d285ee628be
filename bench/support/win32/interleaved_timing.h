// The timing loop of the Windows benchmarks (no Google Benchmark for mingw-w64 here): the paths
// compared are measured in the same run, interleaved sample by sample, and each is summed up by
// the median of its samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace bench {

// The microseconds one call of `call` took on average over `calls` calls; -1 when a call failed.
template <class Call>
double MicrosecondsPerCall(Call call, int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        if (!call()) return -1;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs each sample of `paths` (each returns microseconds a call, negative on failure) once to warm
// up, then `samples` times in turn, path after path; the median of each path, in order, or none
// when a sample failed.
inline std::vector<double> InterleavedMedians(const std::vector<std::function<double()>>& paths, int samples) {
    for (const auto& path : paths)
        if (path() < 0) return {};
    std::vector<std::vector<double>> times(paths.size());
    for (int sample = 0; sample < samples; ++sample)
        for (std::size_t i = 0; i < paths.size(); ++i) {
            times[i].push_back(paths[i]());
            if (times[i].back() < 0) return {};
        }
    std::vector<double> medians;
    for (const auto& t : times) medians.push_back(Median(t));
    return medians;
}

}  // namespace bench
