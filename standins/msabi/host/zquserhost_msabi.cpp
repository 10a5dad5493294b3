// The per-user host in Microsoft's ABI. It drives tandrelagent.dll through
// ordinary C++: GetInterface for every id (and half-matching ones), the
// stop event's by-value GetStopEventId and bool IsStopEventEnabled, every
// operation, requests posted on the bus, and each of the three ways a
// Microsoft host ends the object: the destroy export, delete through
// IUserProcessImplementation*, delete through IUserProcessStopEvent*. It
// repeats the life and checks that the bytes in use over every heap of the
// process stay flat.
//
//   zquserhost.exe [--lives N] [--explicit-destructor]
//     --lives N               measured lives after four warm-up lives (default 6); 0: no heap check
//     --explicit-destructor   end each life with an explicit destructor call
//                             (flags 0): the storage stays, and the heap check
//                             must see it grow by the object's size each life
//
// The agent lies in ..\agent\ beside this program, msgbus.dll beside it.
// Output ends with "N passed, 0 failed" when every check held.

#include "contracts.h"
#include "runtime/msabi_runtime.h"
#include "standins/msgbus/msgbus_test_api.h"
#include "tests/support/request_wire.h"

using namespace suite;

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const char* what, ...) {
    va_list arguments;
    va_start(arguments, what);
    if (ok) {
        ++passed;
    } else {
        ++failed;
        msabi::print("host: FAILED: ");
        msabi::vprint(what, arguments);
        msabi::print("\n");
    }
    va_end(arguments);
}

wchar_t host_folder[MAX_PATH * 2];
wchar_t agent_path[MAX_PATH * 2];
wchar_t bus_path[MAX_PATH * 2];
wchar_t own_user[300];

// This account in the form requests carry: user, or user.DOMAIN when the
// domain is not this computer.
void find_own_user() {
    own_user[0] = L'\0';
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    msabi::append(system, MAX_PATH, L"\\secur32.dll");
    HMODULE secur32 = ::LoadLibraryW(system);
    if (!secur32) return;
    using get_fn = BOOLEAN(WINAPI*)(int, wchar_t*, ULONG*);
    auto get = msabi::entry<get_fn>(secur32, "GetUserNameExW");
    wchar_t account[300] = {};
    ULONG size = 300;
    if (get && get(2, account, &size)) {
        wchar_t* text = account;
        while (*text == L'\\') ++text;
        wchar_t* slash = text;
        while (*slash && *slash != L'\\') ++slash;
        const wchar_t* user = *slash ? slash + 1 : L"";
        if (*slash) *slash = L'\0';
        const wchar_t* domain = text;
        if (!*user) {
            user = domain;
            domain = L"";
        }
        wchar_t computer[32] = {};
        DWORD computer_size = 32;
        if (::GetComputerNameW(computer, &computer_size) && _wcsicmp(computer, domain) == 0) domain = L"";
        msabi::copy(own_user, 300, user);
        if (*domain) {
            msabi::append(own_user, 300, L".");
            msabi::append(own_user, 300, domain);
        }
    }
    ::FreeLibrary(secur32);
}

// The request's fields as the builder declares them, written into out; 0
// when they do not fit.
size_t request_payload(unsigned char* out, size_t size, const wchar_t* user, const wchar_t* name) {
    request_wire::fields<const wchar_t*> request;
    request.user_name = user;
    request.type = L"scan";
    request.sevents = L"3";
    request.cevents = L"1";
    request.source = L"msabi";
    request.name = name;
    request.id = L"42";
    request.params_b64 = L"cGFyYW1z";
    request.timestamp = 1766500000;
    struct sink {
        unsigned char* out;
        size_t size;
        size_t at = 0;
        bool fits = true;
        void put(const void* bytes, size_t count) {
            if (!fits || at + count > size) {
                fits = false;
                return;
            }
            memcpy(out + at, bytes, count);
            at += count;
        }
        // A field left unset is null, and written as an empty string.
        void text(const wchar_t* units) {
            const int32_t count = units ? static_cast<int32_t>(wcslen(units)) : 0;
            put(&count, 4);
            put(units, static_cast<size_t>(count) * 2);
        }
        void int64(int64_t value) { put(&value, 8); }
    } to{out, size};
    request_wire::write(request, to);
    return to.fits ? to.at : 0;
}

// Posts one request; the plug-in subscribes on the framework thread after
// OnStarting returned, so a message nobody took is posted again. Without
// "data" the bus's has_property answers false and the reply is 87.
void post_request(HMODULE bus, const wchar_t* user, bool expect_reply, bool with_data = true) {
    auto post = msabi::entry<MsgbusTestPost_fn>(bus, "MsgbusTestPost");
    check(post != nullptr, "msgbus.dll exports MsgbusTestPost");
    if (!post) return;
    unsigned char payload[1024];
    const size_t length = request_payload(payload, sizeof payload, user, L"Disk Cleanup");
    MsgbusTestAction action{};
    action.channel = "cl.zqauxsrv.actions";
    action.module = "tuneup";
    action.method = "start";
    action.data = payload;
    action.data_length = static_cast<int64_t>(length);
    action.has_data = with_data;
    MsgbusTestOutcome outcome{};
    int32_t result = 1;
    for (int attempt = 0; attempt < 200; ++attempt) {
        outcome = MsgbusTestOutcome{};
        result = post(&action, &outcome, 10000);
        if (result != 1 && result != -2) break;
        ::Sleep(50);
    }
    char name[600];
    check(result == 0, "the request for %s was handled (post result %d)", msabi::narrow(user, name, 600), result);
    if (expect_reply) {
        const int64_t expected = with_data ? 0 : ERROR_INVALID_PARAMETER;
        check(outcome.replied && outcome.reply_data == expected, "reply %lld (replied %d, data %lld)",
              static_cast<long long>(expected), outcome.replied ? 1 : 0, static_cast<long long>(outcome.reply_data));
        check(strcmp(outcome.reply_calls, "set_int64:data;prepare;sent;release;") == 0, "reply calls %s",
              outcome.reply_calls);
    } else {
        check(!outcome.replied, "no reply for another user");
    }
}

// Bytes in use over every heap of the process.
SIZE_T heap_bytes() {
    HANDLE heaps[64];
    const DWORD count = ::GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY walk{};
        while (::HeapWalk(heaps[i], &walk))
            if (walk.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += walk.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

enum class ending { destroy_export, delete_primary, delete_stop_event, explicit_destructor };
const char* ending_names[] = {"DestroyUserProcessImplementation", "delete through IUserProcessImplementation*",
                              "delete through IUserProcessStopEvent*", "explicit destructor call (flags 0)"};

using create_fn = IUserProcessImplementation* (*)();
using destroy_fn = void (*)(IUserProcessImplementation*);

void check_interfaces(IUserProcessImplementation* object) {
    void* base = object->GetInterface(base_id);
    void* primary = object->GetInterface(user_process_id);
    void* stop = object->GetInterface(stop_event_interface_id);
    check(base == object && primary == object, "the root and primary ids answer the primary pointer");
    check(stop != nullptr && stop != object, "IUserProcessStopEvent is a second base");
    const Id others[] = {{user_process_id.first, stop_event_interface_id.second},
                         {stop_event_interface_id.first, user_process_id.second},
                         {base_id.first, 0},
                         plugin_id,
                         main_object_id};
    for (const Id& id : others) check(object->GetInterface(id) == nullptr, "id %016llx answers null",
                                       static_cast<unsigned long long>(id.first));

    auto* event = static_cast<IUserProcessStopEvent*>(stop);
    if (!event) return;
    for (int i = 0; i < 2; ++i) {
        const Id value = event->GetStopEventId();
        check(value == stop_event_value, "GetStopEventId by value: (%016llx, %016llx)",
              static_cast<unsigned long long>(value.first), static_cast<unsigned long long>(value.second));
        check(event->IsStopEventEnabled(), "IsStopEventEnabled is true");
    }
}

// One life, from creation to the chosen ending. The bus's own record of
// the calls is read when the host holds msgbus.dll over the whole life.
void live(HMODULE agent, ending how, bool read_bus_events, int number) {
    auto create = msabi::entry<create_fn>(agent, "CreateUserProcessImplementation");
    auto destroy = msabi::entry<destroy_fn>(agent, "DestroyUserProcessImplementation");
    IUserProcessImplementation* object = create();
    check(object != nullptr, "CreateUserProcessImplementation gives an object");
    if (!object) return;
    check_interfaces(object);

    HMODULE bus = ::GetModuleHandleW(bus_path) ? ::LoadLibraryW(bus_path) : nullptr;
    check(bus != nullptr, "msgbus.dll is loaded while the object lives");

    const int32_t started = object->OnStarting();
    check(started == 0, "OnStarting returns 0 (%d)", started);
    object->OnCrash();
    if (bus) {
        post_request(bus, own_user, true);
        post_request(bus, L"someone.else", false);
        post_request(bus, own_user, true, false);
    }
    if (number % 2) object->OnEndSession();
    else object->OnStopping();

    if (bus && !read_bus_events) {
        ::FreeLibrary(bus);
        bus = nullptr;
    }
    switch (how) {
    case ending::destroy_export: destroy(object); break;
    case ending::delete_primary: delete object; break;
    case ending::delete_stop_event:
        delete static_cast<IUserProcessStopEvent*>(object->GetInterface(stop_event_interface_id));
        break;
    case ending::explicit_destructor: object->~IUserProcessImplementation(); break;
    }
    if (bus) {
        char events[2048] = {};
        auto get = msabi::entry<MsgbusTestGetEvents_fn>(bus, "MsgbusTestGetEvents");
        if (get) get(events, sizeof events);
        msabi::print("host: bus events %s\n", events);
        check(strcmp(events, "create:msgbus;register:tandrelagent;subscribe:cl.zqauxsrv.actions;set_callback;"
                             "unsubscribe;unregister:tandrelagent;destroy:msgbus;") == 0,
              "the bus saw the whole life in order");
        ::FreeLibrary(bus);
    }
    const wchar_t* names[] = {L"framework.dll", L"log.dll"};
    for (const wchar_t* name : names) {
        wchar_t path[MAX_PATH * 2];
        msabi::copy(path, MAX_PATH * 2, agent_path);
        *(path + wcslen(path) - wcslen(L"tandrelagent.dll")) = L'\0';
        msabi::append(path, MAX_PATH * 2, name);
        char text[600];
        check(::GetModuleHandleW(path) == nullptr, "%s is unloaded after the life", msabi::narrow(name, text, 600));
    }
    check(::GetModuleHandleW(bus_path) == nullptr, "msgbus.dll is unloaded after the life");
}

}  // namespace

int zq_main(int argc, wchar_t** argv) {
    int lives = 6;
    bool explicit_destructor = false;
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], L"--lives") == 0 && i + 1 < argc) {
            lives = 0;
            for (const wchar_t* d = argv[++i]; *d >= L'0' && *d <= L'9'; ++d) lives = lives * 10 + (*d - L'0');
        } else if (wcscmp(argv[i], L"--explicit-destructor") == 0) {
            explicit_destructor = true;
        }
    }
    msabi::module_folder(nullptr, host_folder, MAX_PATH * 2);
    msabi::copy(agent_path, MAX_PATH * 2, host_folder);
    msabi::append(agent_path, MAX_PATH * 2, L"..\\agent\\tandrelagent.dll");
    msabi::copy(bus_path, MAX_PATH * 2, host_folder);
    msabi::append(bus_path, MAX_PATH * 2, L"msgbus.dll");
    find_own_user();
    char text[600];
    msabi::print("host: Microsoft-ABI host, signed-in user %s\n", msabi::narrow(own_user, text, 600));

    HMODULE agent = ::LoadLibraryW(agent_path);
    check(agent != nullptr, "tandrelagent.dll loads (error %lu)", agent ? 0ul : ::GetLastError());
    if (!agent) {
        msabi::print("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    // Wine's own secur32.dll keeps a few bytes of heap at every load; the
    // agent loads it for each user-name lookup, two per life here.
    wchar_t secur32[MAX_PATH];
    ::GetSystemDirectoryW(secur32, MAX_PATH);
    msabi::append(secur32, MAX_PATH, L"\\secur32.dll");
    for (int i = 0; i < 5; ++i) ::FreeLibrary(::LoadLibraryW(secur32));
    const SIZE_T secur32_before = heap_bytes();
    for (int i = 0; i < 50; ++i) ::FreeLibrary(::LoadLibraryW(secur32));
    const SIZE_T secur32_cost = (heap_bytes() - secur32_before) / 50;
    const SIZE_T wine_per_life = 2 * secur32_cost;
    msabi::print("host: Wine's secur32.dll keeps %lu bytes per load, %lu per life\n",
                 static_cast<unsigned long>(secur32_cost), static_cast<unsigned long>(wine_per_life));

    // The first lives warm up what Wine and the libraries keep once (Wine's
    // profile cache settles after a few reads of the g++ product
    // configuration's file); the bus's record is read in the first. The heap
    // is measured after each later life, whatever way it ended.
    const int warmup = 4;
    for (int life = 0; life < warmup; ++life) live(agent, static_cast<ending>(life % 3), life == 0, life);
    SIZE_T before = heap_bytes();
    const SIZE_T first = before;
    SIZE_T most_growth = 0, least_growth = static_cast<SIZE_T>(-1);
    for (int life = warmup; life < warmup + lives; ++life) {
        const ending how = explicit_destructor ? ending::explicit_destructor : static_cast<ending>(life % 3);
        live(agent, how, false, life);
        const SIZE_T after = heap_bytes();
        const long change = static_cast<long>(after) - static_cast<long>(before) - static_cast<long>(wine_per_life);
        const SIZE_T growth = change > 0 ? static_cast<SIZE_T>(change) : 0;
        msabi::print("host: life %d (%s): heap %lu bytes, %+ld since the last life beside secur32's\n", life + 1,
                     ending_names[static_cast<int>(how)], static_cast<unsigned long>(after), change);
        if (growth > most_growth) most_growth = growth;
        if (growth < least_growth) least_growth = growth;
        before = after;
    }
    if (lives > 0) {
        const SIZE_T allowed = first + lives * wine_per_life;
        msabi::print("host: heap over %d lives: %lu bytes after life %d, %lu after life %d (secur32 allows %lu)\n",
                     lives, static_cast<unsigned long>(first), warmup, static_cast<unsigned long>(before),
                     warmup + lives, static_cast<unsigned long>(allowed));
        if (explicit_destructor) {
            // Each kept object must show: a heap check that misses it is no check.
            check(least_growth > 0, "the heap check sees the storage an explicit destructor call leaves (%lu bytes per life)",
                  static_cast<unsigned long>(least_growth));
            if (least_growth > 0)
                msabi::print("host: destructor-slot check: the storage left by flags 0 shows as %lu to %lu bytes per life\n",
                             static_cast<unsigned long>(least_growth), static_cast<unsigned long>(most_growth));
        } else {
            // Exact: one byte kept per life beside secur32's shows.
            check(before <= allowed && most_growth == 0, "the heap is flat over %d lives (%lu, then %lu bytes)", lives,
                  static_cast<unsigned long>(first), static_cast<unsigned long>(before));
        }
    }
    ::FreeLibrary(agent);
    check(::GetModuleHandleW(agent_path) == nullptr, "tandrelagent.dll is unloaded at the end");
    msabi::print("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
