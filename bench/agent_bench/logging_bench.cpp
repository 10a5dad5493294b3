// What a record, a trace scope and a logger stream cost.
#include <windows.h>

#include <atomic>
#include <cstdarg>

#include "bench_main.h"
#include "harness.h"
#include "logging/log_record.h"
#include "logging/trace_scope.h"

namespace {

std::atomic<std::int32_t> baseline_word{0};
volatile std::uint32_t sink = 0;

void direct_write(LogWrite_fn write, std::uint16_t depth, std::int32_t level, HMODULE module, const wchar_t* function,
                  const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    write(depth, &level, module, function, format, arguments);
    va_end(arguments);
}

}  // namespace

void bench_logging(std::vector<bench::row>& rows) {
    const int code = 5;

    // Logging off: nobody holds a reference.
    const double record_off = bench::median_ns([&] {
        ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Start", L"code %d", code);
    });
    const double atomic_branch = bench::median_ns([&] {
        if (baseline_word.load(std::memory_order_relaxed) != 0) sink = sink + 1;
    });
    const auto& f = bench::floors();
    rows.push_back({"a log record while logging is off", "a relaxed atomic load and a branch", record_off, atomic_branch,
                    "ns", "at most 2x", 2.0, "the baseline itself"});

    const double scope_off = bench::median_ns([&] { logging::trace_scope scope(L"TandrelAgentPlugin::Stop"); });
    const double atomic_clock = bench::median_ns([&] {
        sink = sink + ::GetTickCount();
        if (baseline_word.load(std::memory_order_relaxed) != 0) sink = sink + 1;
    });
    rows.push_back({"a trace scope while logging is off", "the same plus one GetTickCount", scope_off, atomic_clock,
                    "ns", "at most 3x", 3.0, bench::floor_text("GetTickCount", f.time_get_time_ns)});

    // Logging on, into a LogWrite that returns at once (the log.dll beside
    // this program); the record and the direct call taken in turn.
    logging::log_reference holder{logging::log_reference::take_now};
    LogWrite_fn write = holder.binding()->LogWrite;
    if (!holder.binding()->module) std::printf("note: no log.dll beside the benchmark; LogWrite is the fallback\n");
    const bench::pair_ns on = bench::paired_median_ns(
        [&] { ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Start", L"code %d", code); },
        [&] {
            direct_write(write, 0, logging::level_error, logging::this_module(), L"TandrelAgentPlugin::Start",
                         L"code %d", code);
        });
    // A record takes and gives back its own reference: an exchange to take
    // the spin lock, twice, beside the call itself. The release stores that
    // give it back cost next to nothing (their row is mostly loop overhead).
    const double lock_pair = f.exchange_ns;
    const double record_floor = on.baseline + 2 * lock_pair;
    char floor_ratio[32];
    std::snprintf(floor_ratio, sizeof floor_ratio, " (%.2fx)", on.baseline > 0 ? record_floor / on.baseline : 0);
    rows.push_back({"a log record while logging is on, LogWrite returning at once",
                    "a direct call of that LogWrite with the same arguments", on.figure, on.baseline, "ns",
                    "at most 2.5x", 2.5,
                    bench::floor_text("direct call + 2 exchanges:", record_floor) + floor_ratio});

    // What the record adds to the direct call: its own reference, taken and
    // given back through the spin lock while another one is held.
    const double reference = bench::median_ns([] {
        logging::acquire_log_dll();
        logging::release_log_dll();
    });
    rows.push_back({"taking and giving back one log reference alone (acquire + release, count stays above 0)",
                    "what a record adds to the direct call (record on minus direct)", reference,
                    on.figure - on.baseline, "ns", "report", 0,
                    bench::floor_text("2 exchanges:", 2 * lock_pair)});
}
