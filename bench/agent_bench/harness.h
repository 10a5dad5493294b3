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

// A figure and its baseline, their repetitions taken in turn so that a
// change of the machine's load falls on both.
struct pair_ns {
    double figure;
    double baseline;
};
template <class Figure, class Baseline>
pair_ns paired_median_ns(Figure&& figure, Baseline&& baseline, std::size_t batch = 10000,
                         std::size_t repetitions = 31) {
    for (std::size_t i = 0; i < batch; ++i) figure();  // warm-up
    for (std::size_t i = 0; i < batch; ++i) baseline();
    std::vector<double> a, b;
    a.reserve(repetitions);
    b.reserve(repetitions);
    for (std::size_t r = 0; r < repetitions; ++r) {
        double start = now_ns();
        for (std::size_t i = 0; i < batch; ++i) figure();
        a.push_back((now_ns() - start) / static_cast<double>(batch));
        start = now_ns();
        for (std::size_t i = 0; i < batch; ++i) baseline();
        b.push_back((now_ns() - start) / static_cast<double>(batch));
    }
    std::nth_element(a.begin(), a.begin() + a.size() / 2, a.end());
    std::nth_element(b.begin(), b.begin() + b.size() / 2, b.end());
    return {a[a.size() / 2], b[b.size() / 2]};
}

// The same for slow bodies: the batch is chosen so that one repetition
// takes about repetition_ns, at least one call.
template <class Body>
double median_ns_timed(Body&& body, double repetition_ns = 5e6, std::size_t repetitions = 31) {
    const double start = now_ns();
    body();
    const double one = now_ns() - start;
    std::size_t batch = one > 0 ? static_cast<std::size_t>(repetition_ns / one) : 1000;
    if (batch < 1) batch = 1;
    if (batch > 100000) batch = 100000;
    return median_ns(body, batch, repetitions);
}

// The median of samples taken one by one (slow, stateful operations).
inline double median_of(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct row {
    std::string figure;
    std::string baseline;
    double figure_value;
    double baseline_value;
    std::string unit;
    std::string target;  // "at most 2x", "report", "0", "floor"
    double target_ratio;  // 0: no ratio target
    std::string floor = "";  // the floor of this machine the figure stands on, with its value
    double target_most = 0;  // >0: the value itself must be at most this
};

// A time in the unit that keeps it short: ns, µs or ms.
inline std::string shown(double value, const std::string& unit) {
    char text[64];
    if (unit == "ns" && value >= 1e6) std::snprintf(text, sizeof text, "%.2f ms", value / 1e6);
    else if (unit == "ns" && value >= 1e4) std::snprintf(text, sizeof text, "%.1f us", value / 1e3);
    else if (unit.empty()) std::snprintf(text, sizeof text, "%.0f", value);
    else if (unit == "faults") std::snprintf(text, sizeof text, "%.2f", value);
    else std::snprintf(text, sizeof text, "%.1f %s", value, unit.c_str());
    return text;
}

inline void print_table(const std::vector<row>& rows) {
    std::printf("| Figure | Value | Baseline in the same run | Baseline | Ratio | Floor it stands on (same run) | Goal | Met |\n");
    std::printf("|---|---:|---|---:|---:|---|---|---|\n");
    for (const auto& r : rows) {
        char ratio[32] = "";
        if (r.baseline_value > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", r.figure_value / r.baseline_value);
        const char* met = "";
        if (r.target_ratio > 0 && r.baseline_value > 0) met = r.figure_value / r.baseline_value <= r.target_ratio ? "yes" : "no";
        if (r.target == "0") met = r.figure_value == 0 ? "yes" : "no";
        if (r.target_most > 0) met = r.figure_value <= r.target_most ? "yes" : "no";
        const std::string baseline = r.baseline.empty() ? std::string() : shown(r.baseline_value, r.unit);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(),
                    shown(r.figure_value, r.unit).c_str(), r.baseline.c_str(), baseline.c_str(), ratio,
                    r.floor.c_str(), r.target.c_str(), met);
    }
}

// The floors of this machine, measured first in the same run: what no
// implementation of a figure can go below.
struct machine_floors {
    double exchange_ns = 0;       // one uncontended atomic exchange
    double release_store_ns = 0;  // one release store
    double time_get_time_ns = 0;
    double qpc_ns = 0;
    double process_ns = 0;        // one empty process started and waited for
    double load_library_ns = 0;   // LoadLibraryW + FreeLibrary of a small DLL
};
inline machine_floors& floors() {
    static machine_floors all;
    return all;
}
inline std::string floor_text(const char* what, double ns) { return std::string(what) + " " + shown(ns, "ns"); }

}  // namespace bench
