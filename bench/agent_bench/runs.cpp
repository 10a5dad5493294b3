#include "runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

namespace {

std::string field(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return parts;
        start = tab + 1;
    }
}

bool read_row(const std::vector<std::string>& p, row& r) {
    if (p.size() != 15 || p[0] != "row") return false;
    r.figure = p[1];
    r.baseline = p[2];
    r.figure_value = std::atof(p[3].c_str());
    r.baseline_value = std::atof(p[4].c_str());
    r.unit = p[5];
    r.target = p[6];
    r.target_ratio = std::atof(p[7].c_str());
    r.floor = p[8];
    r.target_most = std::atof(p[9].c_str());
    r.floor_value = std::atof(p[10].c_str());
    r.floor_ratio_most = std::atof(p[11].c_str());
    r.share = p[12] == "1";
    r.note = p[13];
    r.spread = p[14];
    return true;
}

// What a row's goal is judged by: the ratio to its floor or baseline, else
// the value itself.
bool by_ratio(const row& r) { return r.floor_ratio_most > 0 || (r.baseline_value > 0 && r.unit != "faults"); }
double key(const row& r) {
    if (r.floor_ratio_most > 0) return r.floor_value > 0 ? r.figure_value / r.floor_value : 0;
    if (by_ratio(r)) return r.figure_value / r.baseline_value;
    return r.figure_value;
}

struct group {
    std::string label;
    std::vector<std::vector<row>> runs;
};

// The run whose row is the median by its key, with the spread of the keys.
row median_row(const group& g, std::size_t index) {
    std::vector<const row*> all;
    for (const auto& run : g.runs)
        if (index < run.size()) all.push_back(&run[index]);
    std::sort(all.begin(), all.end(), [](const row* a, const row* b) { return key(*a) < key(*b); });
    row median = *all[(all.size() - 1) / 2];
    const row& low = *all.front();
    const row& high = *all.back();
    char text[160];
    if (by_ratio(median) && !median.share)
        std::snprintf(text, sizeof text, "%s to %s over %zu runs", ratio_text(key(low)).c_str(),
                      ratio_text(key(high)).c_str(), all.size());
    else
        std::snprintf(text, sizeof text, "%s to %s over %zu runs", shown(low.figure_value, low.unit).c_str(),
                      shown(high.figure_value, high.unit).c_str(), all.size());
    median.spread = text;
    return median;
}

double median_value(const group& g, std::size_t index) {
    std::vector<double> values;
    for (const auto& run : g.runs)
        if (index < run.size()) values.push_back(run[index].figure_value);
    return median_of(values);
}

}  // namespace

void write_rows(const std::vector<row>& rows) {
    for (const auto& r : rows) {
        const std::string line = "row\t" + field(r.figure) + "\t" + field(r.baseline) + "\t" + number(r.figure_value) +
                                 "\t" + number(r.baseline_value) + "\t" + field(r.unit) + "\t" + field(r.target) +
                                 "\t" + number(r.target_ratio) + "\t" + field(r.floor) + "\t" + number(r.target_most) +
                                 "\t" + number(r.floor_value) + "\t" + number(r.floor_ratio_most) + "\t" +
                                 (r.share ? "1" : "0") + "\t" + field(r.note) + "\t" + field(r.spread);
        std::printf("%s\n", line.c_str());
    }
}

int combine_runs(std::istream& input) {
    std::vector<group> groups;
    std::string line;
    while (std::getline(input, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("group\t", 0) == 0) {
            groups.push_back({line.substr(6), {}});
        } else if (line == "run" && !groups.empty()) {
            groups.back().runs.emplace_back();
        } else if (!groups.empty() && !groups.back().runs.empty()) {
            row r;
            if (read_row(split_tabs(line), r)) groups.back().runs.back().push_back(r);
        }
    }
    if (groups.empty() || groups[0].runs.empty()) {
        std::printf("no runs to combine\n");
        return 1;
    }
    // Rows are told apart by their place: every run of every build prints
    // the same rows in the same order (their texts may hold figures).
    std::size_t count = groups[0].runs[0].size();
    for (const auto& run : groups[0].runs) count = std::min(count, run.size());
    std::vector<row> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back(median_row(groups[0], i));
    std::printf(
        "%s: every row is the median of %zu runs by its ratio (else its value), taken from the run that gave "
        "it; the goal is judged on that median.\n\n",
        groups[0].label.c_str(), groups[0].runs.size());
    print_table(rows);
    std::printf("\n");
    print_summary(rows);
    for (std::size_t k = 1; k < groups.size(); ++k) {
        const group& other = groups[k];
        if (other.runs.empty()) continue;
        // A second build may run fewer of the programs: its rows come first.
        std::size_t both = count;
        for (const auto& run : other.runs) both = std::min(both, run.size());
        std::printf("\n%s against %s, the runs of both taken in turn (median values; moves above 5 %% named):\n\n",
                    groups[0].label.c_str(), other.label.c_str());
        std::printf(
            "| Figure | %s | %s | Change | Change of the ratio to its baseline or floor |\n"
            "|---|---:|---:|---:|---:|\n",
            groups[0].label.c_str(), other.label.c_str());
        int moved = 0;
        for (std::size_t i = 0; i < both; ++i) {
            const double a = median_value(groups[0], i), b = median_value(other, i);
            const std::string& unit = rows[i].unit;
            char change[32] = "", ratio_change[32] = "";
            bool named = false;
            if (b != 0) {
                const double c = 100 * (a - b) / std::fabs(b);
                std::snprintf(change, sizeof change, "%+.1f %%", c);
                named = std::fabs(c) > 5;
            }
            if (by_ratio(rows[i]) && !rows[i].share) {
                const double ra = key(median_row(groups[0], i)), rb = key(median_row(other, i));
                if (rb != 0) std::snprintf(ratio_change, sizeof ratio_change, "%+.1f %%", 100 * (ra - rb) / rb);
            }
            if (named) ++moved;
            std::printf("| %s | %s | %s | %s%s | %s |\n", rows[i].figure.c_str(), shown(a, unit).c_str(),
                        shown(b, unit).c_str(), change, named ? " (moved)" : "", ratio_change);
        }
        std::printf("\nrows that moved more than 5 %% between %s and %s: %d of %zu\n", groups[0].label.c_str(),
                    other.label.c_str(), moved, both);
    }
    return 0;
}

int finish(const std::vector<row>& rows, bool rows_only) {
    if (rows_only) {
        write_rows(rows);
        return 0;
    }
    print_table(rows);
    std::printf("\n");
    print_summary(rows);
    return 0;
}

}  // namespace bench
