/*
 * Declares the benchmark's entry points; bench_floors must run before bench_handler, which quotes
 * the load floor it stores.
 */
#pragma once
#include <string>
#include <vector>

#include "harness.h"

void bench_floors(std::vector<bench::row>& rows);
void bench_logging(std::vector<bench::row>& rows);
void bench_decoding(std::vector<bench::row>& rows);
void bench_handler(std::vector<bench::row>& rows);
void bench_start(std::vector<bench::row>& rows);
void run_fault_loop(const std::string& which, int calls);
