// A seeded mutation fuzzer for the action handler: the real plug-in, made
// by the real tandrelagent.dll, subscribed on the stand-in bus and fed on
// the bus's own thread. Every case is checked against the fuzzer's own
// reading of the payload (fuzz_model.h).
//
// Options (beside GoogleTest's):
//   --cases=N          cases to run (default: a short run for CI)
//   --first=I          start at case I instead of 1 (to split a long run)
//   --seed=S           the run's seed, decimal or 0x...; "random" picks one
//   --replay=I         run only case I of the seed, and show it in full
//   --launch-every=N   really start the stand-in wizard for every Nth launch
//   --launch-limit=N   ... at most N times (default 20)
//   --agent-dir=D      the folder of tandrelagent.dll, log.dll and zqtpwiz.exe
//                      (default: the staged build)
//   --probe-every=N    read the leak probes every N cases
//   --free-secur32     do not hold secur32.dll (slow under Wine; then the
//                      run also checks that the agent frees it each time)
//   --log-off          the stand-in log answers "disabled"
// A failing case is reported with its seed and index; --seed=S --replay=I
// runs it again.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "support/contract.h"
#include "agent/user_name.h"
#include "agent/wizard_record.h"
#include "bus/bus_binding.h"
#include "bus/client_settings.h"
#include "fuzz_model.h"
#include "rig.h"
#include "support/raw_table.h"

namespace {

struct options {
    std::uint64_t cases = 3000;
    std::uint64_t seed = 0x7a71f0221ull;
    bool replay = false;
    std::uint64_t replay_index = 0;
    std::uint64_t launch_every = 400;
    std::uint64_t launch_limit = 20;
    std::uint64_t probe_every = 500;
    // Loading secur32.dll afresh for every lookup costs ~13 ms under Wine;
    // a host holds it anyway. --free-secur32 leaves it to the agent alone.
    bool hold_secur32 = true;
    std::uint64_t first = 1;
    std::wstring agent_dir = ZQ_AGENT_DIR;
    bool log_off = false;
} config;

// For the crash report: the case the process was in.
volatile std::uint64_t current_index = ~0ull;

LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "\nCRASH: exception 0x%08lx in seed 0x%" PRIx64 " case %" PRIu64 "; replay with --seed=0x%" PRIx64
                         " --replay=%" PRIu64 "\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode), config.seed,
                 static_cast<std::uint64_t>(current_index), config.seed, static_cast<std::uint64_t>(current_index));
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}

std::uint64_t parse_number(const char* text) { return std::strtoull(text, nullptr, 0); }

void parse_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&a](const char* name) -> const char* {
            const std::size_t n = std::strlen(name);
            return a.compare(0, n, name) == 0 ? a.c_str() + n : nullptr;
        };
        if (const char* v = value("--cases=")) config.cases = parse_number(v);
        if (const char* v = value("--seed=")) {
            config.seed = std::strcmp(v, "random") == 0
                              ? static_cast<std::uint64_t>(
                                    std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                    (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32)
                              : parse_number(v);
        }
        if (const char* v = value("--replay=")) {
            config.replay = true;
            config.replay_index = parse_number(v);
        }
        if (const char* v = value("--launch-every=")) config.launch_every = parse_number(v);
        if (const char* v = value("--probe-every=")) config.probe_every = parse_number(v);
        if (a == "--free-secur32") config.hold_secur32 = false;
        if (const char* v = value("--launch-limit=")) config.launch_limit = parse_number(v);
        if (const char* v = value("--agent-dir=")) {
            config.agent_dir.assign(v, v + std::strlen(v));
            if (!config.agent_dir.empty() && config.agent_dir.back() != L'\\') config.agent_dir += L'\\';
        }
        if (const char* v = value("--first=")) config.first = std::max<std::uint64_t>(1, parse_number(v));
        if (a == "--log-off") config.log_off = true;
    }
}

std::string hex_head(const std::vector<unsigned char>& bytes, std::size_t limit = 96) {
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
        if (i % 4 == 3) out += ' ';
    }
    if (bytes.size() > limit) out += "...";
    return out;
}

std::string joined(const std::vector<std::wstring>& arguments) {
    std::string out;
    for (const auto& a : arguments) out += "[" + fuzz::printable(a) + "] ";
    return out;
}

// The rig: the plug-in of the real DLL, started against the stand-in bus.
class FuzzRig : public ::testing::Test {
protected:
    void SetUp() override {
        // The records go nowhere: a long run writes millions of them.
        if (::GetEnvironmentVariableW(L"ZQ_LOG_FILE", nullptr, 0) == 0) ::SetEnvironmentVariableW(L"ZQ_LOG_FILE", L"NUL");
        record_file = rig::exe_folder() + L"fuzz_wizard_record.txt";
        ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", record_file.c_str());
        if (config.hold_secur32) ::LoadLibraryW(L"secur32.dll");
        secur32_loaded_before = ::GetModuleHandleW(L"secur32.dll") != nullptr;

        bus_module = ::LoadLibraryW((rig::exe_folder() + L"msgbus.dll").c_str());
        ASSERT_NE(bus_module, nullptr) << "msgbus.dll beside the fuzzer";
        bus = rig::bus_api(bus_module);
        ASSERT_TRUE(bus.complete());
        bus.reset();
        log_module = ::LoadLibraryW((agent_dir() + L"log.dll").c_str());
        ASSERT_NE(log_module, nullptr);
        log = rig::log_api(log_module);
        ASSERT_TRUE(log.complete());
        if (config.log_off) log.set_enabled(false);

        // The channel "cl.zqauxsrv.actions" exists while a client serves it:
        // this agent's own registration.
        binding = msgbus::create_bus_binding(msgbus::make_client_settings());
        ASSERT_TRUE(binding.registered());

        agent = ::LoadLibraryW((agent_dir() + L"tandrelagent.dll").c_str());
        ASSERT_NE(agent, nullptr);
        create = rig::entry<std::int32_t (*)(const wchar_t*, InterfaceId, void**)>(agent, "ZqCreateObject");
        destroy = rig::entry<void (*)(const wchar_t*, void*)>(agent, "ZqDestroyObject");
        ASSERT_TRUE(create && destroy);
        ASSERT_EQ(create(L"tandrelagent", contract::id::IServPlugin, &plugin), 0);
        ASSERT_NE(plugin, nullptr);
        ASSERT_EQ(raw::call<std::int32_t>(plugin, 1, static_cast<IPlgHostContext*>(&context)), 0);  // Init
        ASSERT_EQ(raw::call<std::int32_t>(plugin, 3), 0);                                            // Start
        ASSERT_TRUE(UserNameUtils::GetUserNameForTL(own_user));
        wizard_path = agent_dir() + L"zqtpwiz.exe";
    }

    void TearDown() override {
        if (plugin) {
            raw::call<void>(plugin, 4);  // Stop
            raw::call<void>(plugin, 2);  // UnInit
            destroy(L"tandrelagent", plugin);
        }
        binding = msgbus::bus_binding{};
        if (agent) ::FreeLibrary(agent);
        if (log_module) ::FreeLibrary(log_module);
        if (bus_module) ::FreeLibrary(bus_module);
        ::DeleteFileW(record_file.c_str());
    }

    static std::wstring agent_dir() { return config.agent_dir; }

    // Runs one case; empty when it went as expected, else what went wrong.
    std::string run_case(std::uint64_t index, bool verbose) {
        current_index = index;
        const fuzz::action_case c = fuzz::make_case(config.seed, index, own_user);
        const fuzz::expectation e = fuzz::expect(c, own_user, wizard_path, 0);
        MsgbusTestAction action{};
        action.channel = "cl.zqauxsrv.actions";
        action.module = c.has_module ? c.module.c_str() : nullptr;
        action.method = c.has_method ? c.method.c_str() : nullptr;
        action.data = c.data.data();
        action.data_length = static_cast<std::int64_t>(c.data.size());
        action.has_data = c.has_data;
        action.override_length = c.override_length;
        action.reported_length = c.reported_length;
        if (verbose) {
            std::printf("case %" PRIu64 ": %s\n  %zu bytes: %s\n  reported length %s%" PRId64 "\n  expect: %s status %" PRId64
                        ", %s, user [%s]\n  arguments: %s\n",
                        index, c.description.c_str(), c.data.size(), hex_head(c.data).c_str(),
                        c.override_length ? "" : "(real) ", c.override_length ? c.reported_length : 0,
                        e.reply ? "reply" : "no reply", e.status, e.launch ? "launch" : "no launch",
                        fuzz::printable(e.request_user).c_str(), joined(e.arguments).c_str());
        }

        MsgbusTestOutcome outcome{};
        const std::int32_t posted = bus.post(&action, &outcome, 120000);
        const std::vector<rig::recording_client::call> calls = client.take_calls();
        ++stats.cases;
        if (verbose)
            std::printf("  got: post %d, delivered %d, %s %" PRId64 ", calls '%s', %zu Run calls\n", posted,
                        outcome.delivered, outcome.replied ? "reply" : "no reply", outcome.reply_data,
                        outcome.reply_calls, calls.size());
        if (posted != 0) {
            stalled = true;
            return "not handled in time (post " + std::to_string(posted) + ")";
        }
        if (outcome.delivered != 1) return "delivered " + std::to_string(outcome.delivered) + " times";
        if (outcome.replied != e.reply)
            return std::string(e.reply ? "no reply" : "a reply") + " for user [" + fuzz::printable(e.request_user) + "]";
        if (e.reply) {
            ++stats.replies;
            ++stats.statuses[outcome.reply_data];
            if (!outcome.reply_has_data || outcome.reply_data != e.status)
                return "reply " + std::to_string(outcome.reply_data) + ", expected " + std::to_string(e.status);
            if (std::string(outcome.reply_calls) != "set_int64:data;prepare;sent;release;")
                return std::string("reply calls ") + outcome.reply_calls;
        }
        if (calls.size() != (e.launch ? 1u : 0u))
            return std::to_string(calls.size()) + " Run calls for user [" + fuzz::printable(e.request_user) + "]";
        if (!e.launch) return {};
        ++stats.launches;
        const auto& call = calls.front();
        if (call.file != wizard_path) return "Run file " + fuzz::printable(call.file);
        if (call.reserved != 0) return "Run third argument " + std::to_string(call.reserved);
        const std::vector<std::wstring> split = fuzz::split_like_shell(call.file, call.parameters);
        if (split != e.arguments)
            return "arguments " + joined(split) + "\n    expected " + joined(e.arguments) + "\n    parameters " +
                   fuzz::printable(call.parameters, 400);
        if (config.launch_every && stats.launches % config.launch_every == 1 && stats.wizard_starts < config.launch_limit &&
            launchable(call.parameters, e.arguments))
            return check_real_launch(call, e.arguments);
        return {};
    }

    // The stand-in wizard's record cannot carry line breaks or unpaired
    // surrogates, and a process takes at most 32767 units of command line.
    static bool launchable(const std::wstring& parameters, const std::vector<std::wstring>& arguments) {
        if (parameters.size() > 30000) return false;
        for (const auto& a : arguments)
            for (std::size_t i = 0; i < a.size(); ++i) {
                const wchar_t c = a[i];
                if (c == L'\r' || c == L'\n') return false;
                if (c >= 0xd800 && c <= 0xdbff) {
                    if (i + 1 >= a.size() || a[i + 1] < 0xdc00 || a[i + 1] > 0xdfff) return false;
                    ++i;
                } else if (c >= 0xdc00 && c <= 0xdfff) {
                    return false;
                }
            }
        return true;
    }

    // Starts the wizard with what Run received, as a launcher would, and
    // compares both of its splits with the request's options.
    std::string check_real_launch(const rig::recording_client::call& call, const std::vector<std::wstring>& expected) {
        ++stats.wizard_starts;
        ::DeleteFileW(record_file.c_str());
        std::wstring line = L"\"" + call.file + L"\" " + call.parameters;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!::CreateProcessW(call.file.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                              &startup, &process))
            return "wizard not started: " + std::to_string(::GetLastError());
        const DWORD waited = ::WaitForSingleObject(process.hProcess, 30000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        if (waited != WAIT_OBJECT_0) return "wizard did not end";
        const std::vector<wizard::Start> starts = wizard::wait_for(record_file, 1, std::chrono::milliseconds(5000));
        if (starts.size() != 1) return "wizard record holds " + std::to_string(starts.size()) + " starts";
        auto tail = [](const std::vector<std::wstring>& argv) {
            return argv.empty() ? argv : std::vector<std::wstring>(argv.begin() + 1, argv.end());
        };
        if (tail(starts[0].crt) != expected) return "wizard's C runtime argv " + joined(tail(starts[0].crt));
        if (tail(starts[0].shell) != expected) return "wizard's CommandLineToArgvW " + joined(tail(starts[0].shell));
        // A narrow main sees other letters, never other options.
        if (tail(starts[0].crt_ansi).size() != expected.size())
            return "wizard's ANSI argv " + joined(tail(starts[0].crt_ansi));
        if (tail(starts[0].crt_bytes).size() != expected.size())
            return "wizard's ANSI argv split byte by byte " + joined(tail(starts[0].crt_bytes));
        return {};
    }

    struct probe_point {
        std::uint64_t index;
        std::uintptr_t handle;
        rig::memory_figures memory;
    };
    probe_point probe(std::uint64_t index) {
        log.clear();  // the stand-in log keeps records for tests; they are not the agent's
        return probe_point{index, rig::event_handle_probe(), rig::memory_now()};
    }

    struct {
        std::uint64_t cases = 0, replies = 0, launches = 0, wizard_starts = 0, failures = 0;
        std::map<std::int64_t, std::uint64_t> statuses;  // replies by their status
    } stats;

    std::wstring record_file;
    bool secur32_loaded_before = false;
    HMODULE bus_module = nullptr;
    rig::bus_api bus{nullptr};
    HMODULE log_module = nullptr;
    rig::log_api log{nullptr};
    msgbus::bus_binding binding;
    HMODULE agent = nullptr;
    std::int32_t (*create)(const wchar_t*, InterfaceId, void**) = nullptr;
    void (*destroy)(const wchar_t*, void*) = nullptr;
    rig::recording_client client;
    rig::component_manager manager{client};
    rig::host_context context{&manager};
    void* plugin = nullptr;
    std::wstring own_user;
    std::wstring wizard_path;
    bool stalled = false;
};

TEST_F(FuzzRig, Run) {
    std::printf("fuzz: seed 0x%" PRIx64 ", first case %" PRIu64 ", %s, own user [%s], code page %u\n", config.seed,
                config.first,
                config.replay ? ("replay of case " + std::to_string(config.replay_index)).c_str()
                              : (std::to_string(config.cases) + " cases").c_str(),
                fuzz::printable(own_user).c_str(), ::GetACP());
    std::fflush(stdout);
    // A run meant for a code page that did not come into force tests nothing new.
    wchar_t expected_code_page[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(L"ZQ_EXPECTED_ACP", expected_code_page, 16);
    if (n > 0 && n < 16) {
        ASSERT_EQ(::GetACP(), std::wcstoul(expected_code_page, nullptr, 10));
    }

    // The first case is a well-formed request for the own user: the rig
    // itself must work before any failure means anything.
    ASSERT_EQ(run_case(0, config.replay), "") << "the well-formed case of the prologue";
    if (config.replay) {
        const std::string failure = run_case(config.replay_index, true);
        EXPECT_EQ(failure, "") << "seed 0x" << std::hex << config.seed << std::dec << " case " << config.replay_index;
        return;
    }

    const std::uint64_t prologue = fuzz::prologue_length(config.seed, own_user);
    const std::uint64_t end = config.first + config.cases;
    const std::uint64_t warmup =
        std::min<std::uint64_t>(end - 1, std::max(config.first, prologue) + std::max<std::uint64_t>(500, config.cases / 20));
    const auto started = std::chrono::steady_clock::now();
    std::vector<probe_point> probes;
    std::uint64_t next_report = config.first + config.cases / 10;
    for (std::uint64_t index = config.first; index < end && !stalled; ++index) {
        const std::string failure = run_case(index, false);
        if (!failure.empty()) {
            ++stats.failures;
            ADD_FAILURE() << "seed 0x" << std::hex << config.seed << std::dec << " case " << index << " ("
                          << fuzz::make_case(config.seed, index, own_user).description << "): " << failure
                          << "\n  replay: --seed=0x" << std::hex << config.seed << std::dec << " --replay=" << index;
            if (stats.failures >= 20) break;
        }
        if (index == warmup || (index > warmup && index % config.probe_every == 0)) probes.push_back(probe(index));
        if (index % 1000 == 0) log.clear();
        if (index == next_report) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf("  %" PRIu64 " cases, %.1f s\n", index, seconds);
            std::fflush(stdout);
            next_report += config.cases / 10;
        }
    }
    current_index = ~0ull;
    probes.push_back(probe(end));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("fuzz: seed 0x%" PRIx64 ": %" PRIu64 " cases in %.1f s (%.0f per second), %" PRIu64 " replies, %" PRIu64
                " launches recorded, %" PRIu64 " wizard starts, %" PRIu64 " failures, 0 crashes\n",
                config.seed, stats.cases, seconds, static_cast<double>(stats.cases) / seconds, stats.replies,
                stats.launches, stats.wizard_starts, stats.failures);
    std::printf("replies by status:");
    for (const auto& s : stats.statuses) std::printf(" %" PRId64 ": %" PRIu64, s.first, s.second);
    std::printf("\n");
    const probe_point& first = probes.front();
    const probe_point& last = probes.back();
    std::uintptr_t highest = 0;
    std::uint64_t peak = 0;
    for (const auto& p : probes) {
        highest = std::max(highest, p.handle);
        peak = std::max(peak, p.memory.pagefile_usage);
    }
    std::printf("probes after case %" PRIu64 " and at the end: event handle 0x%llx -> 0x%llx (highest 0x%llx), pagefile "
                "%.2f -> %.2f MB (peak %.2f), working set %.2f -> %.2f MB\n",
                first.index, static_cast<unsigned long long>(first.handle), static_cast<unsigned long long>(last.handle),
                static_cast<unsigned long long>(highest), first.memory.pagefile_usage / 1048576.0,
                last.memory.pagefile_usage / 1048576.0, peak / 1048576.0, first.memory.working_set / 1048576.0,
                last.memory.working_set / 1048576.0);

    // Flat: no handle left behind (two slots of slack for the bus's and the
    // loader's own), and no more than 4 MB of heap kept after the warm-up.
    EXPECT_LE(last.handle, first.handle + 2 * 4);
    EXPECT_LE(last.memory.pagefile_usage, first.memory.pagefile_usage + 4u * 1024 * 1024);
    // secur32.dll is loaded for each lookup and freed again.
    if (!secur32_loaded_before) {
        EXPECT_EQ(::GetModuleHandleW(L"secur32.dll"), nullptr);
    }
    EXPECT_GT(stats.launches, 0u);
}

// The fuzzer's own reader of the wire rules, on the examples that define them.
TEST(FuzzModel, ReadsCountedStringsByTheWireRules) {
    std::vector<unsigned char> bytes;
    fuzz::put_string(bytes, std::wstring(L"abc\0", 4));
    fuzz::put_string(bytes, L"abc");
    fuzz::put_int32(bytes, 0);
    fuzz::put_string(bytes, std::wstring(L"x\0yz", 4));
    fuzz::put_int32(bytes, 100);  // more units than remain: this and all later fields are empty
    fuzz::put_string(bytes, L"late");
    fuzz::decoded_request d = fuzz::decode(bytes.data(), bytes.size());
    EXPECT_EQ(d.user_name, L"abc");
    EXPECT_EQ(d.type, L"abc");
    EXPECT_EQ(d.sevents, L"");
    EXPECT_EQ(d.cevents, L"x");
    EXPECT_EQ(d.source, L"");
    EXPECT_EQ(d.name, L"");
    EXPECT_EQ(d.timestamp, 0);

    fuzz::decoded_request r;
    r.user_name = L"u";
    r.params_b64 = L"p";
    r.type = L"1";
    r.timestamp = -5;
    const auto encoded = fuzz::encode(r);
    EXPECT_EQ(fuzz::expected_arguments(fuzz::decode(encoded.data(), encoded.size())),
              (std::vector<std::wstring>{L"--type=1", L"--user_name=u", L"--params.b64=p", L"--timestamp=-5"}));
}

TEST(FuzzModel, RefusalsOfOptionsAnAnsiReaderSplitsOtherwiseAndOverlongLines) {
    struct Case {
        unsigned code_page;
        const wchar_t* option;
        bool refused;
    };
    const Case cases[] = {
        {1252, L"--n=\uff02", true},          {1252, L"--n=\u02ba", true},        {1252, L"--n=ab\uff02cd", true},
        {1252, L"--n=x\u3000y", true},        {1252, L"--n=x \u3000y", false},    {1252, L"--n=a\uff3c\"", true},
        {1252, L"--n=a b\uff3c", true},       {1252, L"--n=a\uff3cb", false},     {1252, L"--n=a b\"\\", false},
        {1252, L"--n=\u4e2d\U0001F600", false}, {874, L"--n=x\u25cby", true},    {874, L"--n=x \u25cby", false},
        {932, L"--n=\u8868\" x", true},        {932, L"--n=a b\u30bd", true},      {932, L"--n=a b\u30bd\\", true},
        {932, L"--n=\u8868\u793a x", false},  {932, L"--n=\u30bd\u30d5\u8868", false}, {936, L"--n=a b\u4e57", true},
        {936, L"--n=\u4e57\u5750 x", false},  {949, L"--n=\ud55c \"\uad6d\"", false}, {949, L"--n=a b\u20a9", true},
        {950, L"--n=\u4e48\" x", true},        {950, L"--n=\u84cbx y", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzz::ansi_reader_splits_otherwise(c.option, c.code_page), c.refused)
            << "code page " << c.code_page << ": " << fuzz::printable(c.option);

    fuzz::decoded_request r;
    r.type = L"1";
    r.name = L"a \"b\\";  // "--name=a \"b\\" quoted: 2 quotes, 1 escape, the closing run doubled
    const std::wstring path = L"C:\\w.exe";
    EXPECT_EQ(fuzz::launch_line_units(path, r), 1 + path.size() + 1 + 1 + std::wstring(L"--type=1 ").size() +
                                                     std::wstring(L"\"--name=a \\\"b\\\\\" ").size() + 1);
}

TEST(FuzzModel, CasesAreReproducibleAndThePrologueEndsWhereItSays) {
    const std::wstring own = L"user";
    const std::uint64_t n = fuzz::prologue_length(42, own);
    EXPECT_EQ(fuzz::make_case(42, n - 1, own).description.rfind("prologue", 0), 0u);
    EXPECT_NE(fuzz::make_case(42, n, own).description.rfind("prologue", 0), 0u);
    for (std::uint64_t i : {n, n + 1, n + 977}) {
        const fuzz::action_case a = fuzz::make_case(42, i, own);
        const fuzz::action_case b = fuzz::make_case(42, i, own);
        EXPECT_EQ(a.data, b.data);
        EXPECT_EQ(a.description, b.description);
    }
}

}  // namespace

int main(int argc, char** argv) {
    parse_options(argc, argv);
    ::SetUnhandledExceptionFilter(report_crash);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
