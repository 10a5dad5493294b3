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

// Any number of bodies, their repetitions taken in turn; the medians in
// the order given.
template <class... Bodies>
std::vector<double> turns_median_ns(std::size_t batch, std::size_t repetitions, Bodies&&... bodies) {
    (..., [&] {
        for (std::size_t i = 0; i < batch; ++i) bodies();  // warm-up
    }());
    std::vector<std::vector<double>> samples(sizeof...(Bodies));
    for (std::size_t r = 0; r < repetitions; ++r) {
        std::size_t k = 0;
        (..., [&] {
            const double start = now_ns();
            for (std::size_t i = 0; i < batch; ++i) bodies();
            samples[k++].push_back((now_ns() - start) / static_cast<double>(batch));
        }());
    }
    std::vector<double> medians;
    for (auto& one : samples) {
        std::nth_element(one.begin(), one.begin() + one.size() / 2, one.end());
        medians.push_back(one[one.size() / 2]);
    }
    return medians;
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
    double floor_value = 0;  // >0: the floor measured in the same run, in the figure's unit
    double floor_ratio_most = 0;  // >0: the goal is the figure at most this many times its floor
    bool share = false;  // the ratio is the figure's share of the baseline, in per cent
    // Printed by the closing summary: for a row with a goal, why it can be
    // missed (only when it is); for any other, how to read it.
    std::string note = "";
    // Set when the row is the median of several runs: how far the runs
    // spread, in the goal's terms.
    std::string spread = "";
};

// A time in the unit that keeps it short: ns, µs or ms.
inline std::string shown(double value, const std::string& unit) {
    char text[64];
    const double magnitude = value < 0 ? -value : value;
    if (unit == "ns" && magnitude >= 1e6) std::snprintf(text, sizeof text, "%.2f ms", value / 1e6);
    else if (unit == "ns" && magnitude >= 1e4) std::snprintf(text, sizeof text, "%.1f us", value / 1e3);
    else if (unit.empty()) std::snprintf(text, sizeof text, "%.0f", value);
    else if (unit == "faults") std::snprintf(text, sizeof text, "%.2f", value);
    else if (unit == "bytes") std::snprintf(text, sizeof text, "%.0f bytes (%.1f KiB)", value, value / 1024);
    else std::snprintf(text, sizeof text, "%.1f %s", value, unit.c_str());
    return text;
}

inline std::string ratio_text(double ratio) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fx", ratio);
    return text;
}

// Whether the row has a goal, and whether it is met.
inline bool has_goal(const row& r) {
    return r.target_ratio > 0 || r.target == "0" || r.target_most > 0 || r.floor_ratio_most > 0;
}
inline bool goal_met(const row& r) {
    if (r.floor_ratio_most > 0) return r.floor_value > 0 && r.figure_value / r.floor_value <= r.floor_ratio_most;
    if (r.target_most > 0) return r.figure_value <= r.target_most;
    if (r.target == "0") return r.figure_value == 0;
    return r.baseline_value > 0 && r.figure_value / r.baseline_value <= r.target_ratio;
}

inline void print_table(const std::vector<row>& rows) {
    std::printf("| Figure | Value | Baseline in the same run | Baseline | Ratio | Floor it stands on (same run) | Goal | Met "
                "| Spread over the runs |\n");
    std::printf("|---|---:|---|---:|---:|---|---|---|---|\n");
    for (const auto& r : rows) {
        char ratio[32] = "";
        if (r.baseline_value > 0 && r.share)
            std::snprintf(ratio, sizeof ratio, "%.0f %%", 100 * r.figure_value / r.baseline_value);
        else if (r.baseline_value > 0 && r.unit != "faults")
            std::snprintf(ratio, sizeof ratio, "%.2fx", r.figure_value / r.baseline_value);
        std::string floor = r.floor;
        if (r.floor_value > 0) floor += "; the figure is " + ratio_text(r.figure_value / r.floor_value) + " of it";
        const char* met = has_goal(r) ? (goal_met(r) ? "yes" : "no") : "";
        const std::string baseline = r.baseline.empty() ? std::string() : shown(r.baseline_value, r.unit);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(),
                    shown(r.figure_value, r.unit).c_str(), r.baseline.c_str(), baseline.c_str(), ratio,
                    floor.c_str(), r.target.c_str(), met, r.spread.c_str());
    }
}

// One line per goal, met or missed and why, then the notes that say how to
// read rows whose value alone does not.
inline void print_summary(const std::vector<row>& rows) {
    int met = 0, goals = 0;
    for (const auto& r : rows) {
        if (!has_goal(r)) continue;
        ++goals;
        const bool ok = goal_met(r);
        met += ok ? 1 : 0;
        std::string against;
        if (r.floor_ratio_most > 0)
            against = ratio_text(r.floor_value > 0 ? r.figure_value / r.floor_value : 0) + " of its floor (" +
                      shown(r.floor_value, r.unit) + ")";
        else if (r.target_most > 0 || r.target == "0")
            against = shown(r.figure_value, r.unit);
        else
            against = ratio_text(r.baseline_value > 0 ? r.figure_value / r.baseline_value : 0) + " of " + r.baseline +
                      " (" + shown(r.baseline_value, r.unit) + ")";
        std::string why;
        if (!ok) why = r.note.empty() ? "; missed by this run" : "; missed: " + r.note;
        std::printf("goal %s: %s: %s; goal %s%s\n", ok ? "met" : "MISSED", r.figure.c_str(), against.c_str(),
                    r.target.c_str(), why.c_str());
    }
    for (const auto& r : rows)
        if (!has_goal(r) && !r.note.empty()) std::printf("note: %s: %s\n", r.figure.c_str(), r.note.c_str());
    std::printf("goals: %d of %d met\n", met, goals);
}

// The floors of this machine, measured first in the same run: what no
// implementation of a figure can go below.
struct machine_floors {
    double exchange_ns = 0;       // one uncontended atomic exchange
    double release_store_ns = 0;  // one release store
    double tick_count_ns = 0;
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
