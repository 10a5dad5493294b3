#pragma once
// A small benchmark harness on QueryPerformanceCounter: warm-up, many
// repetitions, the median. These machines are noisy, so every figure is
// printed beside a baseline measured in the same run, and as the ratio.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline double now_ns() {
    static const double ns_per_tick = [] {
        LARGE_INTEGER f;
        ::QueryPerformanceFrequency(&f);
        return 1e9 / static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    ::QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * ns_per_tick;
}

// Median nanoseconds per call of body(), over repetitions of batch calls.
template <class Body>
double median_ns(Body&& body, std::size_t batch = 10000, std::size_t repetitions = 31) {
    for (std::size_t i = 0; i < batch; ++i) body();  // warm-up
    std::vector<double> samples;
    samples.reserve(repetitions);
    for (std::size_t r = 0; r < repetitions; ++r) {
        const double start = now_ns();
        for (std::size_t i = 0; i < batch; ++i) body();
        samples.push_back((now_ns() - start) / static_cast<double>(batch));
    }
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct row {
    std::string figure;
    std::string baseline;
    double figure_value;
    double baseline_value;
    std::string unit;
    std::string target;  // "at most 2x", "report", "0"
    double target_ratio;  // 0: no ratio target
};

inline void print_table(const std::vector<row>& rows) {
    std::printf("| Figure | Value | Baseline in the same run | Baseline | Ratio | Target | Met |\n");
    std::printf("|---|---:|---|---:|---:|---|---|\n");
    for (const auto& r : rows) {
        char ratio[32] = "";
        if (r.baseline_value > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", r.figure_value / r.baseline_value);
        const char* met = "";
        if (r.target_ratio > 0 && r.baseline_value > 0) met = r.figure_value / r.baseline_value <= r.target_ratio ? "yes" : "no";
        if (r.target == "0") met = r.figure_value == 0 ? "yes" : "no";
        std::printf("| %s | %.1f %s | %s | %.1f %s | %s | %s | %s |\n", r.figure.c_str(), r.figure_value, r.unit.c_str(),
                    r.baseline.c_str(), r.baseline_value, r.baseline_value > 0 ? r.unit.c_str() : "", ratio,
                    r.target.c_str(), met);
    }
}

}  // namespace bench
