// Stand-in for the suite's per-user host process: drives tandrelagent.dll
// as the host does, through the exports and raw Microsoft-layout tables
// (slot by index, object first), without this library's C++ headers. It is
// the demo's and the system tests' driver.
//
//   zquserhost.exe [options]
//     --agent FOLDER        folder of tandrelagent.dll (default ..\agent\ beside this program)
//     --no-start            create and destroy only
//     --crash               call OnCrash once while running
//     --stop onstopping|endsession|both   how to stop (default onstopping; both: OnStopping, then OnEndSession)
//     --expect-start N      the status OnStarting must return (default 0)
//     --stop-event          ask for IUserProcessStopEvent and print what it reports
//     --wait-ms N           wait this long before stopping
//     --post                post an optimizer request on "cl.zqauxsrv.actions";
//                           each --post adds one, and the request options
//                           after it belong to it (before the first --post,
//                           they belong to the first)
//       --user NAME|auto    (default auto: this account in the agent's form)
//       --type --sevents --cevents --source --name --id --params TEXT, --timestamp N
//       --module TEXT --method TEXT   (default tuneup, start)
//       --expect-reply N | --expect-no-reply | --expect-auto | --expect-answer
//                           (auto: reply 0 when the user is this account,
//                           no reply otherwise; answer: as auto, but a reply
//                           with any status)
//     --help                this text
//     --watch-bus           keep a reference to msgbus.dll until the agent is
//                           destroyed, to print the bus's record of the release
//
// msgbus.dll is otherwise held only while the registration is read and the
// request posted, and freed before the end, where the check must find
// nothing loaded.
//
// It exits with 0 only when every call went as expected and no stand-in
// library (the agent, the framework, the log, the bus, the product
// configuration) is loaded at the end.

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "standins/host/account_name.h"
#include "standins/msgbus/msgbus_test_api.h"
#include "tests/support/contract.h"
#include "tests/support/request_bytes.h"

namespace {

struct Id {
    std::uint64_t first, second;
};
constexpr Id stop_event_interface_id = contract::id::IUserProcessStopEvent;

// Slots of IUserProcessImplementation and IUserProcessStopEvent.
constexpr std::size_t slot_get_interface = contract::position(contract::slots::user_process, "GetInterface");
constexpr std::size_t slot_on_starting = contract::position(contract::slots::user_process, "OnStarting");
constexpr std::size_t slot_on_stopping = contract::position(contract::slots::user_process, "OnStopping");
constexpr std::size_t slot_on_crash = contract::position(contract::slots::user_process, "OnCrash");
constexpr std::size_t slot_on_end_session = contract::position(contract::slots::user_process, "OnEndSession");
constexpr std::size_t slot_get_stop_event_id = contract::position(contract::slots::stop_event, "GetStopEventId");
constexpr std::size_t slot_is_stop_event_enabled =
    contract::position(contract::slots::stop_event, "IsStopEventEnabled");
constexpr std::size_t user_process_count = contract::count(contract::slots::user_process);
static_assert(slot_get_interface < user_process_count && slot_on_starting < user_process_count &&
                  slot_on_stopping < user_process_count && slot_on_crash < user_process_count &&
                  slot_on_end_session < user_process_count &&
                  slot_get_stop_event_id < contract::count(contract::slots::stop_event) &&
                  slot_is_stop_event_enabled < contract::count(contract::slots::stop_event),
              "every operation named is in the contract's tables");

template <typename R, typename... A>
R call(void* object, std::size_t slot, A... arguments) {
    using fn = R (*)(void*, A...);
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<fn>(table[slot])(object, arguments...);
}

int problems = 0;

void say(const char* format, ...) {
    va_list list;
    va_start(list, format);
    std::printf("host: ");
    std::vprintf(format, list);
    std::printf("\n");
    std::fflush(stdout);
    va_end(list);
}

void problem(const char* format, ...) {
    ++problems;
    va_list list;
    va_start(list, format);
    std::printf("host: PROBLEM: ");
    std::vprintf(format, list);
    std::printf("\n");
    std::fflush(stdout);
    va_end(list);
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring full_path(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
    return n && n < MAX_PATH * 2 ? std::wstring(buffer, n) : path;
}

std::wstring own_folder() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
    std::wstring path(buffer, n);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Text as the agent's records write it: control characters as \uXXXX, so
// that a value cannot add lines or move the terminal's cursor.
std::wstring escaped(const std::wstring& text) {
    std::wstring out;
    for (const wchar_t c : text) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) {
            wchar_t code[8];
            std::swprintf(code, 8, L"\\u%04x", static_cast<unsigned>(c));
            out += code;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The request's fields (user_name "auto" is the signed-in user), and how
// this host posts it and what it expects.
struct Request : request_bytes::request {
    Request() { user_name = L"auto"; }
    std::string module = "tuneup", method = "start";
    bool expect_no_reply = false, expect_reply = false, expect_auto = false, expect_answer = false;
    long long expected_reply = 0;
};

// "--option VALUE" for any field of the request by its name on the
// wizard's command line (contract::request::fields); false for other options.
template <class Value>
bool set_request_field(Request& request, const std::wstring& argument, Value&& value) {
    struct setter {
        const std::wstring& argument;
        Value& value;
        bool found = false;
        bool names(unsigned place) const { return argument == std::wstring(L"--") + contract::request::fields[place].option; }
        void operator()(unsigned place, std::wstring& text) {
            if (names(place)) text = value(), found = true;
        }
        void operator()(unsigned place, std::int64_t& number) {
            if (names(place)) number = std::wcstoll(value().c_str(), nullptr, 10), found = true;
        }
    } set{argument, value};
    request.for_each_field(std::ref(set));
    return set.found;
}

struct Options {
    std::wstring agent_folder;
    bool start = true, crash = false, stop_event = false, watch_bus = false, help = false;
    std::wstring stop = L"onstopping";
    long expect_start = 0;
    DWORD wait_ms = 0;
    Request pending;  // request options given before the first --post
    std::vector<Request> requests;
    Request& current() { return requests.empty() ? pending : requests.back(); }
};

const char usage[] =
    "zquserhost.exe: a stand-in for the suite's per-user host process.\n"
    "  --agent FOLDER        folder of tandrelagent.dll (default ..\\agent\\ beside this program)\n"
    "  --no-start            create and destroy only\n"
    "  --crash               call OnCrash once while running\n"
    "  --stop onstopping|endsession|both\n"
    "  --expect-start N      the status OnStarting must return (default 0)\n"
    "  --stop-event          ask for IUserProcessStopEvent and print what it reports\n"
    "  --wait-ms N           wait this long before stopping\n"
    "  --post                add an optimizer request; the options below after it belong to it\n"
    "    --user NAME|auto  --type --sevents --cevents --source --name --id --params TEXT  --timestamp N\n"
    "    --module TEXT --method TEXT\n"
    "    --expect-reply N | --expect-no-reply | --expect-auto | --expect-answer\n"
    "  --watch-bus           keep msgbus.dll referenced until the agent is destroyed\n";

bool parse(int argc, wchar_t** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring a = argv[i];
        auto value = [&]() -> std::wstring {
            if (i + 1 >= argc) {
                problem("option %s needs a value", narrow(a).c_str());
                return std::wstring();
            }
            return argv[++i];
        };
        if (a == L"--agent") o.agent_folder = value();
        else if (a == L"--no-start") o.start = false;
        else if (a == L"--crash") o.crash = true;
        else if (a == L"--stop") o.stop = value();
        else if (a == L"--expect-start") o.expect_start = std::wcstol(value().c_str(), nullptr, 10);
        else if (a == L"--stop-event") o.stop_event = true;
        else if (a == L"--wait-ms") o.wait_ms = static_cast<DWORD>(std::wcstoul(value().c_str(), nullptr, 10));
        else if (a == L"--post") o.requests.push_back(o.requests.empty() ? o.pending : Request{});
        else if (a == L"--watch-bus") o.watch_bus = true;
        else if (a == L"--help" || a == L"-h") o.help = true;
        else if (a == L"--user") o.current().user_name = value();
        else if (a == L"--params") o.current().params_b64 = value();
        else if (set_request_field(o.current(), a, value)) continue;
        else if (a == L"--module") o.current().module = narrow(value());
        else if (a == L"--method") o.current().method = narrow(value());
        else if (a == L"--expect-no-reply") o.current().expect_no_reply = true;
        else if (a == L"--expect-auto") o.current().expect_auto = true;
        else if (a == L"--expect-answer") o.current().expect_answer = true;
        else if (a == L"--expect-reply") {
            o.current().expect_reply = true;
            o.current().expected_reply = std::wcstoll(value().c_str(), nullptr, 10);
        } else {
            problem("unknown option %s", narrow(a).c_str());
            return false;
        }
    }
    if (o.stop != L"onstopping" && o.stop != L"endsession" && o.stop != L"both") {
        problem("--stop takes onstopping, endsession or both");
        return false;
    }
    return problems == 0;
}

template <class Fn>
Fn entry(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

void print_registration(HMODULE bus) {
    auto get = entry<MsgbusTestGetRegistration_fn>(bus, "MsgbusTestGetRegistration");
    if (!get) return;
    static MsgbusTestRegistration r;
    if (!get("tandrelagent", &r)) {
        say("bus: no registration of tandrelagent");
        return;
    }
    std::string channels;
    for (int i = 0; i < r.channel_count && i < 8; ++i) channels += std::string(i ? "," : "") + r.channels[i];
    say("bus: registered client=%s channels=%s served=%d product_values=%d consistent=%d", r.client_name,
        channels.c_str(), r.served_count, r.product_value_count, r.interfaces_consistent ? 1 : 0);
}

std::string bus_events(HMODULE bus) {
    auto get = entry<MsgbusTestGetEvents_fn>(bus, "MsgbusTestGetEvents");
    if (!get) return std::string();
    static char buffer[8192];
    buffer[0] = '\0';
    get(buffer, sizeof buffer);
    return buffer;
}

void post_request(HMODULE bus, const Request& o, int number) {
    auto post = entry<MsgbusTestPost_fn>(bus, "MsgbusTestPost");
    if (!post) {
        problem("msgbus.dll has no MsgbusTestPost");
        return;
    }
    const std::wstring own = own_user_name();
    const std::wstring user = o.user_name == L"auto" ? own : o.user_name;
    say("request %d: module=%s method=%s user=%s", number, o.module.c_str(), o.method.c_str(),
        narrow(escaped(user)).c_str());
    request_bytes::request fields = o;
    fields.user_name = user;
    struct show {
        int number;
        static std::string name(unsigned place) { return narrow(contract::request::fields[place].option); }
        void operator()(unsigned place, const std::wstring& text) const {
            say("request %d value: %s=%s", number, name(place).c_str(), narrow(escaped(text)).c_str());
        }
        void operator()(unsigned place, std::int64_t value) const {
            say("request %d value: %s=%lld", number, name(place).c_str(), static_cast<long long>(value));
        }
    };
    fields.for_each_field(show{number});
    const std::vector<unsigned char> payload = request_bytes::encode(fields);
    MsgbusTestAction action{};
    action.channel = "cl.zqauxsrv.actions";
    action.module = o.module.c_str();
    action.method = o.method.c_str();
    action.data = payload.data();
    action.data_length = static_cast<std::int64_t>(payload.size());
    action.has_data = true;
    MsgbusTestOutcome outcome{};
    // The plug-in subscribes on the framework thread after OnStarting has
    // returned: a message nobody took is posted again, for a bounded time.
    std::int32_t result = 1;
    for (int attempt = 0; attempt < 200; ++attempt) {
        outcome = MsgbusTestOutcome{};
        result = post(&action, &outcome, 10000);
        if (result != 1 && result != -2) break;
        ::Sleep(50);
    }
    say("post: result=%d delivered=%d replied=%d reply_data=%lld reply_status=%d calls=%s", result, outcome.delivered,
        outcome.replied ? 1 : 0, static_cast<long long>(outcome.reply_data), outcome.reply_status, outcome.reply_calls);
    if (result != 0) {
        problem("the request was not handled (post result %d)", result);
        return;
    }
    if (outcome.replied)
        say("request %d outcome: reply with status %lld%s", number, static_cast<long long>(outcome.reply_data),
            outcome.reply_data == 0 ? " (the wizard was started)" : "");
    else
        say("request %d outcome: no reply (the request's user is not %s, the signed-in user)", number,
            narrow(escaped(own)).c_str());
    bool expect_no_reply = o.expect_no_reply, expect_reply = o.expect_reply;
    long long expected_reply = o.expected_reply;
    if (o.expect_auto || o.expect_answer) {
        expect_reply = user == own;
        expect_no_reply = !expect_reply;
        expected_reply = 0;
    }
    if (expect_no_reply && outcome.replied) problem("a reply came where none was expected");
    if (expect_reply && o.expect_answer) {
        if (!outcome.replied) problem("no reply for the signed-in user");
    } else if (expect_reply) {
        if (!outcome.replied) problem("no reply");
        else if (outcome.reply_data != expected_reply)
            problem("reply data %lld, expected %lld", static_cast<long long>(outcome.reply_data), expected_reply);
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options o;
    if (!parse(argc, argv, o)) return 2;
    if (o.help) {
        std::fputs(usage, stdout);
        return 0;
    }
    const std::wstring host_folder = own_folder();
    std::wstring agent_folder = full_path(o.agent_folder.empty() ? host_folder + L"..\\agent\\" : o.agent_folder);
    if (agent_folder.back() != L'\\') agent_folder += L'\\';
    say("host folder: %s", narrow(host_folder).c_str());
    say("agent folder: %s", narrow(agent_folder).c_str());

    const std::wstring agent_path = agent_folder + L"tandrelagent.dll";
    HMODULE agent = ::LoadLibraryW(agent_path.c_str());
    if (!agent) {
        problem("cannot load %s (error %lu)", narrow(agent_path).c_str(), ::GetLastError());
        return 1;
    }
    using create_fn = void* (*)();
    using destroy_fn = void (*)(void*);
    auto create = entry<create_fn>(agent, "CreateUserProcessImplementation");
    auto destroy = entry<destroy_fn>(agent, "DestroyUserProcessImplementation");
    if (!create || !destroy) {
        problem("tandrelagent.dll lacks the user-process exports");
        ::FreeLibrary(agent);
        return 1;
    }

    void* object = create();
    say("CreateUserProcessImplementation: %s", object ? "object" : "null");
    if (!object) {
        problem("no user-process implementation");
        ::FreeLibrary(agent);
        return 1;
    }

    // The bus is looked at only through a reference of this program's own.
    const std::wstring bus_path = host_folder + L"msgbus.dll";
    HMODULE bus = ::GetModuleHandleW(bus_path.c_str()) ? ::LoadLibraryW(bus_path.c_str()) : nullptr;
    if (bus) print_registration(bus);
    else say("bus: msgbus.dll is not loaded");

    if (bus && !o.start && !o.watch_bus) {
        ::FreeLibrary(bus);
        bus = nullptr;
    }

    if (o.stop_event) {
        void* stop_event = call<void*>(object, slot_get_interface, stop_event_interface_id);
        if (!stop_event || stop_event == object) {
            problem("no separate IUserProcessStopEvent");
        } else {
            Id id{};
            Id* returned = call<Id*>(stop_event, slot_get_stop_event_id, &id);
            const bool enabled = call<bool>(stop_event, slot_is_stop_event_enabled);
            say("stop event: id=(0x%016llx, 0x%016llx) enabled=%d", static_cast<unsigned long long>(id.first),
                static_cast<unsigned long long>(id.second), enabled ? 1 : 0);
            if (returned != &id) problem("GetStopEventId did not return the caller's buffer");
        }
    }

    if (o.start) {
        const std::int32_t status = call<std::int32_t>(object, slot_on_starting);
        say("OnStarting: %d", status);
        if (status != o.expect_start) problem("OnStarting returned %d, expected %ld", status, o.expect_start);
        if (o.crash) {
            call<void>(object, slot_on_crash);
            say("OnCrash: returned");
        }
        int number = 0;
        for (const Request& request : o.requests) {
            if (bus) post_request(bus, request, ++number);
            else problem("cannot post: msgbus.dll is not loaded");
        }
        if (bus && !o.watch_bus) {
            say("bus: events %s", bus_events(bus).c_str());
            ::FreeLibrary(bus);
            bus = nullptr;
        }
        if (o.wait_ms) ::Sleep(o.wait_ms);
        if (o.stop == L"onstopping" || o.stop == L"both") {
            call<void>(object, slot_on_stopping);
            say("OnStopping: returned");
        }
        if (o.stop == L"endsession" || o.stop == L"both") {
            call<void>(object, slot_on_end_session);
            say("OnEndSession: returned");
        }
    }

    // Destroy as the host does: through the answer to the primary id.
    destroy(object);
    say("DestroyUserProcessImplementation: returned");
    if (bus) {
        say("bus: events %s", bus_events(bus).c_str());
        ::FreeLibrary(bus);
    }
    ::FreeLibrary(agent);

    const std::wstring loaded_check[] = {agent_path,
                                         agent_folder + L"framework.dll",
                                         agent_folder + L"log.dll",
                                         host_folder + L"msgbus.dll",
                                         host_folder + L"hostconfig.dll"};
    for (const auto& path : loaded_check)
        if (::GetModuleHandleW(path.c_str())) problem("still loaded: %s", narrow(path).c_str());

    say("result: %s", problems ? "FAILED" : "ok");
    return problems ? 1 : 0;
}
