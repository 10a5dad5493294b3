// One action message through the stand-in bus: handled by the real agent
// plug-in (created through ZqCreateObject, driven as the framework drives
// it), against an empty callback subscribed to the same channel.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/exports.h"
#include "agent/interface_ids.h"
#include "agent/user_name.h"
#include "bench_main.h"
#include "bus/bus_binding.h"
#include "bus/get_bus.h"
#include "bus/module_folder.h"
#include "fake_framework.h"
#include "harness.h"
#include "logging/log_dll.h"
#include "win32/owners.h"
#include "msgbus_test_api.h"
#include "request.h"

namespace {

constexpr std::uint32_t post_timeout_ms = 10000;
constexpr const char* action_channel = "cl.zqauxsrv.actions";

void empty_callback(msgbus::imessage*, void*) {}

template <class Fn>
Fn entry(HMODULE module, const char* name) {
    return module ? win32::get_proc<Fn>(module, name) : nullptr;
}

// Posts one message and waits until it was handled; false when it was not.
struct poster {
    MsgbusTestPost_fn post = nullptr;
    MsgbusTestAction action{};
    MsgbusTestOutcome outcome{};
    bool failed = false;
    void operator()() {
        if (post(&action, &outcome, post_timeout_ms) != 0) failed = true;
    }
};

}  // namespace

void bench_handler(std::vector<bench::row>& rows) {
    // The agent's own registration, as the user-process object makes it:
    // it loads msgbus.dll from this program's folder and serves the channel.
    msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
    std::error_code error;
    HMODULE bus_module = ::GetModuleHandleW((dll::get_foldername(error) + L"msgbus.dll").c_str());
    msgbus::bus* bus = msgbus::get_bus();
    msgbus::ichannel* channel = bus ? bus->core()->find_channel(action_channel) : nullptr;
    poster post;
    post.post = entry<MsgbusTestPost_fn>(bus_module, "MsgbusTestPost");
    if (!binding.registered() || !channel || !post.post) {
        std::printf("note: no stand-in msgbus.dll beside the benchmark; handler figures skipped\n");
        return;
    }

    std::wstring own_name;
    if (!UserNameUtils::GetUserNameForTL(own_name)) {
        std::printf("note: the user name cannot be had; handler figures skipped\n");
        return;
    }
    const std::vector<unsigned char> payload = bench::request_of_size(own_name, 512).bytes();
    post.action.channel = action_channel;
    post.action.module = "tuneup";
    post.action.method = "start";
    post.action.data = payload.data();
    post.action.data_length = static_cast<std::int64_t>(payload.size());
    post.action.has_data = true;

    // Baseline: the same message to a callback that does nothing.
    msgbus::isubscriber* empty = channel->subscribe();
    empty->set_callback(empty_callback, nullptr, 0);
    const double empty_ns = bench::median_ns_timed(post);
    channel->unsubscribe(empty);

    bench::host_context context;
    void* object = nullptr;
    if (ZqCreateObject(L"tandrelagent", ids::IServPlugin, &object) != 0 || !object) {
        std::printf("note: ZqCreateObject failed; handler figures skipped\n");
        return;
    }
    auto* plugin = static_cast<IServPlugin*>(object);
    const bool started = plugin->Init(&context) == 0 && plugin->Start() == 0;

    // Logging on (into the LogWrite beside this program that returns at
    // once): the plug-in holds its log reference from Init to UnInit.
    post.failed = false;
    post();
    const bool answered = started && !post.failed && post.outcome.replied && post.outcome.reply_data == 0 &&
                          context.manager.client.runs.load() == 1;
    const double handler_on_ns = bench::median_ns_timed(post);

    // Logging off: the plug-in's reference is lent out for the measurement.
    logging::release_log_dll();
    const bool off = !logging::logging_on();
    const double handler_ns = bench::median_ns_timed(post);
    // The same with secur32.dll already loaded, so that the lookup's own
    // LoadLibraryW and FreeLibrary only count references.
    double held_handler_ns = 0;
    if (HMODULE security = ::LoadLibraryW(L"secur32.dll")) {
        held_handler_ns = bench::median_ns_timed(post);
        ::FreeLibrary(security);
    }
    logging::acquire_log_dll();
    const bool failed = post.failed;

    plugin->Stop();
    plugin->UnInit();
    ZqDestroyObject(L"tandrelagent", object);

    if (!answered || failed || !off)
        std::printf("note: the handler did not answer as expected (started %d, answered %d, failed posts %d, "
                    "logging off %d)\n",
                    started, answered, failed, off);

    // The lookup alone, as the handler makes it for each request, and the
    // pieces of it: secur32.dll loaded and freed each time, the two calls.
    std::wstring name;
    const double lookup_ns = bench::median_ns_timed([&] { static_cast<void>(UserNameUtils::GetUserNameForTL(name)); });
    const double load_ns = bench::median_ns_timed([] {
        if (HMODULE security = ::LoadLibraryW(L"secur32.dll")) ::FreeLibrary(security);
    });
    double held_lookup_ns = 0, calls_ns = 0;
    if (HMODULE security = ::LoadLibraryW(L"secur32.dll")) {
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
        held_lookup_ns = bench::median_ns_timed([&] { static_cast<void>(UserNameUtils::GetUserNameForTL(name)); });
        ::FreeLibrary(security);
    }

    // The lookup loads and frees secur32.dll on every call.
    const std::string load_floor =
        bench::floor_text("LoadLibraryW + FreeLibrary of a small DLL", bench::floors().load_library_ns);
    rows.push_back({"the handler for one well-formed request, Run answering 0 at once, logging off",
                    "an empty callback through the same stand-in bus", handler_ns, empty_ns, "ns", "report", 0,
                    load_floor});
    rows.push_back({"the same handler, logging on into a LogWrite returning at once",
                    "an empty callback through the same stand-in bus", handler_on_ns, empty_ns, "ns", "report", 0,
                    load_floor});
    rows.push_back({"the same handler, secur32.dll kept loaded by this program, logging off",
                    "an empty callback through the same stand-in bus", held_handler_ns, empty_ns, "ns", "report", 0});
    rows.push_back({"the user-name lookup UserNameUtils::GetUserNameForTL alone (share of the handler)",
                    "the handler, logging off", lookup_ns, handler_ns, "ns", "report", 0, load_floor});
    rows.push_back({"of it: LoadLibraryW + FreeLibrary of secur32.dll alone", "the user-name lookup", load_ns,
                    lookup_ns, "ns", "report", 0, load_floor});
    rows.push_back({"of it: GetUserNameExW + GetComputerNameW alone", "the user-name lookup", calls_ns, lookup_ns,
                    "ns", "report", 0});
    rows.push_back({"the user-name lookup with secur32.dll kept loaded by this program", "the user-name lookup",
                    held_lookup_ns, lookup_ns, "ns", "report", 0});
}
