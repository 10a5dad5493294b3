#pragma once
#include <vector>

#include "harness.h"

void bench_logging(std::vector<bench::row>& rows);
