// A stand-in for the suite's message bus library: an in-process bus with the
// library's three exports and tables, and a test API of its own
// (msgbus_test_api.h) through which a test or the demo sees registrations,
// posts action messages, waits for their handling and makes steps refuse.
//
// Messages are delivered on threads of this library (a small pool). Every
// wait is bounded. Nothing is thrown out of an export or a table operation.
//
// Environment: when ZQ_MSGBUS_TRACE exists, every event is also appended to
// it, and unloading the library appends "unload;": the variable outlives
// the library, so a test can see the order of the last calls without
// holding the library itself.
//
// ZQ_MSGBUS_BREAK names one broken contract, read at each call: the
// refusals of MsgbusTestRefuse by name (registration, imsgbus, channel,
// subscriber, message, bus_object), and create_fail (ZqCreateObject
// refuses), create_null (it answers 0 without an object), no_get_interface
// (ZqGetInterface answers null), no_core (the bus has no core),
// null_message (callbacks get a null message), data_without_bytes ("data"
// has its positive length and no bytes).

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "msgbus_tables.h"
#include "msgbus_test_api.h"

#define BUS_EXPORT extern "C" __declspec(dllexport)

// The address of this linker-made symbol is the module's own base, so it serves both as the
// HMODULE that a worker frees on exit and as the address by which ensure_threads finds the
// library.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using namespace standin_bus;

// Both waits give up after this bound and the caller carries on, so a callback that never returns
// delays unsubscribe or the last destroy but does not hang it.
constexpr DWORD unsubscribe_wait_ms = 30000;
constexpr DWORD stop_wait_ms = 30000;
constexpr std::int32_t max_threads = 64;
constexpr int max_enumeration = 4096;  // a cursor that never ends is cut off here
// Property type codes. A lookup must match the name and the code, so asking for a text property as
// bytes finds nothing.
constexpr std::int32_t type_int64 = 8;
constexpr std::int32_t type_text = 2;
constexpr std::int32_t type_bytes = 4;

// Cuts the text to N - 1 characters and always terminates it; null is copied as empty text. With a
// target of 128, a source of 200 characters leaves 127 and the terminator.
template <std::size_t N>
void copy_text(char (&target)[N], const char* source) {
    if (!source) source = "";
    std::size_t n = std::strlen(source);
    if (n > N - 1) n = N - 1;
    std::memcpy(target, source, n);
    target[n] = '\0';
}

template <std::size_t N>
void copy_text(wchar_t (&target)[N], const wchar_t* source) {
    if (!source) source = L"";
    std::size_t n = std::wcslen(source);
    if (n > N - 1) n = N - 1;
    std::wmemcpy(target, source, n);
    target[n] = L'\0';
}

// Appends by reading the whole variable and writing it back, so two calls at once could lose an
// event. Calls through record are serialised by the state lock.
void trace(const char* text) {
    char current[32768];
    // The API returns 0 both for an empty variable and for a missing one. Clearing the error first
    // keeps an old ERROR_ENVVAR_NOT_FOUND from making an existing empty variable look missing.
    SetLastError(0);
    DWORD n = ::GetEnvironmentVariableA("ZQ_MSGBUS_TRACE", current, sizeof current);
    if (n == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return;
    // A value that no longer fits the buffer is left as it is and the new event is not added.
    if (n >= sizeof current) return;
    std::string value(current, n);
    value += text;
    ::SetEnvironmentVariableA("ZQ_MSGBUS_TRACE", value.c_str());
}

class channel_object;
class subscriber_object;
struct delivery;

// --- state -------------------------------------------------------------------

struct registration_entry {
    std::string client_name;
    // Names whose served_by this registration raised. A name listed twice was counted twice and is
    // taken back twice.
    std::vector<std::string> served;
};

// All mutable data shared by the exports, the table objects and the workers; lock guards it. There
// is one instance, made when the library loads and deleted when it is unloaded before process
// exit.
struct bus_state {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;  // any change: jobs, completions, callbacks ending

    std::string events;
    // Indexed by refusal code. Index 0 is not used, because is_refused and MsgbusTestRefuse accept
    // 1 to 7.
    bool refused[8] = {};
    // Latest configuration by client name. It is written even for a refused registration and stays
    // after unregistering, until a reset.
    std::map<std::string, MsgbusTestRegistration> seen;
    std::string last_seen;
    // Held by pointer because the entry's address is handed to the client as its registration, and
    // must not move when the vector grows.
    std::vector<std::unique_ptr<registration_entry>> registered;
    // Channel objects live as long as the library: clients hold their pointers.
    std::map<std::string, std::unique_ptr<channel_object>> channels;
    std::unordered_set<void*> live_messages;  // made by create_message, not yet released

    std::deque<std::shared_ptr<delivery>> queue;
    // Keeps asynchronous deliveries, and so their outcomes, after the worker is finished with
    // them. Entries leave only by a reset.
    std::unordered_map<std::int64_t, std::shared_ptr<delivery>> tickets;
    std::int64_t next_ticket = 1;
    // Compared with target_threads before a job is taken, which limits parallel deliveries even
    // when more threads exist.
    std::int32_t busy = 0;  // deliveries in progress
    std::int32_t running_callbacks = 0;

    std::int32_t target_threads = 1;
    std::vector<HANDLE> threads;
    // Thread ids of the pool, kept so that stop_threads can tell when it is called from one of its
    // own workers.
    std::vector<DWORD> thread_ids;
    bool stopping = false;
    bool unsubscribe_waits = true;
    // Successful creates not yet matched by a destroy; the step from 1 to 0 ends the pool.
    std::int32_t root_references = 0;

    bus_state() {
        ::InitializeCriticalSection(&lock);
        ::InitializeConditionVariable(&changed);
    }
    ~bus_state() { ::DeleteCriticalSection(&lock); }
};

bus_state* state = nullptr;

// Holds the state lock for a scope. Code that goes on to sleep on the condition variable must hold
// it exactly once, since the sleep gives up a single entry and a nested one would keep the other
// threads out.
class locked {
public:
    locked() { ::EnterCriticalSection(&state->lock); }
    ~locked() { ::LeaveCriticalSection(&state->lock); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;
};

void wake_all() { ::WakeAllConditionVariable(&state->changed); }

// Waits on the state's condition until ready() or the deadline; the lock is held.
template <class Ready>
bool wait_until(DWORD timeout_ms, Ready ready) {
    // The deadline is fixed once, so wake-ups for unrelated changes do not lengthen the wait.
    const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
    while (!ready()) {
        const ULONGLONG now = ::GetTickCount64();
        // Tested only after ready() has failed, so a timeout of 0 still succeeds when the
        // condition already holds.
        if (now >= deadline) return false;
        ::SleepConditionVariableCS(&state->changed, &state->lock, static_cast<DWORD>(deadline - now));
    }
    return true;
}

// Needs the lock, since it changes events. It can throw when memory runs out, so callers run it
// inside their own try block.
void record(const std::string& event) {
    state->events += event;
    trace(event.c_str());
}

// Compares the whole value, so one contract can be broken at a time. A value of 64 characters or
// more does not fit and counts as unset.
bool broken(const char* contract) {
    char value[64];
    const DWORD n = ::GetEnvironmentVariableA("ZQ_MSGBUS_BREAK", value, sizeof value);
    return n > 0 && n < sizeof value && std::strcmp(value, contract) == 0;
}

// A step refuses when either the test API's flag or the environment says so. The flag is shared
// state, so the caller holds the lock.
bool is_refused(std::int32_t refusal) {
    static const char* const names[8] = {"", "registration", "imsgbus", "channel", "subscriber", "message", "bus_object", ""};
    if (refusal <= 0 || refusal >= 8) return false;
    return state->refused[refusal] || broken(names[refusal]);
}

// --- messages ----------------------------------------------------------------

struct property {
    std::string name;
    std::int32_t type = 0;
    std::string text;
    std::vector<unsigned char> bytes;
    std::int64_t value = 0;
};

// One posted action and what came of it. The queue, the ticket table, a waiting poster, the worker
// and an answer sent to it can share it, so it lasts until the last of them lets go. The outcome
// fields change under the lock.
struct delivery {
    // Moved out by the worker once the callbacks have run, while the outcome fields stay readable.
    std::unique_ptr<class message_object> message;
    // A plain pointer is enough, because channels are not removed while the state exists.
    channel_object* target = nullptr;
    bool done = false;
    std::int32_t delivered = 0;
    bool replied = false;
    std::int64_t reply_data = 0;
    bool reply_has_data = false;
    std::string reply_calls;
    std::int32_t reply_status = 0;
};

// Slot order is the bus's message table.
class message_object final {
public:
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
    virtual void reserved5() {}
    virtual void reserved6() {}
    virtual void reserved7() {}
    virtual void reserved8() {}
    // Replaces a property of the same name whatever its type was, so an earlier text under that
    // name is no longer found. A null name is stored as an empty one.
    virtual void set_int64(const char* name, std::int64_t value) noexcept {  // 9
        try {
            locked guard;
            note(std::string("set_int64:") + (name ? name : "") + ";");
            property& p = slot_for(name);
            p.type = type_int64;
            p.value = value;
        } catch (...) {
        }
    }
    // The text belongs to the message. For a received message the pointer ends when the worker
    // frees the message after the last callback, so a client that needs it longer must copy it.
    virtual const char* get_string(const char* name) noexcept {  // 10
        const property* p = find(name, type_text);
        return p ? p->text.c_str() : nullptr;
    }
    virtual void reserved11() {}
    virtual void reserved12() {}
    virtual void reserved13() {}
    virtual const void* get_bytes(const char* name, std::int64_t* length) noexcept {  // 14
        const property* p = find(name, type_bytes);
        // The reported length can be made to differ from the bytes held: with 3 bytes and a
        // reported_length of 100 the caller is told 100. A missing property gives length 0.
        if (length) *length = p ? (override_length ? reported_length : static_cast<std::int64_t>(p->bytes.size())) : 0;
        if (!p) return nullptr;
        if (broken("data_without_bytes")) {
            // The length must be positive here, or the null pointer would look like ordinary empty
            // data.
            if (length && *length <= 0) *length = 16;
            return nullptr;
        }
        // A vector without elements may give a null data pointer. Pointing at this byte instead
        // lets the caller tell a present but empty property from a missing one.
        static const unsigned char nothing = 0;
        return p->bytes.empty() ? &nothing : p->bytes.data();
    }
    virtual void reserved15() {}
    virtual bool has_property(const char* name, std::int32_t type) noexcept {  // 16
        return find(name, type) != nullptr;
    }
    virtual void reserved17() {}
    // Called on a received message with a made one as the answer. The answer must still be live
    // and not sent before. The outcome is copied into the delivery at once; a second reply with
    // another answer overwrites the first.
    virtual std::int32_t reply(message_object* answer) noexcept {  // 18
        try {
            locked guard;
            if (!owner || !answer || !state->live_messages.count(answer) || answer->sent_to) return ERROR_INVALID_PARAMETER;
            // The std::string argument picks the overload that may throw, so a lack of memory ends
            // in the error below and not in an answer that seems to carry no data. Only an int64
            // "data" counts.
            const property* data = answer->find(std::string("data"), type_int64);
            owner->replied = true;
            owner->reply_has_data = data != nullptr;
            owner->reply_data = data ? data->value : 0;
            owner->reply_calls = answer->calls + "sent;";
            owner->reply_status = 0;
            // The calls so far now belong to the delivery, and later ones go there directly
            // through sent_to. An answer that is prepared, given "data", sent and released leaves
            // "prepare;set_int64:data;sent;release;" in reply_calls.
            answer->calls.clear();
            answer->sent_to = owner_handle.lock();
            return 0;
        } catch (...) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    virtual void prepare_reply() noexcept {  // 19
        try {
            locked guard;
            note("prepare;");
        } catch (...) {
        }
    }
    virtual void reserved20() {}
    virtual void reserved21() {}
    virtual void release() noexcept {  // 22
        // A received message belongs to the bus; only made ones are freed.
        {
            locked guard;
            // Being in live_messages is what entitles this call to delete the object; erase tests
            // and removes in one step under the lock.
            if (owner || !state->live_messages.erase(this)) return;
            try {
                note("release;");
            } catch (...) {
            }
        }
        // Runs after the guard is gone, because the destructor can drop the last reference to a
        // delivery and free that too. No member may be touched after it.
        delete this;
    }

    // Not in the table.
    void add_text(const char* name, const char* text) {
        property& p = slot_for(name);
        p.type = type_text;
        p.text = text;
    }
    // On a new message, null data or a length of 0 or less gives a property that exists but holds
    // no bytes.
    void add_bytes(const char* name, const void* data, std::int64_t length) {
        property& p = slot_for(name);
        p.type = type_bytes;
        if (data && length > 0)
            p.bytes.assign(static_cast<const unsigned char*>(data),
                           static_cast<const unsigned char*>(data) + static_cast<std::size_t>(length));
    }

    delivery* owner = nullptr;             // set on a received message
    // Weak because the delivery owns this message; a shared pointer back to it would keep both
    // alive for ever.
    std::weak_ptr<delivery> owner_handle;  // the same, for a reply to keep
    bool override_length = false;
    std::int64_t reported_length = 0;

private:
    // Calls on a made message: kept here until it is sent, then on the
    // delivery it answered.
    void note(const std::string& call) {
        if (sent_to)
            sent_to->reply_calls += call;
        else
            calls += call;
    }
    // Finds or adds the property, so a name occurs once per message. The reference points into the
    // vector and holds only until another property is added.
    property& slot_for(const char* name) {
        const std::string key = name ? name : "";
        for (property& p : properties)
            if (p.name == key) return p;
        properties.emplace_back();
        properties.back().name = key;
        return properties.back();
    }
    const property* find(const std::string& name, std::int32_t type) const {
        for (const property& p : properties)
            if (p.name == name && p.type == type) return &p;
        return nullptr;
    }
    // For the table methods, which must not throw: building the string can fail, and that reads as
    // not found, as does a null name.
    const property* find(const char* name, std::int32_t type) const noexcept {
        if (!name) return nullptr;
        try {
            return find(std::string(name), type);
        } catch (...) {
            return nullptr;
        }
    }

    std::vector<property> properties;
    std::string calls;
    // Set once, when the message is sent as an answer. It keeps the delivery alive so that the
    // later release can still be noted there.
    std::shared_ptr<delivery> sent_to;
};

// --- channels and subscribers ---------------------------------------------------

class subscriber_object final {
public:
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual channel_object* owner_channel() noexcept { return channel; }  // 3
    // Function and context change under one lock hold, so a delivery picks up a matching pair. A
    // null function stops deliveries to this subscriber without detaching it. The answer is 0 in
    // every case.
    virtual std::int32_t set_callback(callback_fn fn, void* context, std::int32_t) noexcept {  // 4
        try {
            locked guard;
            record("set_callback;");
            callback = fn;
            callback_context = context;
        } catch (...) {
        }
        return 0;
    }

    channel_object* channel = nullptr;
    callback_fn callback = nullptr;
    void* callback_context = nullptr;
    // Needed beside the subscriber list, because a delivery works from a copy of that list and may
    // still hold a subscriber that has since been removed.
    bool attached = true;
    std::vector<DWORD> running;  // threads inside its callback now
};

class channel_object final {
public:
    explicit channel_object(std::string channel_name) : name(std::move(channel_name)) {}
    virtual void reserved0() {}
    virtual void reserved1() {}
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual void reserved4() {}
    // The channel owns the subscriber and the client gets a plain pointer, to be used until
    // unsubscribe. Nothing reaches the subscriber before set_callback gives it a function.
    virtual subscriber_object* subscribe() noexcept {  // 5
        try {
            locked guard;
            record("subscribe:" + name + ";");
            if (is_refused(msgbus_refuse_subscriber)) return nullptr;
            auto made = std::make_shared<subscriber_object>();
            made->channel = this;
            subscribers.push_back(made);
            return made.get();
        } catch (...) {
            return nullptr;
        }
    }
    virtual void unsubscribe(subscriber_object* subscriber) noexcept {  // 6
        try {
            locked guard;
            record("unsubscribe;");
            auto found = std::find_if(subscribers.begin(), subscribers.end(),
                                      [&](const std::shared_ptr<subscriber_object>& s) { return s.get() == subscriber; });
            if (found == subscribers.end()) return;
            // Erasing drops the list's reference, so this one keeps the object alive while its
            // running list is watched below.
            std::shared_ptr<subscriber_object> ending = *found;
            subscribers.erase(found);
            // Set before the wait: from here no delivery can start a callback on this subscriber,
            // so running can only shrink.
            ending->attached = false;
            if (!state->unsubscribe_waits) return;
            // A callback that unsubscribes itself is not waited for.
            const DWORD self = ::GetCurrentThreadId();
            // The lock is free during the sleep, so callbacks can finish and leave the list. If
            // threads A and the caller are inside, the wait lasts until A has left; if only the
            // caller is, it returns at once. After the bound it returns regardless.
            wait_until(unsubscribe_wait_ms, [&] {
                return std::all_of(ending->running.begin(), ending->running.end(), [&](DWORD t) { return t == self; });
            });
        } catch (...) {
        }
    }

    // Reads the subscriber list, so the caller holds the lock.
    bool has_callbacks() const {
        return std::any_of(subscribers.begin(), subscribers.end(),
                           [](const std::shared_ptr<subscriber_object>& s) { return s->callback != nullptr; });
    }

    std::string name;
    // A count, not a flag: when two registrations serve the channel it is 2, and find_channel
    // keeps finding it until both are gone.
    std::int32_t served_by = 0;  // registrations serving it now
    std::vector<std::shared_ptr<subscriber_object>> subscribers;
};

// Creates the channel on first use and returns the same object afterwards. The caller holds the
// lock.
channel_object& channel_named(const std::string& name) {
    auto& slot = state->channels[name];
    if (!slot) slot = std::make_unique<channel_object>(name);
    return *slot;
}

// --- the bus objects -------------------------------------------------------------

class core_object final {
public:
    virtual void reserved0() {}
    virtual message_object* create_message(std::int32_t) noexcept {  // 1
        try {
            {
                locked guard;
                if (is_refused(msgbus_refuse_message)) return nullptr;
            }
            // Allocated outside the lock and then listed as live. Without that entry release would
            // not free the message and reply would not accept it as an answer.
            auto* made = new message_object();
            locked guard;
            state->live_messages.insert(made);
            return made;
        } catch (...) {
            return nullptr;
        }
    }
    virtual void reserved2() {}
    virtual void reserved3() {}
    virtual channel_object* find_channel(const char* name) noexcept {  // 4
        try {
            locked guard;
            if (!name || is_refused(msgbus_refuse_channel)) return nullptr;
            auto found = state->channels.find(name);
            // A channel object outlasts its registrations, so its existence is not enough: clients
            // find it only while some registration serves it.
            return found != state->channels.end() && found->second->served_by > 0 ? found->second.get() : nullptr;
        } catch (...) {
            return nullptr;
        }
    }
};

core_object core;

class bus_object final : public IBase {
public:
    void* GetInterface(Id id) noexcept override { return id == bus_id || id == root_id ? this : nullptr; }
    virtual core_object* core_interface() noexcept { return broken("no_core") ? nullptr : &core; }  // 1
};

bus_object bus;

// Calls back into the client's configuration many times, so register_client runs it with the lock
// free. Texts are copied into fixed arrays and the result holds no client pointers.
MsgbusTestRegistration read_configuration(const char* client_name, IConfig* config) {
    MsgbusTestRegistration r{};
    copy_text(r.client_name, client_name);

    void* as_root = config->GetInterface(root_id);
    // Consistent means that the root id and each configuration id give the very pointer passed in,
    // and that the configuration does not claim to be an imsgbus.
    bool consistent = as_root == config;
    for (const Id& id : config_ids) consistent = consistent && config->GetInterface(id) == as_root;
    r.interfaces_consistent = consistent && config->GetInterface(imsgbus_id) == nullptr;

    auto* reader = static_cast<IConfig*>(config->GetInterface(config_ids[2]));
    if (!reader) reader = config;

    r.first_flag = reader->get_first_flag();
    // The client advances the cursor; each of the four lists starts again from 0.
    std::uint64_t cursor = 0;
    for (int i = 0; i < max_enumeration; ++i) {
        const char* name = nullptr;
        if (!reader->next_channel(&cursor, &name)) break;
        // Only the first eight entries are stored, but the walk goes on to the client's own end or
        // the cut-off. Ten channels give a channel_count of 8 after eleven calls.
        if (r.channel_count < 8) copy_text(r.channels[r.channel_count++], name);
    }
    // Tag 0 means that the payload holds the integer itself; with another tag it holds a pointer
    // to text, which is followed now, while the client's memory is still there. The member that
    // does not apply keeps its zero.
    auto read_qualifier = [](const Qualifier& q, std::uint32_t& tag, std::int64_t& integer, char (&text)[128]) {
        tag = q.tag;
        if (q.tag == 0) {
            std::memcpy(&integer, q.payload, sizeof integer);  // all eight bytes, as sent
        } else {
            const char* pointer = nullptr;
            std::memcpy(&pointer, q.payload, sizeof pointer);
            copy_text(text, pointer);
        }
    };
    cursor = 0;
    for (int i = 0; i < max_enumeration; ++i) {
        const char *name = nullptr, *pipe = nullptr;
        // Starts at -1 so that a client which does not write the flags shows up in the copy.
        std::int32_t flags = -1;
        Qualifier q;
        std::memset(&q, 0xcc, sizeof q);  // unwritten bytes show
        if (!reader->next_plain_channel(&cursor, &name, &pipe, &flags, &q)) break;
        if (r.plain_count >= 8) continue;
        MsgbusTestPlainChannel& c = r.plain[r.plain_count++];
        copy_text(c.name, name);
        copy_text(c.pipe_name, pipe);
        c.flags = flags;
        read_qualifier(q, c.qualifier_tag, c.qualifier_integer, c.qualifier_text);
    }
    cursor = 0;
    for (int i = 0; i < max_enumeration; ++i) {
        const char *name = nullptr, *pipe = nullptr, *again = nullptr, *server = nullptr;
        std::int32_t flags = -1;
        Qualifier q;
        std::memset(&q, 0xcc, sizeof q);
        if (!reader->next_served_channel(&cursor, &name, &pipe, &flags, &q, &again, &server)) break;
        if (r.served_count >= 8) continue;
        MsgbusTestServedChannel& c = r.served[r.served_count++];
        copy_text(c.name, name);
        copy_text(c.pipe_name, pipe);
        c.flags = flags;
        read_qualifier(q, c.qualifier_tag, c.qualifier_integer, c.qualifier_text);
        copy_text(c.name_again, again);
        copy_text(c.server, server);
    }
    cursor = 0;
    for (int i = 0; i < max_enumeration; ++i) {
        const wchar_t* value = nullptr;
        if (!reader->next_product_value(&cursor, &value)) break;
        if (r.product_value_count < 8) copy_text(r.product_values[r.product_value_count++], value);
    }
    r.second_flag = reader->get_second_flag();
    return r;
}

// The "msgbus" root object. Its imsgbus is a separate object, so that the
// two pointers differ and a client that destroys the wrong one shows.
class root_object final : public IBase {
public:
    void* GetInterface(Id id) noexcept override;
};

class messaging_object final {
public:
    virtual void* GetInterface(Id id) noexcept;  // 0
    virtual void* register_client(const char* client_name, IConfig* config) noexcept {  // 1
        try {
            const std::string name = client_name ? client_name : "";
            {
                // The event is recorded before anything can fail, and the lock is given up before
                // client code is called.
                locked guard;
                record("register:" + name + ";");
            }
            if (!config) return nullptr;
            // Everything is copied now: the configuration ends with this call.
            MsgbusTestRegistration copied = read_configuration(client_name, config);
            locked guard;
            // Stored before the refusal is tested, so a test can inspect what a refused client
            // sent.
            state->seen[name] = copied;
            state->last_seen = name;
            if (is_refused(msgbus_refuse_registration)) return nullptr;
            auto entry = std::make_unique<registration_entry>();
            entry->client_name = name;
            // Works from the copy, so at most the eight stored channels become served, under their
            // names as cut to the array size.
            for (std::int32_t i = 0; i < copied.served_count; ++i) {
                entry->served.emplace_back(copied.served[i].name);
                ++channel_named(copied.served[i].name).served_by;
            }
            state->registered.push_back(std::move(entry));
            // Any non-null pointer tells the client that it is registered. Unregistering goes by
            // name and does not use this pointer.
            return state->registered.back().get();
        } catch (...) {
            return nullptr;
        }
    }
    // Removes the first registration with that name, so a client registered twice needs two calls.
    // The channels stay, with their subscribers, but are no longer found once their count is 0.
    virtual void unregister_client(const char* client_name) noexcept {  // 2
        try {
            const std::string name = client_name ? client_name : "";
            locked guard;
            record("unregister:" + name + ";");
            auto& list = state->registered;
            auto found = std::find_if(list.begin(), list.end(), [&](const std::unique_ptr<registration_entry>& e) {
                return e->client_name == name;
            });
            if (found == list.end()) return;
            for (const std::string& served : (*found)->served) --channel_named(served).served_by;
            list.erase(found);
        } catch (...) {
        }
    }
    virtual IBase* get_bus_object(std::int32_t) noexcept {  // 3
        locked guard;
        return is_refused(msgbus_refuse_bus_object) ? nullptr : &bus;
    }
};

root_object root;
messaging_object messaging;

void* root_object::GetInterface(Id id) noexcept {
    if (id == root_id) return this;
    if (id == imsgbus_id) {
        locked guard;
        return is_refused(msgbus_refuse_imsgbus) ? nullptr : &messaging;
    }
    return nullptr;
}

void* messaging_object::GetInterface(Id id) noexcept {
    if (id == imsgbus_id) return this;
    if (id == root_id) return &root;
    return nullptr;
}

// --- delivery ----------------------------------------------------------------------

void deliver(const std::shared_ptr<delivery>& job) {
    std::vector<std::shared_ptr<subscriber_object>> receivers;
    {
        locked guard;
        // The copied shared pointers keep each subscriber alive even if it is unsubscribed while
        // an earlier callback runs.
        receivers = job->target->subscribers;
    }
    const DWORD self = ::GetCurrentThreadId();
    for (const auto& receiver : receivers) {
        callback_fn fn = nullptr;
        void* context = nullptr;
        {
            locked guard;
            // The attached test and the entry in running share one lock hold. So either
            // unsubscribe sees this thread and waits for it, or this delivery sees the subscriber
            // detached and skips it.
            if (!receiver->attached || !receiver->callback) continue;
            fn = receiver->callback;
            context = receiver->callback_context;
            receiver->running.push_back(self);
            ++state->running_callbacks;
        }
        try {
            fn(broken("null_message") ? nullptr : job->message.get(), context);
        } catch (...) {
        }
        locked guard;
        auto mine = std::find(receiver->running.begin(), receiver->running.end(), self);
        if (mine != receiver->running.end()) receiver->running.erase(mine);
        --state->running_callbacks;
        // Counts callbacks that were called, including one that threw. The wake-up below lets a
        // waiting unsubscribe look again.
        ++job->delivered;
        wake_all();
    }
}

DWORD WINAPI worker(void*) {
    {
        // This guard must end before the thread does: FreeLibraryAndExitThread does not return, so
        // a guard still in scope there would leave the lock held. The explicit leave and enter
        // calls in the loop must stay paired for its destructor.
        locked guard;
        for (;;) {
            // Tested before the queue, so a stopping worker takes no further job and leaves the
            // rest for stop_threads to drop.
            if (state->stopping) break;
            // Lowering the target ends no thread. With four threads and a target of 1, three stay
            // idle while one delivers.
            if (!state->queue.empty() && state->busy < state->target_threads) {
                std::shared_ptr<delivery> job = std::move(state->queue.front());
                state->queue.pop_front();
                ++state->busy;
                ::LeaveCriticalSection(&state->lock);
                deliver(job);
                std::unique_ptr<message_object> finished;
                ::EnterCriticalSection(&state->lock);
                finished = std::move(job->message);  // the payload goes as soon as it was handled
                // The done flag and the busy count change in one lock hold, so a waiter does not
                // see a finished job that still counts as busy.
                job->done = true;
                --state->busy;
                wake_all();
                ::LeaveCriticalSection(&state->lock);
                // The message and perhaps the delivery are freed here with the lock released, so
                // large payloads do not hold up other threads.
                finished.reset();
                job.reset();
                ::EnterCriticalSection(&state->lock);
                continue;
            }
            ::SleepConditionVariableCS(&state->changed, &state->lock, 1000);
        }
    }
    // Each worker holds the library, so that it is never unloaded under it.
    ::FreeLibraryAndExitThread(reinterpret_cast<HMODULE>(&__ImageBase), 0);
    return 0;
}

// Called with the lock held.
void ensure_threads() {
    // Starts only as many threads as are lacking. If one cannot be started the pool stays smaller,
    // and the next call tries again.
    while (static_cast<std::int32_t>(state->threads.size()) < state->target_threads) {
        HMODULE self = nullptr;
        // This call adds a reference to the library, one for each thread. The worker gives it back
        // as it exits; if no thread starts, it is given back here.
        if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&__ImageBase),
                                  &self))
            return;
        DWORD id = 0;
        HANDLE thread = ::CreateThread(nullptr, 0, worker, nullptr, 0, &id);
        if (!thread) {
            ::FreeLibrary(self);
            return;
        }
        state->threads.push_back(thread);
        state->thread_ids.push_back(id);
    }
}

// Ends the pool once the last "msgbus" object is gone, so that the library
// can unload; deliveries still queued are dropped.
void stop_threads() {
    std::vector<HANDLE> threads;
    std::deque<std::shared_ptr<delivery>> dropped;
    {
        locked guard;
        const DWORD self = ::GetCurrentThreadId();
        // A worker cannot wait for its own end, so when the last destroy comes from inside a
        // callback the pool is left running.
        if (std::find(state->thread_ids.begin(), state->thread_ids.end(), self) != state->thread_ids.end()) return;
        state->stopping = true;
        // The handles are taken out so that the waits below run without the lock, which the
        // workers need in order to finish.
        threads.swap(state->threads);
        state->thread_ids.clear();
        wake_all();
    }
    for (HANDLE thread : threads) {
        ::WaitForSingleObject(thread, stop_wait_ms);
        ::CloseHandle(thread);
    }
    {
        locked guard;
        // Cleared again so that a later post can start a new pool.
        state->stopping = false;
        dropped.swap(state->queue);
        // Marked done so that a poster still waiting returns now and not at its timeout; its
        // outcome shows 0 delivered. The jobs themselves are freed after the lock is released,
        // because dropped is declared outside this block.
        for (const auto& job : dropped) job->done = true;
        wake_all();
    }
}

// Copies the action's texts and bytes, so the caller may free them once the post returns. A null
// module or method adds no property, which differs from an empty text.
std::shared_ptr<delivery> make_delivery(const MsgbusTestAction* action, channel_object* target) {
    auto job = std::make_shared<delivery>();
    job->target = target;
    job->message = std::make_unique<message_object>();
    message_object& m = *job->message;
    // Setting the owner is what makes this a received message: release then leaves it alone and
    // reply accepts it.
    m.owner = job.get();
    m.owner_handle = job;
    if (action->module) m.add_text("module", action->module);
    if (action->method) m.add_text("method", action->method);
    if (action->has_data) m.add_bytes("data", action->data, action->data_length);
    m.override_length = action->override_length;
    m.reported_length = action->reported_length;
    return job;
}

// The caller holds the lock, because a late release of the answer can still add to reply_calls.
// Text longer than the outcome's array is cut.
void fill_outcome(const delivery& job, MsgbusTestOutcome* outcome) {
    if (!outcome) return;
    *outcome = MsgbusTestOutcome{};
    outcome->delivered = job.delivered;
    outcome->replied = job.replied;
    outcome->reply_data = job.reply_data;
    outcome->reply_has_data = job.reply_has_data;
    copy_text(outcome->reply_calls, job.reply_calls.c_str());
    outcome->reply_status = job.reply_status;
}

// With the lock held: queues action, or says why not (1 no subscriber, -2 no channel).
std::int32_t enqueue(const MsgbusTestAction* action, std::shared_ptr<delivery>& job) {
    if (!action || !action->channel) return -2;
    // Looks at channels that have ever been registered, whether or not one is still served, so a
    // test can post to a channel after its client has unregistered.
    auto found = state->channels.find(action->channel);
    if (found == state->channels.end()) return -2;
    job = make_delivery(action, found->second.get());
    if (!found->second->has_callbacks()) {
        // Without a callback the job is finished on the spot, but it is still handed back, so
        // MsgbusTestPostAsync can give out a ticket for it.
        job->message.reset();
        job->done = true;
        return 1;
    }
    state->queue.push_back(job);
    ensure_threads();
    wake_all();
    return 0;
}

}  // namespace

// --- exports -------------------------------------------------------------------------

BUS_EXPORT std::int32_t ZqCreateObject(const wchar_t* name, Id id, void** object) noexcept {
    if (!object) return ERROR_INVALID_DATA;
    *object = nullptr;
    if (!name) return ERROR_INVALID_DATA;
    try {
        locked guard;
        std::string narrow;
        // Each character is simply cut to one byte, which is enough for comparing with "msgbus"
        // and for the event text.
        for (const wchar_t* c = name; *c; ++c) narrow += static_cast<char>(*c);
        record("create:" + narrow + ";");
        if (narrow != "msgbus" || broken("create_fail")) return ERROR_NOT_FOUND;
        if (!(id == root_id) && !(id == imsgbus_id)) return ERROR_INVALID_DATA;
        // Reports success while the object stays null, and counts no reference, since there is
        // nothing to destroy.
        if (broken("create_null")) return 0;
        // Counted here and taken back below if GetInterface refuses, so a failed create leaves the
        // count as it was.
        ++state->root_references;
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    *object = root.GetInterface(id);
    if (*object) return 0;
    locked guard;
    --state->root_references;
    return ERROR_OUTOFMEMORY;
}

BUS_EXPORT std::int32_t ZqDestroyObject(const wchar_t* name, void* object) noexcept {
    bool last = false;
    try {
        locked guard;
        std::string narrow;
        for (const wchar_t* c = name ? name : L""; *c; ++c) narrow += static_cast<char>(*c);
        const bool known = narrow == "msgbus" && (object == &root || object == &messaging);
        // Passing the root records "destroy:msgbus;", while passing the imsgbus pointer records
        // "destroy:msgbus:wrong-object;". Both still count as a destroy below.
        record("destroy:" + narrow + (object == &root || narrow != "msgbus" ? ";" : ":wrong-object;"));
        // The test for a positive count keeps surplus destroys from taking it below 0 and from
        // stopping the pool twice.
        if (known && state->root_references > 0) last = --state->root_references == 0;
    } catch (...) {
    }
    // Called after the guard has ended, since it waits for workers that need the lock.
    if (last) stop_threads();
    return 0;
}

// Hands out the shared object without counting a reference, so it does not keep the pool alive.
// The imsgbus refusal does not apply here.
BUS_EXPORT void* ZqGetInterface(Id id) noexcept {
    return id == imsgbus_id && !broken("no_get_interface") ? &messaging : nullptr;
}

// Clears what tests observe and the registrations, but keeps channels, subscribers, queued jobs,
// the thread target, the unsubscribe setting and the count of root references.
BUS_EXPORT void MsgbusTestReset() noexcept {
    locked guard;
    state->events.clear();
    std::fill(std::begin(state->refused), std::end(state->refused), false);
    state->seen.clear();
    state->last_seen.clear();
    for (const auto& entry : state->registered)
        for (const std::string& served : entry->served) --channel_named(served).served_by;
    state->registered.clear();
    // Queued jobs still run, as the queue holds them too; only their outcomes can no longer be
    // asked for. The ticket counter goes on, so an old ticket does not match a new job.
    state->tickets.clear();
}

BUS_EXPORT void MsgbusTestRefuse(std::int32_t refusal, bool on) noexcept {
    locked guard;
    if (refusal > 0 && refusal < 8) state->refused[refusal] = on;
}

BUS_EXPORT bool MsgbusTestGetRegistration(const char* client_name, MsgbusTestRegistration* registration) noexcept {
    try {
        locked guard;
        // A null name means the client that registered last.
        auto found = state->seen.find(client_name ? std::string(client_name) : state->last_seen);
        if (found == state->seen.end()) return false;
        if (registration) *registration = found->second;
        return true;
    } catch (...) {
        return false;
    }
}

BUS_EXPORT std::int32_t MsgbusTestRegisteredCount() noexcept {
    locked guard;
    return static_cast<std::int32_t>(state->registered.size());
}

// Returns the full length whatever was copied, so a caller can ask with a null buffer first. With
// 12 characters of events and a size of 5, it copies 4 and a terminator and returns 12.
BUS_EXPORT std::int32_t MsgbusTestGetEvents(char* buffer, std::int32_t size) noexcept {
    locked guard;
    const std::size_t length = state->events.size();
    if (buffer && size > 0) {
        const std::size_t n = std::min(length, static_cast<std::size_t>(size - 1));
        std::memcpy(buffer, state->events.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<std::int32_t>(length);
}

// Answers 0 when handled, 1 without a subscriber, -2 without a channel and -1 on timeout or
// failure. Called from inside a callback it needs a second delivery thread, because the calling
// one stays busy until the callback returns.
BUS_EXPORT std::int32_t MsgbusTestPost(const MsgbusTestAction* action, MsgbusTestOutcome* outcome,
                                       std::uint32_t timeout_ms) noexcept {
    try {
        locked guard;
        std::shared_ptr<delivery> job;
        const std::int32_t queued = enqueue(action, job);
        // Fills the outcome before the wait, which also covers the case without a subscriber. For
        // an unknown channel there is no job, and the outcome is left untouched.
        if (job) fill_outcome(*job, outcome);
        if (queued != 0) return queued;
        const bool handled = wait_until(timeout_ms, [&] { return job->done; });
        fill_outcome(*job, outcome);
        // After a timeout the job is not withdrawn: it stays queued or running and may still be
        // delivered.
        return handled ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

BUS_EXPORT std::int64_t MsgbusTestPostAsync(const MsgbusTestAction* action) noexcept {
    try {
        locked guard;
        std::shared_ptr<delivery> job;
        // Only a missing channel or action gives no ticket. Without a subscriber the ticket is
        // valid and its outcome is ready at once.
        if (enqueue(action, job) == -2) return -1;
        const std::int64_t ticket = state->next_ticket++;
        state->tickets[ticket] = job;
        return ticket;
    } catch (...) {
        return -1;
    }
}

BUS_EXPORT bool MsgbusTestWaitIdle(std::uint32_t timeout_ms) noexcept {
    locked guard;
    // Both tests are needed, as a job being delivered is no longer in the queue. A worker takes
    // the job and raises busy in one lock hold, so there is no moment at which neither shows it.
    return wait_until(timeout_ms, [] { return state->queue.empty() && state->busy == 0; });
}

// False means an unknown ticket or one not yet finished. Reading does not use up the ticket, so a
// later call can show an answer's release that came after the delivery ended.
BUS_EXPORT bool MsgbusTestGetOutcome(std::int64_t ticket, MsgbusTestOutcome* outcome) noexcept {
    locked guard;
    auto found = state->tickets.find(ticket);
    if (found == state->tickets.end() || !found->second->done) return false;
    fill_outcome(*found->second, outcome);
    return true;
}

BUS_EXPORT void MsgbusTestSetDeliveryThreads(std::int32_t threads) noexcept {
    locked guard;
    // Kept between 1 and 64: a request for 0 gives 1, and a request for 100 gives 64.
    state->target_threads = std::max(1, std::min(threads, max_threads));
    // Only a pool that already runs grows here; otherwise the first queued post starts it. The
    // wake-up lets idle workers compare busy with the new target.
    if (!state->threads.empty()) ensure_threads();
    wake_all();
}

// When off, unsubscribe returns while callbacks may still be running, so a test can see how a
// client copes with that.
BUS_EXPORT void MsgbusTestSetUnsubscribeWaits(bool waits) noexcept {
    locked guard;
    state->unsubscribe_waits = waits;
}

BUS_EXPORT std::int32_t MsgbusTestRunningCallbacks() noexcept {
    locked guard;
    return state->running_callbacks;
}

// libstdc++ (linked statically) takes a 73 KB emergency exception pool at
// load and never frees it; given back on FreeLibrary, so that a host that
// loads this library again and again does not lose it each time.
namespace __gnu_cxx {
void __freeres() noexcept;
}  // namespace __gnu_cxx

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        state = new (std::nothrow) bus_state();
        // Returning false makes the load fail, so no export runs without a state.
        return state != nullptr;
    }
    if (reason == DLL_PROCESS_DETACH) {
        // At process exit other threads are gone mid-step: leave the state alone.
        if (reserved) return TRUE;
        trace("unload;");
        // Each worker holds a library reference until it exits, so an unload by FreeLibrary comes
        // here only when none of them still uses the state.
        delete state;
        state = nullptr;
        __gnu_cxx::__freeres();
    }
    return TRUE;
}
