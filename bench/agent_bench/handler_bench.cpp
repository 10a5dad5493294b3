// One request through the stand-in bus, handled by the real agent plug-in
// (created through ZqCreateObject, driven as the framework drives it): what
// it costs from the post until it was handled, for the agent's own user
// (replied, Run answering 0 at once) and for another user (no reply), and
// the share of each step, each measured alone on the same request. Beside
// it: the heap blocks of the whole request, and what loading secur32.dll
// for each request costs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "agent/command_line.h"
#include "agent/exports.h"
#include "agent/interface_ids.h"
#include "agent/memory_stream.h"
#include "agent/optimizer_request.h"
#include "agent/user_name.h"
#include "bench_main.h"
#include "bus/bus_binding.h"
#include "bus/bus_interfaces.h"
#include "bus/client_settings.h"
#include "bus/get_bus.h"
#include "bus/module_folder.h"
#include "fake_framework.h"
#include "harness.h"
#include "modules.h"
#include "logging/log_dll.h"
#include "msgbus_test_api.h"
#include "request.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/heap_probe.h"
#include "win32/owners.h"

namespace {

constexpr std::uint32_t post_timeout_ms = 10000;
constexpr int allocation_samples = 21;

void empty_callback(msgbus::imessage*, void*) {}

// Posts one message and waits until it was handled; false when it was not.
struct poster {
    MsgbusTestPost_fn post = nullptr;
    std::vector<unsigned char> payload;
    MsgbusTestAction action{};
    MsgbusTestOutcome outcome{};
    bool failed = false;
    poster(MsgbusTestPost_fn post_fn, std::vector<unsigned char> bytes)
        : post(post_fn), payload(std::move(bytes)), action(bench::start_action(payload)) {}
    void operator()() {
        if (post(&action, &outcome, post_timeout_ms) != 0) failed = true;
    }
};

// The heap blocks the process's operator new hands out, in every thread,
// over one post: the median and the range of several.
struct block_count {
    double median = 0;
    long least = 0, most = 0;
};
block_count blocks_per_post(poster& post) {
    std::vector<double> counts;
    for (int i = 0; i < allocation_samples; ++i) {
        const long before = alloc_counter::allocations();
        post();
        counts.push_back(static_cast<double>(alloc_counter::allocations() - before));
    }
    block_count c;
    c.least = static_cast<long>(*std::min_element(counts.begin(), counts.end()));
    c.most = static_cast<long>(*std::max_element(counts.begin(), counts.end()));
    c.median = bench::median_of(counts);
    return c;
}

// As the handler decodes it.
std::size_t decode(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    static_cast<void>(stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    std::wstring s[8];
    for (auto& one : s) one = stream.ReadWideString();
    std::size_t n = static_cast<std::size_t>(stream.ReadInt64());
    for (const auto& one : s) n += one.size();
    return n;
}

// What the launch does before Run: the ANSI check, the wizard's path and
// the command line with its length check.
// The request as the handler hands it to the launch: decoded by the
// product's own reader.
agent::optimizer_request optimizer_request_of(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    static_cast<void>(stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    return agent::read_request(stream);
}

std::size_t prepare_launch(const agent::optimizer_request& options) {
    if (agent::option_forged_in_ansi(options, agent::wizard_code_pages())) return 0;
    const std::wstring path = agent::get_module_folder() + L"zqtpwiz.exe";
    const std::wstring line = agent::make_command_line(options);
    return agent::process_command_line_units(path, line);
}

// Libraries loaded during one LoadLibraryExW + FreeLibrary of secur32.dll,
// as the loader reports them (LdrRegisterDllNotification): under Wine it
// initialises its security packages, and the ones that fail are unloaded
// again inside the load, so no list of modules taken afterwards shows them.
using notification_fn = void(CALLBACK*)(ULONG reason, const void* data, void* context);
using register_fn = LONG(NTAPI*)(ULONG flags, notification_fn callback, void* context, void** cookie);
using unregister_fn = LONG(NTAPI*)(void* cookie);
constexpr ULONG dll_loaded = 1;

void CALLBACK count_load(ULONG reason, const void*, void* context) {
    if (reason == dll_loaded) ++*static_cast<int*>(context);
}

HMODULE load_security();

int libraries_per_load() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    auto register_notification = entry<register_fn>(ntdll, "LdrRegisterDllNotification");
    auto unregister_notification = entry<unregister_fn>(ntdll, "LdrUnregisterDllNotification");
    void* cookie = nullptr;
    int loads = 0;
    if (!register_notification || !unregister_notification || register_notification(0, count_load, &loads, &cookie) != 0)
        return -1;
    if (HMODULE security = load_security()) ::FreeLibrary(security);
    unregister_notification(cookie);
    return loads;
}

HMODULE load_security() { return ::LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32); }

volatile std::size_t sink = 0;

}  // namespace

void bench_handler(std::vector<bench::row>& rows) {
    // The agent's own registration, as the user-process object makes it:
    // it loads msgbus.dll from this program's folder and serves the channel.
    msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
    std::error_code error;
    HMODULE bus_module = ::GetModuleHandleW((dll::get_foldername(error) + L"msgbus.dll").c_str());
    msgbus::bus* bus = msgbus::get_bus();
    msgbus::ichannel* channel = bus ? bus->core()->find_channel(bench::action_channel) : nullptr;
    auto post_fn = entry<MsgbusTestPost_fn>(bus_module, "MsgbusTestPost");
    if (!binding.registered() || !channel || !post_fn) {
        std::printf("note: no stand-in msgbus.dll beside the benchmark; handler figures skipped\n");
        return;
    }

    std::wstring own_name;
    if (!UserNameUtils::GetUserNameForTL(own_name)) {
        std::printf("note: the user name cannot be had; handler figures skipped\n");
        return;
    }
    const bench::request own_request = bench::request_of_size(own_name, 512);
    const bench::request other_request = bench::request_of_size(L"someone.else", 512);
    poster own(post_fn, own_request.bytes());
    poster other(post_fn, other_request.bytes());

    // Baseline: the same message to a callback that does nothing.
    msgbus::isubscriber* empty = channel->subscribe();
    static_cast<void>(empty->set_callback(empty_callback, nullptr, 0));
    const double empty_ns = bench::median_ns_timed(own);
    const block_count empty_blocks = blocks_per_post(own);
    channel->unsubscribe(empty);

    bench::host_context context;
    void* object = nullptr;
    if (ZqCreateObject(L"tandrelagent", ids::IServPlugin, &object) != 0 || !object) {
        std::printf("note: ZqCreateObject failed; handler figures skipped\n");
        return;
    }
    auto* plugin = static_cast<IServPlugin*>(object);
    const bool started = plugin->Init(&context) == 0 && plugin->Start() == 0;

    // One of each first, to see that the handler answers as it should.
    own();
    const bool answered = started && !own.failed && own.outcome.replied && own.outcome.reply_data == 0 &&
                          context.manager.client.runs.load() == 1;
    other();
    const bool other_silent = !other.failed && !other.outcome.replied && other.outcome.delivered == 1;

    // Logging on, into the LogWrite beside this program that returns at
    // once: the plug-in holds its log reference from Init to UnInit.
    const double own_on_ns = bench::median_ns_timed(own);

    // Logging off: the plug-in's reference is lent out meanwhile. The
    // requests and their slow steps are taken in turn, one of each a
    // repetition, so that the machine's load and Wine's library loads fall
    // on all alike.
    logging::release_log_dll();
    const bool off = !logging::logging_on();
    std::wstring name;
    auto lookup = [&] { static_cast<void>(UserNameUtils::GetUserNameForTL(name)); };
    auto load = [] {
        if (HMODULE security = load_security()) ::FreeLibrary(security);
    };
    const std::vector<double> whole = bench::turns_median_ns(1, 61, own, other, lookup, load);
    const double own_ns = whole[0], other_ns = whole[1], lookup_ns = whole[2], load_ns = whole[3];
    const block_count own_blocks = blocks_per_post(own);
    const block_count other_blocks = blocks_per_post(other);
    // The same with secur32.dll already loaded, so that the lookup's own
    // LoadLibraryExW and FreeLibrary only count references.
    double own_held_ns = 0, other_held_ns = 0, held_lookup_ns = 0, calls_ns = 0;
    if (HMODULE security = load_security()) {
        const std::vector<double> held =
            bench::turns_median_ns(20, 31, own, other, lookup);
        own_held_ns = held[0];
        other_held_ns = held[1];
        held_lookup_ns = held[2];
        using GetUserNameExW_fn = BOOLEAN(WINAPI*)(int, wchar_t*, ULONG*);
        auto get_user_name = win32::get_proc<GetUserNameExW_fn>(security, "GetUserNameExW");
        calls_ns = bench::median_ns_timed([&] {
            wchar_t account[274];
            ULONG units = 274;
            if (get_user_name) get_user_name(2, account, &units);
            wchar_t computer[16];
            DWORD computer_units = 16;
            ::GetComputerNameW(computer, &computer_units);
        });
        ::FreeLibrary(security);
    }
    logging::acquire_log_dll();
    const bool failed = own.failed || other.failed;

    plugin->Stop();
    plugin->UnInit();
    ZqDestroyObject(L"tandrelagent", object);

    if (!answered || !other_silent || failed || !off)
        std::printf("note: the handler did not answer as expected (started %d, own answered %d, other silent %d, "
                    "failed posts %d, logging off %d)\n",
                    started, answered, other_silent, failed, off);

    // The quick steps alone, on the same request: the decoding and the
    // launch's preparations; and what each load and unload of secur32.dll
    // leaves on the heaps, over many.
    const int libraries = libraries_per_load();
    const std::vector<unsigned char> own_bytes = own_request.bytes();
    const agent::optimizer_request own_options = optimizer_request_of(own_bytes);
    const double decode_ns = bench::median_ns([&] { sink = sink + decode(own_bytes); }, 200);
    const double prepare_ns = bench::median_ns([&] { sink = sink + prepare_launch(own_options); }, 200);
    constexpr int cycles = 100;
    load();
    const std::uint64_t heap_before = heap_probe::bytes_in_use();
    for (int i = 0; i < cycles; ++i) load();
    const double kept_bytes =
        (static_cast<double>(heap_probe::bytes_in_use()) - static_cast<double>(heap_before)) / cycles;

    const auto& f = bench::floors();
    const std::string load_floor = bench::floor_text("LoadLibraryW + FreeLibrary of a small DLL", f.load_library_ns);
    const std::string own_whole = "the whole request (own user)";
    const std::string other_whole = "the whole request (another user)";
    rows.push_back({"one request for the agent's own user through the stand-in bus, posted until replied, Run "
                    "answering 0 at once, logging off",
                    "an empty callback through the same stand-in bus", own_ns, empty_ns, "ns", "report", 0,
                    load_floor});
    rows.push_back({"of it: the bus and its delivery (an empty callback)", own_whole, empty_ns, own_ns, "ns",
                    "report", 0, "", 0, 0, 0, true});
    rows.push_back({"of it: decoding the request (Attach, eight strings, the timestamp)", own_whole, decode_ns, own_ns,
                    "ns", "report", 0, "", 0, 0, 0, true});
    rows.push_back({"of it: the user-name lookup UserNameUtils::GetUserNameForTL", own_whole, lookup_ns, own_ns, "ns",
                    "report", 0, load_floor, 0, 0, 0, true});
    rows.push_back({"of it, of the lookup: LoadLibraryExW + FreeLibrary of secur32.dll", own_whole, load_ns, own_ns,
                    "ns", "report", 0, load_floor, 0, 0, 0, true,
                    "libraries the loader loads for it each time: " + std::to_string(libraries) +
                        " (under this Wine its NTLM package finds no ntlm_auth and is unloaded again, with its "
                        "dependencies, inside the load; secur32.dll itself goes with FreeLibrary); in a Windows host secur32.dll is usually loaded already, "
                        "and the pair then only counts a reference"});
    rows.push_back({"of it, of the lookup: GetUserNameExW + GetComputerNameW", own_whole, calls_ns, own_ns, "ns",
                    "report", 0, "", 0, 0, 0, true});
    rows.push_back({"of it: the launch's preparations (ANSI check, wizard path, command line)", own_whole, prepare_ns,
                    own_ns, "ns", "report", 0, "", 0, 0, 0, true});
    const double rest = own_ns - empty_ns - decode_ns - lookup_ns - prepare_ns;
    rows.push_back({"of it: the rest (comparison, Run, the reply and its record; the whole less the steps above)",
                    own_whole, rest, own_ns, "ns", "report", 0, "", 0, 0, 0, true,
                    "the steps are measured alone, so the rest carries their differences from inside the request "
                    "and may come out below 0"});
    rows.push_back({"the same request, logging on into a LogWrite returning at once",
                    "the same request, logging off", own_on_ns, own_ns, "ns", "report", 0});
    rows.push_back({"one request for another user through the stand-in bus, posted until handled (no reply), "
                    "logging off",
                    "an empty callback through the same stand-in bus", other_ns, empty_ns, "ns", "report", 0,
                    load_floor});
    rows.push_back({"of it: the user-name lookup UserNameUtils::GetUserNameForTL", other_whole, lookup_ns, other_ns,
                    "ns", "report", 0, load_floor, 0, 0, 0, true});
    rows.push_back({"of it: the bus, its delivery and the decoding", other_whole, empty_ns + decode_ns, other_ns,
                    "ns", "report", 0, "", 0, 0, 0, true});
    rows.push_back({"the request for the own user with secur32.dll kept loaded by this program",
                    "the same request as the agent makes it", own_held_ns, own_ns, "ns", "report", 0, "", 0, 0, 0,
                    false, "what holding secur32.dll loaded would change; the agent loads it for each request"});
    rows.push_back({"the request for another user with secur32.dll kept loaded by this program",
                    "the same request as the agent makes it", other_held_ns, other_ns, "ns", "report", 0});
    rows.push_back({"the request for the own user without the lookup (computed: kept loaded, less the lookup kept "
                    "loaded)",
                    "the same request as the agent makes it", own_held_ns - held_lookup_ns, own_ns, "ns", "report", 0,
                    "", 0, 0, 0, false, "what keeping the user name would leave; the agent keeps no state"});
    rows.push_back({"heap bytes left behind per LoadLibraryExW + FreeLibrary of secur32.dll (over 100)", "", kept_bytes,
                    0, "B", "report", 0});
    char range[64];
    std::snprintf(range, sizeof range, " (%ld to %ld over %d requests)", own_blocks.least, own_blocks.most,
                  allocation_samples);
    rows.push_back({std::string("heap allocations of the process during one request for the own user, logging off") +
                        range,
                    "the same request to an empty callback (the bus's own)", own_blocks.median, empty_blocks.median,
                    "", "report", 0, "", 0, 0, 0, false,
                    "every operator new of every thread of this program between the post and its handling; the stand-in "
                    "bus (a DLL with a runtime of its own) and Wine (the load of secur32.dll) allocate outside it"});
    std::snprintf(range, sizeof range, " (%ld to %ld over %d requests)", other_blocks.least, other_blocks.most,
                  allocation_samples);
    rows.push_back({std::string("heap allocations of the process during one request for another user, logging off") +
                        range,
                    "the same request to an empty callback (the bus's own)", other_blocks.median, empty_blocks.median,
                    "", "report", 0});
}
