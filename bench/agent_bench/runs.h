#pragma once
// Rows of several runs: each run writes its rows as lines of tab-separated
// fields, and one combining step prints every row as the median of the
// runs, with their spread, and a second build's medians beside them.

#include <istream>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// One line per row: "row", then the row's fields in their order.
void write_rows(const std::vector<row>& rows);

// The end of a program's run: its rows as lines for the combining step
// (rows_only), or as the table and the summary. Returns the exit status.
int finish(const std::vector<row>& rows, bool rows_only);

// Reads "group LABEL", "run" and "row ..." lines; prints the first group's
// table and summary from the medians of its runs, then, when a second
// group follows, each row's median in both groups and how far it moved.
int combine_runs(std::istream& input);

}  // namespace bench
