// The smallest host of tandrelagent.dll: loads it through its exports,
// starts the agent, sends it one optimizer request, stops and destroys it,
// and frees the DLL, with every status checked. Built against the shipped
// include/ folder alone; the same source is right for MSVC, clang in
// Microsoft mode and MinGW g++, because the tables come from those headers.
//
//   sample_host.exe [agent folder]
//
// The agent folder holds tandrelagent.dll, framework.dll and the rest of the
// agent's installation (default: this program's folder). msgbus.dll must lie
// in this program's folder: the agent loads it from the host's folder.
//
// The request is sent here through a test entry of the project's stand-in
// bus (MsgbusTestPost, declared below): in a suite, the sender is the
// auxiliary service, on its own bus connection. The rules the sender follows
// are the same: build the user name as the agent does, and post again while
// the bus reports that nobody subscribed yet.
//
// The program uses only the C library and Windows, so that it builds with
// a compiler's C++ library or without one. Exit status 0: every step went
// as expected.

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "agent/interface_ids.h"
#include "userhost/host_interfaces.h"

namespace {

int failures = 0;

void fail(const char* what, long long value) {
    ++failures;
    printf("sample: FAILED: %s (%lld)\n", what, value);
    fflush(stdout);
}

void say(const char* what) {
    printf("sample: %s\n", what);
    fflush(stdout);
}

template <class Fn>
Fn entry(HMODULE library, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// The name the agent compares a request's user_name with, exactly (UTF-16
// units, case-sensitive): GetUserNameExW in the SAM-compatible form
// ("DOMAIN\account"), rewritten as the account alone when the domain is
// this computer's name (A to Z compared without case), else as
// "account.DOMAIN". A name that differs in any unit gets no reply at all.
// false when Windows gives no name, or a part longer than the agent accepts
// (domain over 15 units, account over 256), for which the agent answers 500.
bool agent_user_name(wchar_t* name, size_t size) {
    wchar_t path[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length + 14 > MAX_PATH) return false;
    wcscat(path, L"\\secur32.dll");
    HMODULE secur32 = ::LoadLibraryW(path);
    if (!secur32) return false;
    using get_user_name_fn = BOOLEAN(WINAPI*)(int format, wchar_t* name, ULONG* size);
    auto get_user_name = entry<get_user_name_fn>(secur32, "GetUserNameExW");
    wchar_t account[274] = {};
    ULONG units = 274;
    const bool have = get_user_name && get_user_name(2 /* NameSamCompatible */, account, &units);
    ::FreeLibrary(secur32);
    if (!have) return false;
    account[273] = L'\0';

    // Leading backslashes are skipped; the first part is the domain, all
    // after the next backslash the account; without one, both are the same.
    const wchar_t* domain = account;
    while (*domain == L'\\') ++domain;
    const wchar_t* slash = wcschr(domain, L'\\');
    const size_t domain_units = slash ? static_cast<size_t>(slash - domain) : wcslen(domain);
    const wchar_t* user = slash && slash[1] ? slash + 1 : domain;
    const size_t user_units = slash && slash[1] ? wcslen(user) : domain_units;
    if (domain_units == 0 || domain_units > 15 || user_units > 256) return false;

    wchar_t computer[16] = {};
    DWORD computer_units = 16;
    if (!::GetComputerNameW(computer, &computer_units)) return false;
    bool same = computer_units == domain_units;
    for (size_t i = 0; same && i < domain_units; ++i) {
        wchar_t a = computer[i], b = domain[i];
        if (a >= L'A' && a <= L'Z') a = static_cast<wchar_t>(a - L'A' + L'a');
        if (b >= L'A' && b <= L'Z') b = static_cast<wchar_t>(b - L'A' + L'a');
        same = a == b;
    }
    const size_t total = user_units + (same ? 0 : 1 + domain_units);
    if (total + 1 > size) return false;
    wmemcpy(name, user, user_units);
    if (!same) {
        name[user_units] = L'.';
        wmemcpy(name + user_units + 1, domain, domain_units);
    }
    name[total] = L'\0';
    return true;
}

// The request's "data": eight counted UTF-16 strings (a signed 32-bit count,
// then the units) and a signed 64-bit timestamp, all little-endian.
size_t put_text(unsigned char* out, size_t at, const wchar_t* text) {
    const int32_t count = static_cast<int32_t>(wcslen(text));
    memcpy(out + at, &count, 4);
    memcpy(out + at + 4, text, static_cast<size_t>(count) * 2);
    return at + 4 + static_cast<size_t>(count) * 2;
}

// The stand-in bus's test entry (the project's test equipment, not part of
// a suite): posts one action message on a channel and waits until every
// subscriber's callback for it returned. 0 handled; 1 no subscriber on the
// channel, nothing delivered; -1 time-out; -2 no such channel.
struct StandinAction {
    const char* channel;
    const char* module;
    const char* method;
    const void* data;
    int64_t data_length;
    bool has_data;
    bool override_length;
    int64_t reported_length;
};
struct StandinOutcome {
    int32_t delivered;
    bool replied;
    int64_t reply_data;
    bool reply_has_data;
    char reply_calls[256];
    int32_t reply_status;
};
using StandinPost_fn = int32_t (*)(const StandinAction* action, StandinOutcome* outcome, uint32_t timeout_ms);

// Sends one request for this user and checks that it was answered 0.
void send_request(const wchar_t* host_folder) {
    wchar_t bus_path[MAX_PATH * 2];
    if (wcslen(host_folder) + 11 >= MAX_PATH * 2) return fail("host folder too long", 0);
    wcscpy(bus_path, host_folder);
    wcscat(bus_path, L"msgbus.dll");
    HMODULE bus = ::GetModuleHandleW(bus_path);
    auto post = bus ? entry<StandinPost_fn>(bus, "MsgbusTestPost") : nullptr;
    if (!post) return fail("no stand-in msgbus.dll with MsgbusTestPost in the host's folder", 0);

    wchar_t user[300];
    if (!agent_user_name(user, 300)) return fail("this user's name, as the agent builds it", 0);
    const wchar_t* values[8] = {user, L"1", L"startup", L"idle", L"scheduler", L"Disk Cleanup", L"42", L""};
    static unsigned char data[4096];
    size_t size = 0;
    for (const wchar_t* value : values) size = put_text(data, size, value);
    const int64_t timestamp = 1766400000;
    memcpy(data + size, &timestamp, 8);
    size += 8;

    StandinAction action = {"cl.zqauxsrv.actions", "tuneup", "start", data, static_cast<int64_t>(size), true, false, 0};
    StandinOutcome outcome;
    // The agent subscribes on its framework thread after OnStarting has
    // returned; until then the bus reports no subscriber. Post again, for
    // a bounded time (here 10 s in steps of 50 ms).
    int32_t result = 1;
    int attempts = 0;
    for (; attempts < 200; ++attempts) {
        memset(&outcome, 0, sizeof outcome);
        result = post(&action, &outcome, 10000);
        if (result != 1) break;
        if (attempts == 0) say("post: no subscriber yet, posting again");
        ::Sleep(50);
    }
    printf("sample: post: result %d after %d attempt(s)\n", static_cast<int>(result), attempts + 1);
    if (result != 0) return fail("the request was not delivered", result);
    if (!outcome.replied) return fail("no reply (is the request's user this user?)", 0);
    printf("sample: reply: status %lld\n", static_cast<long long>(outcome.reply_data));
    if (outcome.reply_data != 0) fail("the agent did not start the wizard", outcome.reply_data);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t host_folder[MAX_PATH * 2];
    const DWORD n = ::GetModuleFileNameW(nullptr, host_folder, MAX_PATH * 2);
    if (n == 0 || n >= MAX_PATH * 2) return 1;
    *(wcsrchr(host_folder, L'\\') + 1) = L'\0';

    wchar_t agent_path[MAX_PATH * 2];
    wcscpy(agent_path, argc > 1 ? argv[1] : host_folder);
    if (agent_path[wcslen(agent_path) - 1] != L'\\') wcscat(agent_path, L"\\");
    if (wcslen(agent_path) + 17 >= MAX_PATH * 2) return 1;
    wcscat(agent_path, L"tandrelagent.dll");

    HMODULE agent = ::LoadLibraryW(agent_path);
    if (!agent) {
        fail("LoadLibraryW(tandrelagent.dll)", static_cast<long long>(::GetLastError()));
        return 1;
    }
    auto create = entry<CreateUserProcessImplementation_fn>(agent, "CreateUserProcessImplementation");
    auto destroy = entry<DestroyUserProcessImplementation_fn>(agent, "DestroyUserProcessImplementation");
    if (!create || !destroy) {
        fail("the user-process exports", 0);
        ::FreeLibrary(agent);
        return 1;
    }

    // Null when memory ran out or a part of the object could not be built.
    IUserProcessImplementation* object = create();
    if (!object) {
        fail("CreateUserProcessImplementation", 0);
        ::FreeLibrary(agent);
        return 1;
    }
    say("created");

    // The second table: a struct result and a bool, the members whose form
    // differs most between compilers.
    auto* stop_event = static_cast<IUserProcessStopEvent*>(object->GetInterface(ids::IUserProcessStopEvent));
    if (stop_event) {
        InterfaceId id{};
        stop_event->GetStopEventId(&id);
        if (id != ids::StopEventId || !stop_event->IsStopEventEnabled()) fail("the stop event's answers", 0);
    } else {
        fail("GetInterface(IUserProcessStopEvent)", 0);
    }

    // 0: the framework thread runs. Whether the agent subscribed is known
    // only to the bus (and the log): the subscription is made afterwards,
    // on that thread. Any other status: nothing runs (see the reference).
    const int32_t started = object->OnStarting();
    printf("sample: OnStarting: %d\n", static_cast<int>(started));
    if (started != 0)
        fail("OnStarting", started);
    else
        send_request(host_folder);

    // Stopped whatever OnStarting answered; returns when the framework is
    // unloaded. Then the object goes back to the library that made it.
    object->OnStopping();
    say("stopped");
    destroy(object);
    say("destroyed");
    // Nothing of the agent runs after DestroyUserProcessImplementation.
    ::FreeLibrary(agent);
    if (::GetModuleHandleW(agent_path)) fail("tandrelagent.dll still loaded", 0);

    say(failures == 0 ? "result: ok" : "result: FAILED");
    return failures == 0 ? 0 : 1;
}
