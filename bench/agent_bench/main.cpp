// Prints one table: each figure beside a baseline measured in the same run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_main.h"

int main(int argc, char** argv) {
    std::vector<bench::row> rows;
    bench_logging(rows);
    bench_decoding(rows);
    bench_handler(rows);
    bench_start(rows);
    // The stripped size is measured by the calling script and handed in.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--stripped-size") == 0)
            rows.push_back({"size of the stripped tandrelagent.dll", "", std::atof(argv[i + 1]) / 1024.0, 0, "KiB",
                            "report", 0});
    bench::print_table(rows);
    return 0;
}
