// What the checks a launch makes before it starts the wizard cost, beside
// building the command line (which every launch does anyway) for the same
// values. Run: build/mingw/wine-run build/mingw/bench/launch_checks/launch_checks_bench.exe
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/command_line.h"
#include "agent/optimizer_request.h"
#include "harness.h"

namespace {

// Every timed result is added here; because the object is volatile, the compiler must keep the
// writes and cannot drop the measured calls as unused.
volatile std::size_t sink = 0;

// The eight text options share one value, so a row's total text is eight times the length of v,
// for example 96 units for "Disk Cleanup".
agent::optimizer_request all_of(const std::wstring& v) {
    agent::optimizer_request o;
    o.type = o.sevents = o.cevents = o.source = o.name = o.id = o.params_b64 = o.user_name = v;
    o.timestamp = 1766400000;
    return o;
}

void row(const char* what, const agent::optimizer_request& o, std::size_t batch) {
    const double line = bench::median_ns([&] { sink += agent::make_command_line(o).size(); }, batch, 15);
    const double check = bench::median_ns([&] { sink += agent::option_forged_in_ansi(o, agent::wizard_code_pages()) != nullptr; }, batch, 15);
    std::printf("%-44s %12.0f %12.0f %8.2f\n", what, check, line, check / line);
}

}  // namespace

int main() {
    std::printf("code page %u\n", ::GetACP());
    std::printf("%-44s %12s %12s %8s\n", "values (8 options)", "ANSI ns", "line ns", "ratio");
    row("8 x 12 ASCII units", all_of(L"Disk Cleanup"), 20000);
    row("8 x 12 units, 2 non-ASCII", all_of(L"Caf\u00e9 cr\u00e8me"), 20000);
    row("8 x 4000 ASCII units (near the limit)", all_of(std::wstring(4000, L'A')), 200);
    // The batch shrinks from 20000 to 20 as a single call gets slower, which bounds the time a row
    // takes.
    row("8 x 4000 non-ASCII units (near the limit)", all_of(std::wstring(4000, L'\u00e9')), 20);

    const std::wstring wizard = L"C:\\Program Files\\Suite\\zqtpwiz.exe";
    const std::wstring line = agent::make_command_line(all_of(L"Disk Cleanup"));
    const double limit =
        bench::median_ns([&] { sink += agent::process_command_line_units(wizard, line); }, 100000, 15);
    std::printf("%-44s %12.1f\n", "command-line limit (ns)", limit);

    for (std::size_t units : {12, 256, 100000}) {
        // Built outside the lambda, so that filling the string is not timed.
        const std::wstring name(units, L'u');
        const double ns = bench::median_ns([&] { sink += agent::text_for_log(name).size(); }, 2000, 15);
        std::printf("text_for_log, %6zu units (ns) %25.0f\n", units, ns);
    }
    return 0;
}
