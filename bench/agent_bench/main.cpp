// Prints one table: each figure beside a baseline measured in the same run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <iostream>

#include "bench_main.h"
#include "runs.h"

int main(int argc, char** argv) {
    // --fault-loop decode|baseline|turn CALLS: only that loop, for the
    // script's count of page faults.
    if (argc >= 4 && std::strcmp(argv[1], "--fault-loop") == 0) {
        if (argc == 5 && std::strcmp(argv[4], "--after-floors-and-logging") == 0) {
            std::vector<bench::row> ignored;
            bench_floors(ignored);
            bench_logging(ignored);
        }
        run_fault_loop(argv[2], std::atoi(argv[3]));
        return 0;
    }
    // --combine: the rows of several runs on standard input (see runs.h).
    if (argc >= 2 && std::strcmp(argv[1], "--combine") == 0) return bench::combine_runs(std::cin);
    // --rows: this run's rows as lines for --combine, not as a table.
    bool rows_only = false;
    for (int i = 1; i < argc; ++i) rows_only = rows_only || std::strcmp(argv[i], "--rows") == 0;
    std::vector<bench::row> rows;
    bench_floors(rows);
    bench_logging(rows);
    bench_decoding(rows);
    bench_handler(rows);
    bench_start(rows);
    // Measured by the calling script and handed in.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--faults") == 0) {
            double decode = 0, baseline = 0, turn = 0;
            char pair[32];
            if (std::sscanf(argv[i + 1], "%lf,%lf,%lf", &decode, &baseline, &turn) == 3 &&
                std::snprintf(pair, sizeof pair, "%.2f", turn) > 0)
                rows.push_back({std::string("of it: minor page faults per 64 KB decoding, alone, in this table's heap "
                                            "state (in turn with the baseline: ") + pair + " per pair)",
                                "per fair-baseline call, alone", decode, baseline, "faults", "report", 0, "", 0, 0, 0,
                                false,
                                "counted from outside as the faults of a process making 20,000 calls less those of "
                                "one making none, over 20,000; both first run the floors and logging rows, whose "
                                "timed loops run as often as the machine's speed allows, so the two differ by a few "
                                "thousand pages before the loop starts: a figure well below 1 either side of 0, "
                                "negative ones included, means the loop faults no page (a 64 KB block faulted back in on each call "
                                "would show as 16)"});
        }
        if (std::strcmp(argv[i], "--stripped-size") == 0)
            rows.push_back({"size of the stripped tandrelagent.dll", "", std::atof(argv[i + 1]), 0, "bytes",
                            "at most 245760 bytes (240 KiB)", 0, "", 245760, 0, 0, false,
                            "see the sections below and the map of what is left in docs/benchmarks.md"});
    }
    return bench::finish(rows, rows_only);
}
