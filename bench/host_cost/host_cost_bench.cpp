// What the agent costs the host that carries it for a whole session: the
// private bytes and working set it adds after OnStarting and whether they
// grow over 1,000 requests, the threads and handles it adds and whether
// they go at OnEndSession, and the time LoadLibraryW of it takes. Each
// figure stands beside the same host loading an empty plug-in DLL with the
// same exports and one thread of its own, measured in the same run. Every
// configuration runs in a fresh process of its own (--child), so that what
// one leaves behind does not fall on the next.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "harness.h"
#include "modules.h"
#include "msgbus_test_api.h"
#include "request.h"
#include "runs.h"
#include "standins/host/account_name.h"
#include "userhost/host_interfaces.h"
#include "win32/owners.h"

namespace {

int requests = 1000;
constexpr int warm_requests = 10;  // the first requests load and settle what later ones reuse
constexpr DWORD wait_ms = 20000;

struct state {
    double private_bytes = 0, working_set = 0, threads = 0, handles = 0;
};

// The handles open now, by value: those GetHandleInformation knows.
std::vector<std::uintptr_t> open_handles() {
    std::vector<std::uintptr_t> all;
    for (std::uintptr_t value = 4; value < 0x10000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) all.push_back(value);
    }
    return all;
}

// Private bytes are summed from the address space (committed private
// regions) and handles counted by probing their values, because Wine
// reports neither PrivateUsage nor GetProcessHandleCount (both come back 0).
state now_state() {
    state s;
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory))
        s.working_set = static_cast<double>(memory.WorkingSetSize);
    MEMORY_BASIC_INFORMATION region{};
    for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            s.private_bytes += static_cast<double>(region.RegionSize);
        if (region.RegionSize == 0) break;
    }
    s.handles = static_cast<double>(open_handles().size());
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
            if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) s.threads += 1;
        ::CloseHandle(snapshot);
    }
    return s;
}

// Prints the type of each handle open now that was not open before.
void explain_new_handles(const char* when, const std::vector<std::uintptr_t>& before) {
    using query_fn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<query_fn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    for (std::uintptr_t value : open_handles()) {
        bool old = false;
        for (std::uintptr_t b : before) old = old || b == value;
        if (old) continue;
        alignas(8) unsigned char buffer[1024] = {};
        ULONG got = 0;
        std::wstring type = L"?";
        // ObjectTypeInformation (2): a UNICODE_STRING with the type's name comes first.
        if (query && query(reinterpret_cast<HANDLE>(value), 2, buffer, sizeof buffer, &got) >= 0) {
            const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
            if (name->Buffer) type.assign(name->Buffer, name->Length / 2);
        }
        std::fprintf(stderr, "explain: %s: new handle %#llx, type %ls\n", when, static_cast<unsigned long long>(value),
                     type.c_str());
    }
}

bool subscribed(MsgbusTestGetEvents_fn get_events) {
    std::string text(static_cast<std::size_t>(get_events(nullptr, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(get_events(&text[0], static_cast<std::int32_t>(text.size()))));
    return text.find("set_callback;") != std::string::npos;
}

// One configuration, in this process: prints "figures" and the states.
// The system libraries tandrelagent.dll imports besides kernel32 and msvcrt,
// which this program and the empty plug-in import too. A desktop host that
// uses COM or the shell holds them already; the "_cold" configurations
// measure a host that does not.
const wchar_t* const system_imports[] = {L"ole32.dll", L"shell32.dll", L"shlwapi.dll"};

// Configurations: empty, agent (logging on), agent_nolog, standins (the
// four libraries the agent loads, alone), agent_cold and empty_cold.
int run_child(const std::string& which, bool explain) {
    const std::wstring folder = exe_folder();
    const bool cold = which.size() > 5 && which.compare(which.size() - 5, 5, "_cold") == 0;
    const std::string kind = cold ? which.substr(0, which.size() - 5) : which;
    const bool empty = kind == "empty";
    if (!cold)
        for (const wchar_t* name : system_imports) ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (cold) requests = warm_requests;  // only the load and the start are reported
    if (kind == "standins") {
        const state before = now_state();
        const double load_start = bench::now_ns();
        for (const std::wstring& path : {folder + L"agent\\framework.dll", folder + L"msgbus.dll",
                                         folder + L"hostconfig.dll", folder + L"agent\\log.dll"})
            if (!::LoadLibraryW(path.c_str())) {
                std::printf("problem: %ls did not load\n", path.c_str());
                return 1;
            }
        const double load_ns = bench::now_ns() - load_start;
        const state loaded = now_state();
        std::printf("figures %.0f 0", load_ns);
        for (const state& st : {before, loaded, loaded, loaded, loaded, loaded, loaded})
            std::printf(" %.0f %.0f %.0f %.0f", st.private_bytes, st.working_set, st.threads, st.handles);
        std::printf("\n");
        return 0;
    }
    const std::wstring dll = empty ? folder + L"bench_empty_plugin.dll"
                                   : folder + (kind == "agent" ? L"agent\\" : L"agent_nolog\\") + L"tandrelagent.dll";
    ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_NO_START", L"1");
    const std::wstring own_name = own_user_name();
    const std::vector<unsigned char> payload = bench::request_of_size(own_name, 512).bytes();
    const MsgbusTestAction action = bench::start_action(payload);
    // The baseline's host loads and frees secur32.dll as often as the
    // agent's requests do, so that what the loader keeps of each load falls
    // on both alike.
    auto request = [&](MsgbusTestPost_fn post) {
        if (post) {
            MsgbusTestOutcome outcome{};
            return post(&action, &outcome, wait_ms) == 0;
        }
        HMODULE secur32 = ::LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (secur32) ::FreeLibrary(secur32);
        return secur32 != nullptr;
    };

    const state before = now_state();
    const std::vector<std::uintptr_t> handles_before = open_handles();
    const double load_start = bench::now_ns();
    HMODULE module = ::LoadLibraryW(dll.c_str());
    const double load_ns = bench::now_ns() - load_start;
    auto create = entry<CreateUserProcessImplementation_fn>(module, "CreateUserProcessImplementation");
    auto destroy = entry<DestroyUserProcessImplementation_fn>(module, "DestroyUserProcessImplementation");
    if (!create || !destroy) {
        std::printf("problem: no plug-in with its exports\n");
        return 1;
    }
    IUserProcessImplementation* object = create();
    const state created = now_state();
    if (!object || object->OnStarting() != 0) {
        std::printf("problem: the plug-in did not start\n");
        return 1;
    }
    MsgbusTestPost_fn post = nullptr;
    if (!empty) {
        HMODULE bus = ::GetModuleHandleW((folder + L"msgbus.dll").c_str());
        auto get_events = entry<MsgbusTestGetEvents_fn>(bus, "MsgbusTestGetEvents");
        post = entry<MsgbusTestPost_fn>(bus, "MsgbusTestPost");
        const double started = bench::now_ns();
        while (get_events && !subscribed(get_events) && bench::now_ns() - started < wait_ms * 1e6) ::Sleep(1);
        if (!get_events || !post || !subscribed(get_events)) {
            std::printf("problem: the plug-in did not subscribe\n");
            return 1;
        }
    } else {
        ::Sleep(20);  // the thread has begun its wait
    }
    const state started = now_state();
    const std::vector<std::uintptr_t> handles_started = open_handles();
    if (explain) explain_new_handles("after OnStarting", handles_before);
    int handled = 0;
    for (int i = 0; i < warm_requests; ++i) handled += request(post) ? 1 : 0;
    const state warm = now_state();
    if (explain) explain_new_handles("after the first requests", handles_started);
    for (int i = warm_requests; i < requests; ++i) handled += request(post) ? 1 : 0;
    const state after_requests = now_state();
    if (explain) explain_new_handles("after all requests", handles_started);
    object->OnEndSession();
    const state ended = now_state();
    if (explain) explain_new_handles("after OnEndSession", handles_before);
    destroy(object);
    ::FreeLibrary(module);
    const state unloaded = now_state();
    if (explain) explain_new_handles("after the unload", handles_before);
    std::printf("figures %.0f %d", load_ns, handled);
    for (const state& s : {before, created, started, warm, after_requests, ended, unloaded})
        std::printf(" %.0f %.0f %.0f %.0f", s.private_bytes, s.working_set, s.threads, s.handles);
    std::printf("\n");
    return 0;
}

struct figures {
    bool ok = false;
    double load_ns = 0, handled = 0;
    state before, created, started, warm, after_requests, ended, unloaded;
};

// Runs this program again as one configuration and reads its figures.
figures run(const char* which) {
    figures f;
    const std::wstring program = exe_folder() + L"host_cost_bench.exe";
    std::wstring command_line = L"\"" + program + L"\" --child " + std::wstring(which, which + std::strlen(which));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return f;
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process{};
    const BOOL made = ::CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                       &startup, &process);
    ::CloseHandle(write_end);
    std::string output;
    if (made) {
        char buffer[4096];
        DWORD got = 0;
        while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(read_end);
    const std::size_t at = output.find("figures ");
    if (at == std::string::npos) {
        std::printf("note: host cost of %s: %s\n", which, output.empty() ? "no output" : output.c_str());
        return f;
    }
    std::vector<double> v;
    const char* p = output.c_str() + at + 8;
    char* end = nullptr;
    for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
        v.push_back(x);
        p = end;
    }
    if (v.size() != 2 + 7 * 4) return f;
    f.load_ns = v[0];
    f.handled = v[1];
    state* all[] = {&f.before, &f.created, &f.started, &f.warm, &f.after_requests, &f.ended, &f.unloaded};
    for (std::size_t i = 0; i < 7; ++i) *all[i] = {v[2 + 4 * i], v[3 + 4 * i], v[4 + 4 * i], v[5 + 4 * i]};
    f.ok = true;
    return f;
}

void add_rows(std::vector<bench::row>& rows, const figures& agent, const figures& empty, const figures& standins,
              const char* logging) {
    const std::string on = std::string(", logging ") + logging;
    const std::string base = "the empty plug-in with one thread, same host";
    // The whole process's figures count the four libraries the agent loads
    // (framework.dll, msgbus.dll, hostconfig.dll, log.dll), which here are
    // stand-ins with a C++ runtime each; the goal is on what is left when
    // the same four, loaded alone in a process of their own, are taken off.
    const double agent_private = agent.started.private_bytes - agent.before.private_bytes;
    const double agent_set = agent.started.working_set - agent.before.working_set;
    const double empty_private = empty.started.private_bytes - empty.before.private_bytes;
    const double empty_set = empty.started.working_set - empty.before.working_set;
    const double libraries_private = standins.started.private_bytes - standins.before.private_bytes;
    const double libraries_set = standins.started.working_set - standins.before.working_set;
    rows.push_back({"private bytes the process gains with the agent after OnStarting" + on, base, agent_private,
                    empty_private, "bytes", "report", 0, "", 0, 0, 0, false,
                    "counts the four libraries the agent loads (stand-ins here); the goal is on the row without them"});
    rows.push_back({"working set the process gains with the agent after OnStarting" + on, base, agent_set, empty_set,
                    "bytes", "report", 0, "", 0, 0, 0, false,
                    "counts the four libraries the agent loads (stand-ins here); the goal is on the row without them"});
    rows.push_back({"private bytes the agent adds after OnStarting, less its four libraries loaded alone" + on, base,
                    agent_private - libraries_private, empty_private, "bytes", "at most 1.2x", 1.2, "", 0, 0, 0, false,
                    "the agent itself keeps more than the empty plug-in with its thread"});
    rows.push_back({"working set the agent adds after OnStarting, less its four libraries loaded alone" + on, base,
                    agent_set - libraries_set, empty_set, "bytes", "at most 1.2x", 1.2, "", 0, 0, 0, false,
                    "the agent itself touches more than the empty plug-in with its thread"});
    // Growth over the requests after the first ten, against the baseline
    // host's own growth over as many loads of secur32.dll; one page of slack
    // for the heap's granularity.
    const double growth = agent.after_requests.private_bytes - agent.warm.private_bytes;
    const double empty_growth = empty.after_requests.private_bytes - empty.warm.private_bytes;
    const double allowed = (empty_growth > 0 ? empty_growth : 0) + 4096;
    rows.push_back({"private bytes grown over requests 11 to 1000" + on,
                    "the baseline host's over as many loads of secur32.dll", growth, empty_growth, "bytes",
                    "at most the baseline's + 4096 bytes", 0, "", allowed, 0, 0, false,
                    "the agent keeps something per request"});
    rows.push_back({"working set grown over requests 11 to 1000" + on,
                    "the baseline host's over as many loads of secur32.dll",
                    agent.after_requests.working_set - agent.warm.working_set,
                    empty.after_requests.working_set - empty.warm.working_set, "bytes", "report", 0});
    rows.push_back({"threads the agent adds after OnStarting (the framework thread)" + on,
                    "the empty plug-in's (its one thread)", agent.started.threads - agent.before.threads,
                    empty.started.threads - empty.before.threads, "", "report", 0});
    rows.push_back({"handles the agent adds after OnStarting" + on, "the empty plug-in's (its thread and event)",
                    agent.started.handles - agent.before.handles, empty.started.handles - empty.before.handles, "",
                    "report", 0});
    // The stand-in bus starts its delivery thread with the first post and
    // keeps it until the registration ends, at the object's destruction.
    const double delivery = agent.warm.threads - agent.started.threads;
    rows.push_back(
        {"threads left after OnEndSession beyond those before OnStarting, less the stand-in bus's delivery "
         "thread(s) started by the first post" +
             on,
         "", agent.ended.threads - agent.created.threads - delivery, 0, "", "0", 0, "", 0, 0, 0, false,
         "a thread the agent started outlives OnEndSession"});
    rows.push_back({"threads left after DestroyUserProcessImplementation and FreeLibrary" + on, "the empty plug-in's",
                    agent.unloaded.threads - agent.before.threads, empty.unloaded.threads - empty.before.threads, "",
                    "report", 0});
    rows.push_back({"handles left after OnEndSession beyond those before OnStarting" + on, "",
                    agent.ended.handles - agent.created.handles, 0, "", "report", 0, "", 0, 0, 0, false,
                    "counted over the whole process: the stand-in bus's delivery thread (closed at the "
                    "unregistration, in DestroyUserProcessImplementation) and the two handles the threads library "
                    "keeps for a thread that has joined a std::thread (see docs/benchmarks.md) are in it"});
    rows.push_back({"handles left after DestroyUserProcessImplementation and FreeLibrary" + on, "the empty plug-in's",
                    agent.unloaded.handles - agent.before.handles, empty.unloaded.handles - empty.before.handles, "",
                    "report", 0});
    rows.push_back({"LoadLibraryW of tandrelagent.dll (relocations and imports, first load)" + on,
                    "LoadLibraryW of the empty plug-in", agent.load_ns, empty.load_ns, "ns", "report", 0});
    rows.push_back({"requests handled of 1000" + on, "", agent.handled, 0, "", "report", 0});
}

void add_parts(std::vector<bench::row>& rows, const figures& agent, const figures& standins, const figures& agent_cold,
               const figures& empty_cold) {
    const double agent_private = agent.started.private_bytes - agent.before.private_bytes;
    const double agent_set = agent.started.working_set - agent.before.working_set;
    rows.push_back(
        {"of it: the private bytes of the four libraries the agent loads (framework.dll, msgbus.dll, "
         "hostconfig.dll, log.dll: stand-ins), loaded alone",
         "what the process gains with the agent, logging on",
         standins.started.private_bytes - standins.before.private_bytes, agent_private, "bytes", "report", 0, "", 0, 0,
         0, true});
    rows.push_back({"of it: the working set of the same four libraries, loaded alone",
                    "what the process gains with the agent, logging on",
                    standins.started.working_set - standins.before.working_set, agent_set, "bytes", "report", 0, "", 0,
                    0, 0, true});
    const std::string base = "the empty plug-in in the same kind of host";
    rows.push_back(
        {"private bytes the agent adds after OnStarting, logging on, in a host without ole32, shell32 "
         "and shlwapi loaded",
         base, agent_cold.started.private_bytes - agent_cold.before.private_bytes,
         empty_cold.started.private_bytes - empty_cold.before.private_bytes, "bytes", "report", 0});
    rows.push_back(
        {"working set the agent adds after OnStarting, logging on, in a host without ole32, shell32 and "
         "shlwapi loaded",
         base, agent_cold.started.working_set - agent_cold.before.working_set,
         empty_cold.started.working_set - empty_cold.before.working_set, "bytes", "report", 0});
    rows.push_back({"LoadLibraryW of tandrelagent.dll in a host without ole32, shell32 and shlwapi loaded", base,
                    agent_cold.load_ns, empty_cold.load_ns, "ns", "report", 0});
}

}  // namespace

int main(int argc, char** argv) {
    // --child CONFIGURATION [--explain]: one configuration in this process;
    // --explain names the type of every handle it leaves open, on stderr.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        // --requests N (after --explain): fewer requests, to see where a handle comes from.
        if (argc == 6 && std::strcmp(argv[4], "--requests") == 0) requests = std::atoi(argv[5]);
        return run_child(argv[2], argc >= 4 && std::strcmp(argv[3], "--explain") == 0);
    }
    const bool rows_only = argc == 2 && std::strcmp(argv[1], "--rows") == 0;
    // In turn: the baseline, the agent with logging off, with it on, the
    // libraries it loads alone, and the agent and the baseline in a host
    // without the system libraries the agent imports.
    const figures empty = run("empty");
    const figures quiet = run("agent_nolog");
    const figures logged = run("agent");
    const figures standins = run("standins");
    const figures agent_cold = run("agent_cold");
    const figures empty_cold = run("empty_cold");
    if (!empty.ok || !quiet.ok || !logged.ok || !standins.ok || !agent_cold.ok || !empty_cold.ok) {
        std::printf("note: host cost figures incomplete\n");
        return 1;
    }
    std::vector<bench::row> rows;
    add_rows(rows, quiet, empty, standins, "off");
    add_rows(rows, logged, empty, standins, "on");
    add_parts(rows, logged, standins, agent_cold, empty_cold);
    return bench::finish(rows, rows_only);
}
