// What a record, a trace scope and a logger stream cost.
#include <windows.h>

#include <atomic>
#include <cstdarg>

#include "bench_main.h"
#include "harness.h"
#include "logging/log_record.h"
#include "logging/trace_scope.h"

// The baselines' stand-in for the log reference count: like the product's
// count (logging::log_dll_references) it has external linkage, so that the
// compiler cannot prove it stays 0 and drop its load. clang 16 drops the
// load of a word in an unnamed namespace that nothing stores to, which
// left the baselines of the logging-off rows an empty loop.
namespace bench {
extern std::atomic<std::int32_t> baseline_word;
std::atomic<std::int32_t> baseline_word{0};
// The floor's binding, read under the floor's lock as a record reads the
// current binding under the binding's lock; external for the same reason.
struct floor_binding_t {
    LogWrite_fn write;
};
extern floor_binding_t* floor_binding;
floor_binding_t* floor_binding = nullptr;
}  // namespace bench

namespace {

using bench::baseline_word;
std::atomic<std::int32_t> floor_lock{0};
std::atomic<std::int32_t> floor_count{1};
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
                    "ns", "at most 2x", 2.0, "the baseline itself", 0, 0, 0, false,
                    "the test of a record that will not be written is more than one unlocked load"});

    const double scope_off = bench::median_ns([&] { logging::trace_scope scope(L"TandrelAgentPlugin::Stop"); });
    const double atomic_clock = bench::median_ns([&] {
        sink = sink + ::GetTickCount();
        if (baseline_word.load(std::memory_order_relaxed) != 0) sink = sink + 1;
    });
    rows.push_back({"a trace scope while logging is off", "the same plus one GetTickCount", scope_off, atomic_clock,
                    "ns", "at most 3x", 3.0, bench::floor_text("GetTickCount", f.tick_count_ns), 0, 0, 0, false,
                    "a scope that will not be written does more than its clock read and one unlocked load"});

    // Logging on, into a LogWrite that returns at once (the log.dll beside
    // this program). A record takes and gives back its own reference: the
    // spin lock taken with an exchange, the count read and changed under it,
    // and the lock given back with a release store, twice, beside the call
    // itself; and under the lock the current binding's address is read, and
    // LogWrite from it. None of that can go: the binding exists exactly while
    // the count is above 0, a record's own reference is what keeps it alive
    // while LogWrite runs, and a binding made anew since the last record has
    // a LogWrite of its own. This file is built with the product's release
    // mitigations, so the floor's call is guarded and its frame protected as
    // the record's are. That is the row's floor, measured in turn with
    // the record and the direct call, so that the machine's load falls on
    // all three alike.
    logging::log_reference holder{logging::log_reference::take_now};
    LogWrite_fn write = holder.binding()->LogWrite;
    if (!holder.binding()->module) std::printf("note: no log.dll beside the benchmark; LogWrite is the fallback\n");
    auto direct_with = [&](LogWrite_fn entry) {
        direct_write(entry, 0, logging::level_error, logging::this_module(), L"TandrelAgentPlugin::Start", L"code %d",
                     code);
    };
    auto direct = [&] { direct_with(write); };
    bench::floor_binding_t binding_of_floor{write};
    bench::floor_binding = &binding_of_floor;
    const std::vector<double> on = bench::turns_median_ns(
        10000, 31, [&] { ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Start", L"code %d", code); }, direct,
        [&] {
            for (int step : {1, -1}) {
                while (floor_lock.exchange(1, std::memory_order_acquire) != 0) {
                }
                floor_count.store(floor_count.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
                const bench::floor_binding_t* current = bench::floor_binding;
                floor_lock.store(0, std::memory_order_release);
                if (step == 1) direct_with(current->write);
            }
        });
    const double record_on = on[0], direct_ns = on[1], record_floor = on[2];
    rows.push_back({"a log record while logging is on, LogWrite returning at once",
                    "a direct call of that LogWrite with the same arguments", record_on, direct_ns, "ns",
                    "at most 1.1x the floor", 0,
                    "the direct call through the current binding's LogWrite + 2 exchanges, 2 changes of a count "
                    "and 2 release stores, in turn with it: " +
                        bench::shown(record_floor, "ns"),
                    0, record_floor, 1.1, false,
                    "the record spends " + bench::shown(record_on - record_floor, "ns") +
                        " beyond its floor: the record writer's own frame (the registers it saves around "
                        "LogWrite and, where built with the stack protector, its cookie checked on return), "
                        "which the floor, written out in its loop, leaves out"});

    // What the record adds to the direct call: its own reference, taken and
    // given back through the spin lock while another one is held.
    const double reference = bench::median_ns([] {
        logging::acquire_log_dll();
        logging::release_log_dll();
    });
    rows.push_back({"taking and giving back one log reference alone (acquire + release, count stays above 0)",
                    "what a record adds to the direct call (record on minus direct)", reference,
                    record_on - direct_ns, "ns", "report", 0,
                    bench::floor_text("2 exchanges:", 2 * f.exchange_ns)});
}
