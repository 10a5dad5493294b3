// The floors of this machine, in the same run as the figures they bound:
// the atomic operations a spin lock needs, the clocks, a process start and
// a library load.
#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "bench_main.h"
#include "harness.h"
#include "modules.h"

namespace {

std::atomic<std::uint32_t> word{0};
// Volatile, so that the clock readings added to it count as used and their calls stay in the timed
// code.
volatile std::uint64_t sink = 0;

// CreateProcess of a program that returns at once, and the wait for it.
double empty_process_ns(const std::wstring& program) {
    std::vector<double> samples;
    for (int i = 0; i < 16; ++i) {
        // Built anew for each start, because CreateProcessW may write into this buffer; the quotes
        // keep a path with spaces one argument.
        std::wstring command_line = L"\"" + program + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        const double start = bench::now_ns();
        // One failed start makes the whole result 0, whatever was sampled before it.
        if (!::CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process))
            return 0;
        ::WaitForSingleObject(process.hProcess, 20000);
        // The clock is read before the handles are closed, so closing them is not timed; 16 starts
        // give 15 samples.
        if (i > 0) samples.push_back(bench::now_ns() - start);  // the first is a warm-up
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    return bench::median_of(samples);
}

}  // namespace

void bench_floors(std::vector<bench::row>& rows) {
    auto& f = bench::floors();
    // The acquiring exchange takes a spin lock and the release store frees it. Only this thread
    // touches word, so both figures are without contention. The first callable's time comes back
    // as figure, the second's as baseline.
    const bench::pair_ns atomics = bench::paired_median_ns(
        [] { (void)word.exchange(1, std::memory_order_acquire); },
        [] { word.store(0, std::memory_order_release); });
    f.exchange_ns = atomics.figure;
    f.release_store_ns = atomics.baseline;
    const bench::pair_ns clocks = bench::paired_median_ns([] { sink = sink + ::GetTickCount(); },
                                                          [] {
                                                              LARGE_INTEGER t;
                                                              ::QueryPerformanceCounter(&t);
                                                              sink = sink + static_cast<std::uint64_t>(t.QuadPart);
                                                          });
    f.tick_count_ns = clocks.figure;
    f.qpc_ns = clocks.baseline;

    const std::wstring folder = exe_folder();
    f.process_ns = empty_process_ns(folder + L"bench_empty.exe");
    const std::wstring small = folder + L"bench_small.dll";
    // Each pass frees what it loaded, so the next one loads the DLL afresh instead of only raising
    // a reference count, provided nothing else holds it.
    f.load_library_ns = bench::median_ns_timed([&] {
        if (HMODULE module = ::LoadLibraryW(small.c_str())) ::FreeLibrary(module);
    });

    const struct {
        const char* what;
        double ns;
    } all[] = {
        {"floor: one uncontended atomic exchange (acquire)", f.exchange_ns},
        {"floor: one release store", f.release_store_ns},
        {"floor: GetTickCount", f.tick_count_ns},
        {"floor: QueryPerformanceCounter", f.qpc_ns},
        {"floor: an empty process started and waited for", f.process_ns},
        {"floor: LoadLibraryW + FreeLibrary of a small DLL", f.load_library_ns},
    };
    // A floor has nothing to be compared with, hence the empty baseline text and the 0 beside it.
    for (const auto& one : all) rows.push_back({one.what, "", one.ns, 0, "ns", "floor", 0});
}
