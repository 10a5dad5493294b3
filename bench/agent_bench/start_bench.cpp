// The agent as the host drives it, through tandrelagent.dll's exports: how
// long OnStarting takes until the plug-in is subscribed, and a posted
// request until the elevated client's Run is called, against starting the
// stand-in wizard as a process. The agent's folder beside this program
// holds the DLL, framework.dll, the log.dll that returns at once, the
// plug-ins file and zqtpwiz.exe; msgbus.dll and hostconfig.dll lie in this
// program's folder, where the agent looks for them.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/user_name.h"
#include "bench_main.h"
#include "harness.h"
#include "modules.h"
#include "win32/owners.h"
#include "msgbus_test_api.h"
#include "request.h"
#include "userhost/host_interfaces.h"

namespace {

// Times a process start as the baseline, then drives the agent through repeated cycles of create,
// start, post, stop and destroy, and appends two rows of medians. bench_start sets up the paths,
// the environment and the output handles, and measure_start does the timing between that and the
// restore. Two signals from outside end the timed spans: a new set_callback entry in the bus's
// event text, and a named event whose name is passed through the environment.
constexpr int cycles = 15;  // the first is a warm-up
// Bounds each wait separately: the wizard's exit, the subscription, the call of Run and the bus
// going idle.
constexpr DWORD wait_ms = 20000;
constexpr const wchar_t* run_signal_name = L"zq_bench_run_called";

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    // Counts matches that don't overlap. part must not be empty, because the search moves on by
    // its length.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string bus_events(MsgbusTestGetEvents_fn get_events) {
    // The first call, without a buffer, asks for the length; the second fills the text. The extra
    // character also keeps &text[0] valid when there are no events.
    std::string text(static_cast<std::size_t>(get_events(nullptr, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(get_events(&text[0], static_cast<std::int32_t>(text.size()))));
    return text;
}

// CreateProcess of the wizard and the wait for its exit; false when it failed.
bool run_wizard(const std::wstring& wizard) {
    // CreateProcessW may write into its command line, so it gets a string of its own. The quotes
    // keep a path with spaces as one argument.
    std::wstring command_line = L"\"" + wizard + L"\" --type=1 ";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(wizard.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    // A wizard still running at the time limit counts as failed; closing the handles does not end
    // it.
    const bool ended = ::WaitForSingleObject(process.hProcess, wait_ms) == WAIT_OBJECT_0;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return ended;
}

void measure_start(std::vector<bench::row>& rows, const std::wstring& folder, const std::wstring& agent_folder,
                   const std::wstring& wizard, const std::wstring& wizard_record);

}  // namespace

void bench_start(std::vector<bench::row>& rows) {
    const std::wstring folder = exe_folder();
    const std::wstring agent_folder = folder + L"agent\\";
    const std::wstring wizard = agent_folder + L"zqtpwiz.exe";
    const std::wstring wizard_record = folder + L"zqtpwiz_record.txt";
    ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", wizard_record.c_str());
    // The wizards print what they were started with: to nowhere, not into the table.
    HANDLE nowhere = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   0, nullptr);
    const HANDLE old_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE old_error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (nowhere != INVALID_HANDLE_VALUE) {
        ::SetStdHandle(STD_OUTPUT_HANDLE, nowhere);
        ::SetStdHandle(STD_ERROR_HANDLE, nowhere);
    }
    // A separate function, so that its early return still reaches the lines that put the output
    // handles back.
    measure_start(rows, folder, agent_folder, wizard, wizard_record);
    ::SetStdHandle(STD_OUTPUT_HANDLE, old_output);
    ::SetStdHandle(STD_ERROR_HANDLE, old_error);
    if (nowhere != INVALID_HANDLE_VALUE) ::CloseHandle(nowhere);
}

namespace {

void measure_start(std::vector<bench::row>& rows, const std::wstring& folder, const std::wstring& agent_folder,
                   const std::wstring& wizard, const std::wstring& wizard_record) {

    std::vector<double> process_samples;
    // 15 runs leave 14 samples, of which median_of takes index 7, the eighth smallest.
    for (int i = 0; i < cycles; ++i) {
        const double start = bench::now_ns();
        // One failed run gives up both rows, since neither would have a baseline.
        if (!run_wizard(wizard)) {
            std::printf("note: the stand-in wizard could not be run; start figures skipped\n");
            return;
        }
        if (i > 0) process_samples.push_back(bench::now_ns() - start);
    }

    HMODULE agent = ::LoadLibraryW((agent_folder + L"tandrelagent.dll").c_str());
    auto create = entry<CreateUserProcessImplementation_fn>(agent, "CreateUserProcessImplementation");
    auto destroy = entry<DestroyUserProcessImplementation_fn>(agent, "DestroyUserProcessImplementation");
    // Auto-reset: a successful wait consumes the signal, so each request needs a new one.
    HANDLE run_called = ::CreateEventW(nullptr, FALSE, FALSE, run_signal_name);
    ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_SIGNAL", run_signal_name);
    std::wstring own_name;
    static_cast<void>(UserNameUtils::GetUserNameForTL(own_name));  // empty: a request of nobody, never answered
    const std::vector<unsigned char> payload = bench::request_of_size(own_name, 512).bytes();
    // The action points into payload, which must stay alive and unchanged through all the cycles
    // that post it.
    MsgbusTestAction action = bench::start_action(payload);

    std::vector<double> starting_samples, request_samples;
    const char* problem = nullptr;
    for (int i = 0; i < cycles && !problem && create && destroy && run_called; ++i) {
        IUserProcessImplementation* object = create();
        if (!object) {
            problem = "CreateUserProcessImplementation gave no object";
            break;
        }
        // Looked up after create(), as this program does not load the bus itself. GetModuleHandleW
        // takes no reference, so the entries are fetched anew in each cycle.
        HMODULE bus = ::GetModuleHandleW((folder + L"msgbus.dll").c_str());
        auto get_events = entry<MsgbusTestGetEvents_fn>(bus, "MsgbusTestGetEvents");
        auto post = entry<MsgbusTestPostAsync_fn>(bus, "MsgbusTestPostAsync");
        auto wait_idle = entry<MsgbusTestWaitIdle_fn>(bus, "MsgbusTestWaitIdle");
        if (!get_events || !post || !wait_idle) {
            problem = "the agent loaded no stand-in msgbus.dll";
            destroy(object);
            break;
        }
        // The event text can still hold subscriptions from earlier cycles, so only growth counts:
        // with 3 entries before, the fourth ends the wait.
        const int subscribed_before = count_of(bus_events(get_events), "set_callback;");

        const double started = bench::now_ns();
        const std::int32_t status = object->OnStarting();
        bool subscribed = false;
        // A nonzero status skips the polling. The limit is turned into nanoseconds, 20000 ms * 1e6
        // = 2e10, and the figure includes the cost of the last poll.
        while (status == 0 && !subscribed && bench::now_ns() - started < wait_ms * 1e6) {
            subscribed = count_of(bus_events(get_events), "set_callback;") > subscribed_before;
            if (!subscribed) ::SwitchToThread();
        }
        const double subscribed_at = bench::now_ns();

        bool run = false;
        // The event is cleared first, because a signal left from an earlier cycle would end the
        // wait at once.
        if (subscribed) {
            ::ResetEvent(run_called);
            const double posted = bench::now_ns();
            if (post(&action) >= 0) run = ::WaitForSingleObject(run_called, wait_ms) == WAIT_OBJECT_0;
            // Read before wait_idle, so that draining the bus is not part of the figure but is
            // still waited for before the agent is stopped.
            const double run_at = bench::now_ns();
            wait_idle(wait_ms);
            if (run && i > 0) request_samples.push_back(run_at - posted);
        }
        // The start sample is kept even when Run was never called; the two lists can differ in
        // length.
        if (subscribed && i > 0) starting_samples.push_back(subscribed_at - started);
        if (!subscribed) problem = "the plug-in did not subscribe";
        else if (!run) problem = "Run was not called for the posted request";

        // OnStopping is paired with a successful OnStarting only, while destroy runs either way,
        // also in a cycle that found a problem.
        if (status == 0) object->OnStopping();
        destroy(object);
    }
    if (!create || !destroy) problem = "no tandrelagent.dll with its exports in the agent folder";
    if (problem) std::printf("note: %s; start figures incomplete\n", problem);
    if (run_called) ::CloseHandle(run_called);
    ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_SIGNAL", nullptr);
    // Unloaded only after the loop has destroyed its objects, whose code lies in this library.
    if (agent) ::FreeLibrary(agent);
    // Wizards started by Run are not waited for; their record is left to them.
    ::Sleep(500);
    ::DeleteFileW(wizard_record.c_str());

    const double process_ns = bench::median_of(process_samples);
    // Both load a library (framework.dll; secur32.dll in the user-name
    // lookup); the baseline stands on an empty process's start.
    const auto& f = bench::floors();
    const std::string floor =
        bench::floor_text("LoadLibraryW + FreeLibrary of a small DLL", f.load_library_ns) + "; " +
        bench::floor_text("an empty process", f.process_ns);
    // "report" with a ratio of 0 sets no goal, so the row is left out of the goals count. The
    // ratio is still printed: 2 ms against 8 ms shows as 0.25x.
    rows.push_back({"OnStarting until the plug-in is subscribed", "a process start of the stand-in wizard (until exit)",
                    bench::median_of(starting_samples), process_ns, "ns", "report", 0, floor});
    // Pushed even after a problem; with no samples median_of gives 0 and the row shows 0.0 ns
    // beside the printed note.
    rows.push_back({"a posted request until Run is called", "a process start of the stand-in wizard (until exit)",
                    bench::median_of(request_samples), process_ns, "ns", "report", 0, floor});
}

}  // namespace
