/*
 * Drives a loaded agent DLL through its two exports and two raw table slots, builds the requests
 * posted to it and judges the outcomes. Log events arrive by name through an exported function and
 * are tallied in atomics, which log_events_now copies out so that a caller can compare two
 * snapshots. A request runs from request_for through make_action into the bus's post entry, and
 * the outcome filled there goes to check_outcome.
 */
#include "host_rig.h"

#include <atomic>
#include <cstring>

#include "rig.h"
#include "support/raw_table.h"

namespace {

std::atomic<long> attach{0}, detach{0}, init{0}, deinit{0}, uninit{0}, remove_module{0};

}  // namespace

// Called by the stand-in log.dll with each binding call and its loading.
extern "C" __declspec(dllexport) void LogTestEventSink(const char* event) {
    if (!event) return;
    // Five names must match whole; a remove event matches by its first seven characters, so
    // whatever follows the colon is ignored. Unknown names count nowhere.
    if (!std::strcmp(event, "attach")) ++attach;
    else if (!std::strcmp(event, "detach")) ++detach;
    else if (!std::strcmp(event, "init")) ++init;
    else if (!std::strcmp(event, "deinit")) ++deinit;
    else if (!std::strcmp(event, "uninit")) ++uninit;
    else if (!std::strncmp(event, "remove:", 7)) ++remove_module;
}

namespace host {

// Each counter is read on its own, so a snapshot taken while events still arrive can mix older and
// newer counts.
log_events log_events_now() {
    log_events e;
    e.attach = attach;
    e.detach = detach;
    e.init = init;
    e.deinit = deinit;
    e.uninit = uninit;
    e.remove = remove_module;
    return e;
}

// The file name is appended directly, so folder must end in a backslash.
agent_library::agent_library(const std::wstring& folder)
    : module_(::LoadLibraryW((folder + L"tandrelagent.dll").c_str())) {
    create_ = rig::entry<void* (*)()>(module_, "CreateUserProcessImplementation");
    destroy_ = rig::entry<void (*)(void*)>(module_, "DestroyUserProcessImplementation");
}

agent_library::~agent_library() {
    if (module_) ::FreeLibrary(module_);
}

// Neither pointer is tested here: loaded() must have returned true first.
void* agent_library::create() const { return create_(); }
void agent_library::destroy(void* object) const { destroy_(object); }

std::int32_t agent_library::on_starting(void* object) { return raw::call<std::int32_t>(object, 2); }
void agent_library::on_stopping(void* object) { raw::call<void>(object, 3); }

std::vector<unsigned char> request_for(const std::wstring& user) {
    fuzz::decoded_request r;
    r.user_name = user;
    r.type = L"1";
    r.source = L"robustness";
    r.params_b64 = L"cGFyYW1z";
    r.timestamp = 1700000000;
    return fuzz::encode(r);
}

MsgbusTestAction make_action(request_kind kind, const std::vector<unsigned char>& own_request,
                             const std::vector<unsigned char>& other_request) {
    MsgbusTestAction a{};
    a.channel = "cl.zqauxsrv.actions";
    a.module = "tuneup";
    a.method = "start";
    const std::vector<unsigned char>& bytes = kind == request_kind::other_user ? other_request : own_request;
    // The action borrows the vector's bytes, so the vector passed in must outlive every post of
    // it.
    a.data = bytes.data();
    a.data_length = static_cast<std::int64_t>(bytes.size());
    // For no_data the pointer and length still describe own_request; this flag alone marks the
    // data as absent.
    a.has_data = kind != request_kind::no_data;
    return a;
}

std::string check_outcome(request_kind kind, const MsgbusTestOutcome& o) {
    // An undelivered request passes, so a caller that needs delivery must test delivered itself,
    // as the soak cycle does.
    if (o.delivered == 0) return {};
    if (o.delivered != 1) return "delivered " + std::to_string(o.delivered) + " times";
    if (kind == request_kind::other_user) return o.replied ? "a reply for another user" : "";
    if (!o.replied) return "no reply";
    const std::int64_t expected = kind == request_kind::no_data ? ERROR_INVALID_PARAMETER : 0;
    if (!o.reply_has_data || o.reply_data != expected)
        return "reply " + std::to_string(o.reply_data) + ", expected " + std::to_string(expected);
    // The whole string is compared, so a missing, repeated or reordered reply call fails.
    if (std::string(o.reply_calls) != "set_int64:data;prepare;sent;release;") return std::string("reply calls ") + o.reply_calls;
    if (o.reply_status != 0) return "reply() answered " + std::to_string(o.reply_status);
    return {};
}

bool wait_for_subscriber(MsgbusTestPost_fn post, const std::vector<unsigned char>& own_request, DWORD timeout_ms) {
    // The deadline is tested only before a post, so one that blocks can overrun it.
    const ULONGLONG until = ::GetTickCount64() + timeout_ms;
    const std::vector<unsigned char> none;
    const MsgbusTestAction a = make_action(request_kind::no_data, own_request, none);
    while (::GetTickCount64() < until) {
        MsgbusTestOutcome o{};
        if (post(&a, &o, 10000) == 0 && o.delivered == 1) return true;
        ::Sleep(2);
    }
    return false;
}

}  // namespace host
