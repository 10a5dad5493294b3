// Faults in turn: one whole life of the real tandrelagent.dll per process
// (create, start, a request of the signed-in user answered by a launch, one
// of another user, stop, destroy) with one injected fault per run, each
// run in a process of its own, and every outcome classified.
//
//   robustness_faults_test.exe              each site's first failure (N = 1) and every peer break
//   robustness_faults_test.exe --full       every site for N = 1, 2, ... until a run sees no fault
//   options: --jobs=K (parallel runs, default 4), --sites=a,b (only these), --timeout=S (per run, 60),
//            --rows (one table row per run instead of ranges of equal outcomes)
//   one run by hand: --child --site=allocation --n=17 [--launch=shell] [--break=VAR=VALUE]
//
// A run's outcome is one the library specifies (a status, a null object, a
// reply, a request or record that vanished, the process ending where an
// operation may not throw) or a fault: any other crash, a hang, a success
// for a step that failed, no reply for the agent's own user, a reply for
// another user, a module, handle or heap bytes left after the life.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../fuzz_model.h"
#include "../host_rig.h"
#include "../rig.h"
#include "agent/user_name.h"
#include "injector.h"

namespace {

// ---------------------------------------------------------------- the child

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string read_file(const std::wstring& path) {
    std::ifstream in(rig::narrow(path), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The framework thread starts the plug-in after OnStarting returned; this
// waits until the stand-in framework has recorded how that ended.
void wait_for_plugin(const std::wstring& events, DWORD timeout_ms) {
    const ULONGLONG until = ::GetTickCount64() + timeout_ms;
    while (::GetTickCount64() < until) {
        const std::string e = read_file(events);
        if (e.find("plugin.start:tandrelagent=0") != std::string::npos ||
            e.find("plugin.free:tandrelagent") != std::string::npos ||
            e.find("LoadConfiguration=") != std::string::npos)
            return;
        ::Sleep(2);
    }
}

struct request_result {
    std::int32_t posted = -9;  // MsgbusTestPost's answer; -9: not posted (no bus)
    MsgbusTestOutcome outcome{};
};

struct life_result {
    bool object = false;
    std::int32_t started = -1;
    request_result own, other;
};

life_result life(const host::agent_library& agent, const std::vector<unsigned char>& own_request,
                 const std::vector<unsigned char>& other_request, const std::wstring& events) {
    life_result r;
    ::DeleteFileW(events.c_str());
    void* object = agent.create();
    r.object = object != nullptr;
    if (!object) return r;
    r.started = host::agent_library::on_starting(object);
    if (r.started == 0) wait_for_plugin(events, 3000);
    const std::wstring bus_path = rig::exe_folder() + L"msgbus.dll";
    if (::GetModuleHandleW(bus_path.c_str())) {
        // Held only while posting: the bus is the agent's.
        HMODULE held = ::LoadLibraryW(bus_path.c_str());
        const rig::bus_api bus(held);
        const MsgbusTestAction own = host::make_action(host::request_kind::own_user, own_request, other_request);
        const MsgbusTestAction other = host::make_action(host::request_kind::other_user, own_request, other_request);
        r.own.posted = bus.post(&own, &r.own.outcome, 20000);
        r.other.posted = bus.post(&other, &r.other.outcome, 20000);
        ::FreeLibrary(held);
    }
    host::agent_library::on_stopping(object);
    agent.destroy(object);
    return r;
}

std::string request_text(const request_result& r) {
    if (r.posted == -9) return "nobus";
    if (r.posted != 0 || r.outcome.delivered == 0) return "vanished:" + std::to_string(r.posted);
    if (!r.outcome.replied) return "silent";
    return "reply:" + std::to_string(r.outcome.reply_data);
}

std::string left_loaded() {
    const std::wstring agent = ZQ_AGENT_DIR;
    const std::wstring exe = rig::exe_folder();
    std::string out;
    for (const std::wstring& path :
         {agent + L"framework.dll", agent + L"log.dll", exe + L"msgbus.dll", exe + L"hostconfig.dll"})
        if (::GetModuleHandleW(path.c_str())) out += rig::narrow(path.substr(path.find_last_of(L'\\') + 1)) + ",";
    // Every module reference the agent took and kept, secur32's included.
    out += faults::references_left();
    return out.empty() ? "-" : out;
}

int child(const std::string& site, long n, const std::string& launch, const std::vector<std::string>& breaks) {
    const std::wstring events = rig::exe_folder() + L"events-" + std::to_wstring(::GetCurrentProcessId()) + L".txt";
    ::SetEnvironmentVariableW(L"ZQ_LOG_FILE", L"NUL");
    ::SetEnvironmentVariableW(L"ZQ_FWK_EVENTS", events.c_str());
    if (launch == "shell") ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_RESULT", L"1223");  // the shell's "runas" then
    else ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_NO_START", L"1");

    std::wstring own;
    if (!UserNameUtils::GetUserNameForTL(own)) {
        std::printf("RIG no user name\n");
        return 2;
    }
    // Over the handler's inline buffer, so that the payload is copied to the
    // heap and that allocation fails in turn too.
    auto request = [](const std::wstring& user) {
        fuzz::decoded_request r;
        r.user_name = user;
        r.type = L"1";
        r.source = L"faults";
        for (int i = 0; i < 150; ++i) r.params_b64 += L"QUFB";
        r.timestamp = 1700000000;
        return fuzz::encode(r);
    };
    const std::vector<unsigned char> own_request = request(own);
    const std::vector<unsigned char> other_request = request(own + L"-other");

    // Wine's secur32 keeps heap bytes at every load; held here, the agent's
    // loads only count references, which the rig checks instead.
    ::LoadLibraryW(L"secur32.dll");
    host::agent_library agent(ZQ_AGENT_DIR);
    if (!agent.loaded()) {
        std::printf("RIG agent not loaded\n");
        return 2;
    }
    faults::install(::GetModuleHandleW((std::wstring(ZQ_AGENT_DIR) + L"tandrelagent.dll").c_str()));

    // Clean lives first: what the first lives of a process keep (Wine's heap
    // and loader caches, the C runtime's buffers) settles after three.
    // The first exception thrown in the agent costs once too (the unwinder's
    // caches): the first life throws one, from the stop event's creation.
    faults::arm("CreateEventW", 1);
    life(agent, own_request, other_request, events);
    faults::disarm();
    life_result warm;
    for (int i = 0; i < 4; ++i) warm = life(agent, own_request, other_request, events);
    if (!warm.object || warm.started != 0 || request_text(warm.own) != "reply:0") {
        std::printf("RIG clean life failed: object=%d start=%d own=%s\n", warm.object, warm.started,
                    request_text(warm.own).c_str());
        return 2;
    }
    // The faulted life twice: the first warms what its failure path caches
    // for good (the thread library keeps a failed thread's record for the
    // next), the second is measured. A leak repeats in every life.
    std::vector<std::string> padded;
    for (const std::string& b : breaks) {
        // The same length with no effect, so the environment block keeps its size.
        const std::size_t eq = b.find('=');
        padded.push_back(b.substr(0, eq + 1) + std::string(eq == std::string::npos ? 1 : b.size() - eq - 1, '0'));
    }
    auto set_all = [](const std::vector<std::string>& assignments) {
        for (const std::string& b : assignments) {
            const std::size_t eq = b.find('=');
            ::SetEnvironmentVariableA(b.substr(0, eq).c_str(), b.substr(eq + 1).c_str());
        }
    };
    set_all(padded);
    life_result r;
    bool injected = false;
    std::uintptr_t handles_before = 0;
    std::uint64_t heap_before = 0;
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            handles_before = rig::event_handle_probe();
            heap_before = rig::heap_bytes_in_use();
        }
        set_all(breaks);
        faults::reset_counts();
        if (site != "none" && site != "peer") faults::arm(site, n);
        const life_result this_life = life(agent, own_request, other_request, events);
        faults::disarm();
        set_all(padded);
        if (round == 0) {
            r = this_life;
            injected = faults::injected();
        }
    }

    const std::string modules = left_loaded();
    const std::uintptr_t handles_after = rig::event_handle_probe();
    const std::uint64_t heap_after = rig::heap_bytes_in_use();
    std::string counts;
    for (const std::string& name : faults::site_names()) counts += name + ":" + std::to_string(faults::calls(name)) + ",";

    std::printf("RESULT injected=%d object=%d start=%d own=%s other=%s modules=%s handles=%lld heap=%lld calls=%s\n",
                injected ? 1 : 0, r.object ? 1 : 0, static_cast<int>(r.started), request_text(r.own).c_str(),
                request_text(r.other).c_str(), modules.c_str(),
                static_cast<long long>(handles_after) - static_cast<long long>(handles_before),
                static_cast<long long>(heap_after) - static_cast<long long>(heap_before), counts.c_str());
    std::fflush(stdout);
    ::DeleteFileW(events.c_str());
    return 0;
}

// --------------------------------------------------------------- the parent

struct peer_break {
    const char* name;      // the table's site name
    const char* variable;  // the stand-in's switch, VAR=VALUE
    // What the contract allows beside the clean outcome.
    bool own_may_be_silent;   // nothing to answer on, or no reply message to be had
    bool other_may_reply;     // the request cannot be read, so whose it is stays unknown
    const char* expected;     // the one outcome the contract leaves; any other is a fault
};

const peer_break peer_breaks[] = {
    {"framework:servmain_refused", "ZQ_FWK_REFUSE_SERVMAIN=1", false, false, "status 5023"},
    {"framework:servmain_null", "ZQ_FWK_BREAK=servmain_null", false, false, "status 5023"},
    {"framework:no_loader", "ZQ_FWK_BREAK=no_loader", false, false, "request vanished"},
    {"framework:no_mode", "ZQ_FWK_BREAK=no_mode", false, false, "absorbed"},
    {"framework:no_plugin_manager", "ZQ_FWK_BREAK=no_plugin_manager", false, false, "absorbed"},
    {"framework:xml_refused", "ZQ_FWK_REFUSE_XML=1", false, false, "request vanished"},
    {"framework:initmode_refused", "ZQ_FWK_FAIL_INITMODE=1", false, false, "absorbed"},
    {"framework:no_component_manager", "ZQ_FWK_BREAK=no_component_manager", false, false, "request vanished"},
    {"framework:getplugin_5", "ZQ_FWK_GETPLUGIN_RESULT=5", false, false, "request vanished"},
    {"framework:getplugin_null", "ZQ_FWK_BREAK=getplugin_null", false, false, "absorbed"},
    {"framework:no_run_client", "ZQ_FWK_BREAK=no_run_client", false, false, "absorbed"},
    {"framework:run_1223", "ZQ_FWK_RUN_RESULT=1223", false, false, "absorbed"},
    {"msgbus:create_fail", "ZQ_MSGBUS_BREAK=create_fail", false, false, "request vanished"},
    {"msgbus:create_null", "ZQ_MSGBUS_BREAK=create_null", false, false, "request vanished"},
    {"msgbus:no_imsgbus", "ZQ_MSGBUS_BREAK=imsgbus", false, false, "request vanished"},
    {"msgbus:registration_refused", "ZQ_MSGBUS_BREAK=registration", false, false, "request vanished"},
    {"msgbus:no_get_interface", "ZQ_MSGBUS_BREAK=no_get_interface", false, false, "request vanished"},
    {"msgbus:no_bus_object", "ZQ_MSGBUS_BREAK=bus_object", false, false, "request vanished"},
    {"msgbus:no_core", "ZQ_MSGBUS_BREAK=no_core", false, false, "request vanished"},
    {"msgbus:no_channel", "ZQ_MSGBUS_BREAK=channel", false, false, "request vanished"},
    {"msgbus:no_subscriber", "ZQ_MSGBUS_BREAK=subscriber", false, false, "request vanished"},
    {"msgbus:no_reply_message", "ZQ_MSGBUS_BREAK=message", true, false, "no reply (none to be had)"},
    {"msgbus:null_message", "ZQ_MSGBUS_BREAK=null_message", true, false, "no reply (none to be had)"},
    {"msgbus:data_without_bytes", "ZQ_MSGBUS_BREAK=data_without_bytes", false, true, "reply 87"},
    {"hostconfig:create_fail", "ZQ_HOSTCONFIG_FAIL=create", false, false, "absorbed"},
    {"hostconfig:create_null", "ZQ_HOSTCONFIG_FAIL=create_null", false, false, "absorbed"},
    {"hostconfig:init_fail", "ZQ_HOSTCONFIG_FAIL=init", false, false, "absorbed"},
    {"hostconfig:start_fail", "ZQ_HOSTCONFIG_FAIL=start", false, false, "absorbed"},
    {"hostconfig:no_interface", "ZQ_HOSTCONFIG_FAIL=interface", false, false, "absorbed"},
};

struct task {
    std::string site;  // a fault site, or a peer break's name
    std::string label; // the table's name when it differs from the site
    long n = 0;
    std::string launch = "framework";
    const peer_break* peer = nullptr;
    // Filled by the run.
    std::string outcome;
    bool fault = false;
    bool injected = false;
    std::string detail;
};

struct run_output {
    DWORD exit_code = 0;
    bool timed_out = false;
    std::string text;
};

std::wstring self_path() {
    wchar_t buffer[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

run_output run_child(const std::vector<std::string>& args, DWORD timeout_ms, int slot) {
    run_output out;
    const std::wstring capture = rig::exe_folder() + L"run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(slot) + L".txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = ::CreateFileW(capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring command = L"\"" + self_path() + L"\" --child";
    for (const std::string& a : args) command += L" \"" + widen(a) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION process{};
    // Wine refuses a process now and then while many start at once.
    bool made = false;
    for (int attempt = 0; attempt < 5 && !made; ++attempt) {
        made = ::CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
        if (!made) ::Sleep(200);
    }
    if (!made) {
        ::CloseHandle(file);
        out.exit_code = 0xffffffff;
        out.text = "CreateProcess failed " + std::to_string(::GetLastError());
        return out;
    }
    ::CloseHandle(file);
    if (::WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
        out.timed_out = true;
        ::TerminateProcess(process.hProcess, 99);
        ::WaitForSingleObject(process.hProcess, 10000);
    }
    ::GetExitCodeProcess(process.hProcess, &out.exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    out.text = read_file(capture);
    ::DeleteFileW(capture.c_str());
    return out;
}

std::map<std::string, std::string> result_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    const std::size_t at = text.find("RESULT ");
    if (at == std::string::npos) return fields;
    std::istringstream line(text.substr(at + 7, text.find('\n', at) - at - 7));
    for (std::string word; line >> word;) {
        const std::size_t eq = word.find('=');
        if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return fields;
}

bool is_event_or_thread_site(const std::string& site) {
    for (const char* s : {"SetEvent", "ResetEvent", "WaitForSingleObject", "WaitForMultipleObjects", "CreateEventA",
                          "CreateSemaphoreA", "DuplicateHandle", "OpenProcess", "_beginthreadex"})
        if (site == s) return true;
    return false;
}

std::int64_t heap_tolerance = 0;

void classify(task& t, const run_output& run) {
    auto fault = [&](const std::string& what) {
        t.fault = true;
        t.outcome = "FAULT " + what;
    };
    if (run.timed_out) return fault("hang");
    const auto fields = result_fields(run.text);
    if (fields.empty()) {
        // The process ended inside the life. The library may end it only
        // where an operation may not throw: exhausted memory, and failed
        // event, wait and thread calls, as the standard errors they raise.
        const bool out_of_memory = run.text.find("instance of 'std::bad_alloc'") != std::string::npos;
        const bool system_error = run.text.find("instance of 'std::system_error'") != std::string::npos;
        t.injected = true;
        if (run.exit_code == 3 && out_of_memory && t.site == "allocation") {
            t.outcome = "end: out of memory";
            return;
        }
        if (run.exit_code == 3 && system_error && (is_event_or_thread_site(t.site) || t.site == "allocation")) {
            t.outcome = "end: system error";
            return;
        }
        std::string first_line = run.text.substr(0, run.text.find('\n'));
        t.detail = first_line;
        char code[32];
        std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(run.exit_code));
        return fault(std::string("crash (exit ") + code + ")");
    }
    t.injected = fields.at("injected") == "1" || t.peer;
    const std::string modules = fields.at("modules");
    if (modules != "-") return fault("left loaded: " + modules);
    if (std::atoll(fields.at("handles").c_str()) > 0) return fault("handle left (" + fields.at("handles") + ")");
    const long long heap = std::atoll(fields.at("heap").c_str());
    if (heap > heap_tolerance) return fault("heap bytes left (" + std::to_string(heap) + ")");

    const bool object = fields.at("object") == "1";
    const int started = std::atoi(fields.at("start").c_str());
    const std::string own = fields.at("own");
    const std::string other = fields.at("other");
    const bool clean = object && started == 0 && own == "reply:0" && other == "silent";
    if (!t.injected) {
        if (!clean) return fault("a life without a fault failed: start=" + std::to_string(started) + " own=" + own);
        t.outcome = "not reached";
        return;
    }
    // 500: the signed-in user's name could not be had, so whose request it
    // was is not known; any other reply to another user is a fault.
    // 31 and 14 likewise when memory ran out for the payload's copy or
    // before the names were compared.
    const bool whose_unknown =
        other == "reply:500" || ((other == "reply:31" || other == "reply:14") && t.site == "allocation");
    if (other.rfind("reply:", 0) == 0 && !whose_unknown && !(t.peer && t.peer->other_may_reply))
        return fault("reply for another user");
    if (own == "silent" && !(t.peer && t.peer->own_may_be_silent)) return fault("no reply for the agent's own user");
    if (t.site == "ShellExecuteExW" && own == "reply:0") return fault("success reported for a failed launch");
    if (!object) {
        t.outcome = "null object";
    } else if (started != 0) {
        if (started != 10 && started != 5023 && started != 1054 && started != 14)
            return fault("unspecified status " + std::to_string(started));
        t.outcome = "status " + std::to_string(started);
    } else if (own.rfind("vanished", 0) == 0 || own == "nobus") {
        t.outcome = "request vanished";
    } else if (own == "silent") {
        t.outcome = "no reply (none to be had)";
    } else if (own != "reply:0") {
        t.outcome = "reply " + own.substr(6);
    } else {
        t.outcome = "absorbed";
    }
    if (t.peer && t.outcome != t.peer->expected) fault(t.outcome + ", where the contract leaves " + t.peer->expected);
}

std::vector<std::string> child_args(const task& t) {
    std::vector<std::string> args{"--site=" + (t.peer ? std::string("peer") : t.site), "--n=" + std::to_string(t.n),
                                  "--launch=" + t.launch};
    if (t.peer) args.push_back(std::string("--break=") + t.peer->variable);
    return args;
}

std::map<std::string, long> parse_counts(const std::string& text) {
    std::map<std::string, long> counts;
    const auto fields = result_fields(text);
    auto found = fields.find("calls");
    if (found == fields.end()) return counts;
    std::istringstream list(found->second);
    for (std::string item; std::getline(list, item, ',');) {
        const std::size_t colon = item.find(':');
        if (colon != std::string::npos) counts[item.substr(0, colon)] = std::atol(item.c_str() + colon + 1);
    }
    return counts;
}

int parent(bool full, int jobs, const std::vector<std::string>& only, DWORD timeout_ms, bool rows) {
    auto wanted = [&](const std::string& name) {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    };
    // Clean lives: how often each site is called, and how many heap bytes a
    // life without a fault moves (Wine's secur32 keeps a few per load).
    std::map<std::string, long> counts[2];
    for (int launch = 0; launch < 2; ++launch) {
        for (int i = 0; i < 3; ++i) {
            const run_output run =
                run_child({"--site=none", "--n=0", launch ? "--launch=shell" : "--launch=framework"}, timeout_ms, 0);
            const auto fields = result_fields(run.text);
            if (fields.empty() || fields.at("injected") != "0") {
                std::printf("the clean life failed (exit %lu):\n%s\n", static_cast<unsigned long>(run.exit_code),
                            run.text.c_str());
                std::printf("0 passed, 1 failed\n");
                return 1;
            }
            heap_tolerance = std::max<std::int64_t>(heap_tolerance, std::atoll(fields.at("heap").c_str()));
            counts[launch] = parse_counts(run.text);
        }
    }
    // A leak the sweep must see is at least one block with its header.
    heap_tolerance = std::max<std::int64_t>(heap_tolerance, 0) + 32;

    std::vector<task> tasks;
    std::vector<std::string> unreached;
    struct series {
        std::string site, launch, label;
    };
    std::vector<series> all_series;
    for (const std::string& site : faults::site_names()) {
        // The shell's launch where it matters: the framework's Run answers
        // first otherwise. The allocations run both ways.
        if (site == "ShellExecuteExW") {
            all_series.push_back({site, "shell", site});
            continue;
        }
        all_series.push_back({site, "framework", site});
        if (site == "allocation") all_series.push_back({site, "shell", "allocation (shell launch)"});
    }
    for (const series& s : all_series) {
        if (!wanted(s.site) && !wanted(s.label)) continue;
        const long calls = counts[s.launch == "shell"][s.site];
        if (calls == 0) {
            unreached.push_back(s.label);
            continue;
        }
        const long last = full ? calls + 1 : 1;
        for (long n = 1; n <= last; ++n) {
            task t;
            t.site = s.site;
            t.label = s.label;
            t.n = n;
            t.launch = s.launch;
            tasks.push_back(t);
        }
    }
    for (const peer_break& p : peer_breaks) {
        if (!wanted(p.name)) continue;
        task t;
        t.site = p.name;
        t.peer = &p;
        tasks.push_back(t);
    }

    std::printf("faults: %zu runs, %d at a time, heap tolerance %lld bytes\n", tasks.size(), jobs,
                static_cast<long long>(heap_tolerance));
    std::fflush(stdout);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w) {
        workers.emplace_back([&, w] {
            for (std::size_t i; (i = next++) < tasks.size();) {
                const run_output run = run_child(child_args(tasks[i]), timeout_ms, w + 1);
                classify(tasks[i], run);
                const std::size_t finished = ++done;
                if (finished % 200 == 0) {
                    std::fprintf(stderr, "faults: %zu of %zu runs\n", finished, tasks.size());
                }
            }
        });
    }
    for (auto& w : workers) w.join();

    // The table: site, N (ranges of equal outcomes), outcome.
    std::printf("%-34s %-13s %s\n", "site", "N", "outcome");
    std::map<std::string, int> by_outcome;
    int faults_found = 0;
    for (std::size_t i = 0; i < tasks.size();) {
        std::size_t j = i + 1;
        if (!rows)
            while (j < tasks.size() && !tasks[i].peer && tasks[j].label == tasks[i].label &&
                   tasks[j].outcome == tasks[i].outcome && !tasks[i].fault)
                ++j;
        std::string n = tasks[i].peer ? std::string("-") : std::to_string(tasks[i].n);
        if (j - i > 1) n += "-" + std::to_string(tasks[j - 1].n);
        const std::string& name = tasks[i].label.empty() ? tasks[i].site : tasks[i].label;
        std::printf("%-34s %-13s %s%s%s\n", name.c_str(), n.c_str(), tasks[i].outcome.c_str(),
                    tasks[i].detail.empty() ? "" : "  ", tasks[i].detail.c_str());
        for (std::size_t k = i; k < j; ++k) {
            const std::string key = tasks[k].fault ? "FAULT" : tasks[k].outcome.rfind("reply ", 0) == 0 ? "reply (status)"
                                    : tasks[k].outcome.rfind("status ", 0) == 0 ? "status"
                                                                               : tasks[k].outcome;
            ++by_outcome[key];
            faults_found += tasks[k].fault;
        }
        i = j;
    }
    for (const std::string& site : unreached) std::printf("%-34s %-13s %s\n", site.c_str(), "-", "not called in a life");

    std::string summary;
    for (const auto& entry : by_outcome) summary += ", " + entry.first + " " + std::to_string(entry.second);
    std::printf("summary: %zu runs%s; faults found %d\n", tasks.size(), summary.c_str(), faults_found);
    std::printf("%zu passed, %d failed\n", tasks.size() - static_cast<std::size_t>(faults_found), faults_found);
    return faults_found == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool is_child = false, full = false, rows = false;
    int jobs = 4;
    long n = 0;
    DWORD timeout_ms = 60000;
    std::string site = "none", launch = "framework";
    std::vector<std::string> only, breaks;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) { return a.substr(std::strlen(key)); };
        if (a == "--child") is_child = true;
        else if (a == "--full") full = true;
        else if (a == "--rows") rows = true;
        else if (a.rfind("--jobs=", 0) == 0) jobs = std::max(1, std::atoi(value("--jobs=").c_str()));
        else if (a.rfind("--timeout=", 0) == 0) timeout_ms = 1000u * static_cast<DWORD>(std::atoi(value("--timeout=").c_str()));
        else if (a.rfind("--site=", 0) == 0) site = value("--site=");
        else if (a.rfind("--n=", 0) == 0) n = std::atol(value("--n=").c_str());
        else if (a.rfind("--launch=", 0) == 0) launch = value("--launch=");
        else if (a.rfind("--break=", 0) == 0) breaks.push_back(value("--break="));
        else if (a.rfind("--sites=", 0) == 0) {
            std::istringstream list(value("--sites="));
            for (std::string s; std::getline(list, s, ',');) only.push_back(s);
        }
    }
    if (is_child) return child(site, n, launch, breaks);
    return parent(full, jobs, only, timeout_ms, rows);
}
