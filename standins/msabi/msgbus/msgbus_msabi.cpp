// msgbus.dll in Microsoft's ABI: an in-process bus with real message
// objects. register_client reads the client's configuration through its
// bool-returning cursor operations; the served channels it names exist while
// the client is registered; callbacks run on a thread of the bus's own.
// Beside the three component entries it exports the stand-in bus's test
// entries that the hosts use (MsgbusTestPost, MsgbusTestGetRegistration,
// MsgbusTestGetEvents, MsgbusTestRegisteredCount, MsgbusTestReset), with
// the same plain C declarations, so that either host runs against either bus.

#include "contracts.h"
#include "runtime/msabi_runtime.h"
#include "standins/msgbus/msgbus_test_api.h"

using namespace suite;

namespace {

// Keeps channels, registrations and an event text in file-level tables and passes test messages
// through the client's own callbacks. register_client copies the configuration into a slot and
// raises served_by on the channels it names; from then on find_channel returns them, so the client
// can subscribe and set a callback. MsgbusTestPost collects the subscribers that have one, starts
// a thread running deliver and waits for its event, and the client's reply travels back in a
// Delivery. This lock guards the tables but is not held while callbacks run, so they may call into
// the bus.
CRITICAL_SECTION lock;
// Holds the lock until the enclosing block ends, on every return path. A critical section can be
// entered again by the thread that owns it, so nested guards do not block each other.
struct locked {
    locked() { ::EnterCriticalSection(&lock); }
    ~locked() { ::LeaveCriticalSection(&lock); }
};

char events[4096];
// Appends both strings to the event text; callers hold the lock. When the text is full, with 4095
// characters in it, the remaining size is 1, so copy writes just the terminator and the event is
// dropped.
void record(const char* a, const char* b = "") {
    const size_t n = strlen(events);
    msabi::copy(events + n, sizeof events - n, a);
    const size_t m = strlen(events);
    msabi::copy(events + m, sizeof events - m, b);
}

// Clients pass these numbers to has_property, so they are part of the interface and not private
// tags.
enum : int32_t { type_text = 2, type_bytes = 4, type_int64 = 64 };

// The result of one post, shared by the posting thread, the delivering thread and the message.
// reply_calls is a trace of what the client did with its answer, for example
// "set_int64:data;sent;release;".
struct Delivery {
    HANDLE done;
    bool replied;
    bool reply_has_data;
    int64_t reply_data;
    char reply_calls[256];
    int32_t reply_status;
    int32_t delivered;
};

class Channel;

// Comes in two kinds, told apart by owner_. A received message has a Delivery as its owner and can
// be replied to; one from create_message has none, can serve as an answer, and is freed by its
// maker through release. Byte blocks are on the heap and belong to the message, while names and
// texts are stored inline and cut to fit.
class Message final : public imessage {
public:
    explicit Message(Delivery* owner) : owner_(owner) {}
    ~Message() override {
        for (int i = 0; i < count_; ++i) delete[] properties_[i].bytes;
    }

    int32_t get_kind() override { return 0; }
    const char* get_sender() override { return "zqauxsrv"; }
    void set_string(const char* name, const char* value) override {
        Property* p = slot(name);
        if (!p) return;
        p->type = type_text;
        msabi::copy(p->text, sizeof p->text, value);
    }
    void set_wstring(const char*, const wchar_t*) override {}
    // Stores a copy, so the caller keeps its own buffer. Setting the same name again frees the
    // earlier block first; in a new entry the pointer is null, because slot clears it, and
    // delete[] does nothing.
    void set_bytes(const char* name, const void* data, int64_t length) override {
        Property* p = slot(name);
        if (!p || length < 0) return;
        p->type = type_bytes;
        delete[] p->bytes;
        // At least one byte is allocated, so an empty value still has a non-null pointer and
        // get_bytes can tell it from a missing one.
        p->bytes = new unsigned char[length ? length : 1];
        memcpy(p->bytes, data, static_cast<size_t>(length));
        p->length = length;
    }
    void set_bool(const char*, bool) override {}
    void set_int32(const char*, int32_t) override {}
    void set_double(const char*, double) override {}
    void set_int64(const char* name, int64_t value) override {  // 9
        locked guard;
        note("set_int64:");
        note(name ? name : "");
        note(";");
        Property* p = slot(name);
        if (!p) return;
        p->type = type_int64;
        p->value = value;
    }
    const char* get_string(const char* name) override {  // 10
        const Property* p = find(name, type_text);
        return p ? p->text : nullptr;
    }
    const wchar_t* get_wstring(const char*) override { return nullptr; }
    int32_t get_int32(const char*) override { return 0; }
    int64_t get_int64(const char* name) override {
        const Property* p = find(name, type_int64);
        return p ? p->value : 0;
    }
    // After set_reported_length the caller is told that number instead of the stored size: with 4
    // bytes stored and 100 reported, length becomes 100 while the block still has 4. A missing
    // property gives null and length 0.
    const void* get_bytes(const char* name, int64_t* length) override {  // 14
        const Property* p = find(name, type_bytes);
        if (length) *length = p ? (override_length_ ? reported_length_ : p->length) : 0;
        return p ? p->bytes : nullptr;
    }
    bool get_bool(const char*) override { return false; }
    bool has_property(const char* name, int32_t type) override { return find(name, type) != nullptr; }  // 16
    int32_t property_count() override { return count_; }
    // Works only on a received message, and the answer must be a made one that has not been sent
    // yet, so a second reply with the same answer is refused. The answer stays the client's to
    // release.
    int32_t reply(imessage* answer) override {  // 18
        locked guard;
        auto* made = static_cast<Message*>(answer);
        if (!owner_ || !made || made->owner_ || made->sent_to_) return ERROR_INVALID_PARAMETER;
        const Property* data = made->find("data", type_int64);
        owner_->replied = true;
        owner_->reply_has_data = data != nullptr;
        owner_->reply_data = data ? data->value : 0;
        // The calls noted so far move to the delivery before sent_to_ is set. Later calls are then
        // noted there directly and follow "sent;" in the trace.
        msabi::copy(owner_->reply_calls, sizeof owner_->reply_calls, made->calls_);
        const size_t n = strlen(owner_->reply_calls);
        msabi::copy(owner_->reply_calls + n, sizeof owner_->reply_calls - n, "sent;");
        made->sent_to_ = owner_;
        return 0;
    }
    void prepare_reply() override {  // 19
        locked guard;
        note("prepare;");
    }
    int32_t send(ichannel*) override { return ERROR_NOT_SUPPORTED; }
    imessage* clone() override { return nullptr; }
    void release() override {  // 22
        // A received message belongs to the bus; only made ones are freed.
        if (owner_) return;
        {
            locked guard;
            note("release;");
        }
        // The inner block has already left the lock, and no member is touched after this line.
        delete this;
    }

    void set_reported_length(int64_t length) {
        override_length_ = true;
        reported_length_ = length;
    }

private:
    struct Property {
        char name[32];
        int32_t type;
        char text[256];
        unsigned char* bytes;
        int64_t length;
        int64_t value;
    };

    // Finds an entry by name alone, so setting a name again with another type turns the same entry
    // into the new type, and a lookup by the old type then fails. A ninth name gets null, and the
    // setters then store nothing.
    Property* slot(const char* name) {
        if (!name) return nullptr;
        for (int i = 0; i < count_; ++i)
            if (strcmp(properties_[i].name, name) == 0) return &properties_[i];
        if (count_ == 8) return nullptr;
        Property* p = &properties_[count_++];
        memset(p, 0, sizeof *p);
        msabi::copy(p->name, sizeof p->name, name);
        return p;
    }
    // Name and type must both match: a value stored by set_string is not found as bytes or as an
    // integer.
    const Property* find(const char* name, int32_t type) const {
        if (!name) return nullptr;
        for (int i = 0; i < count_; ++i)
            if (properties_[i].type == type && strcmp(properties_[i].name, name) == 0) return &properties_[i];
        return nullptr;
    }
    // Calls on a made message; once it is sent they go to its delivery.
    void note(const char* call) {
        char* to = sent_to_ ? sent_to_->reply_calls : calls_;
        const size_t size = sent_to_ ? sizeof sent_to_->reply_calls : sizeof calls_;
        const size_t n = strlen(to);
        msabi::copy(to + n, size - n, call);
    }

    Delivery* owner_;
    // Borrowed, not owned: MsgbusTestPost frees the delivery once it has copied the outcome, so an
    // answer has to be released before the callback returns.
    Delivery* sent_to_ = nullptr;
    Property properties_[8] = {};
    int count_ = 0;
    char calls_[256] = {};
    bool override_length_ = false;
    int64_t reported_length_ = 0;
};

// Belongs to its channel, which deletes it in unsubscribe or in its own destructor; channel_
// points back without owning. Until set_callback is given a function, is_active answers false and
// posts pass the subscriber over.
class Subscriber final : public isubscriber {
public:
    explicit Subscriber(ichannel* channel) : channel_(channel) {}
    int32_t get_id() override { return 1; }
    bool is_active() override { return callback_ != nullptr; }
    ichannel* owner_channel() override { return channel_; }  // 3
    int32_t set_callback(callback_fn callback, void* context, int32_t) override {  // 4
        locked guard;
        callback_ = callback;
        context_ = context;
        record("set_callback;");
        return 0;
    }
    callback_fn callback_ = nullptr;
    void* context_ = nullptr;

private:
    ichannel* channel_;
};

// Made when a registration first names it and kept until the library detaches. served_by counts
// the registrations that serve it; at zero the channel is hidden from find_channel and from posts,
// but pointers that clients kept stay valid and the subscribers remain.
class Channel final : public ichannel {
public:
    explicit Channel(const char* name) { msabi::copy(name_, sizeof name_, name); }
    ~Channel() override {
        for (int i = 0; i < count_; ++i) delete subscribers_[i];
    }
    const char* get_name() override { return name_; }
    int32_t get_flags() override { return 3; }
    int32_t subscriber_count() override { return count_; }
    int32_t post(imessage*) override { return ERROR_NOT_SUPPORTED; }
    isubscriber* subscribe() override {  // 5
        locked guard;
        if (count_ == 8) return nullptr;
        record("subscribe:", name_);
        record(";");
        return subscribers_[count_++] = new Subscriber(this);
    }
    void unsubscribe(isubscriber* subscriber) override {  // 6
        locked guard;
        for (int i = 0; i < count_; ++i)
            if (subscribers_[i] == subscriber) {
                delete subscribers_[i];
                // The last subscriber moves into the gap so that the first count_ entries stay
                // filled. Removing index 0 of three puts the former index 2 there, so the order of
                // delivery can change.
                subscribers_[i] = subscribers_[--count_];
                record("unsubscribe;");
                return;
            }
    }

    char name_[128];
    int served_by = 0;
    Subscriber* subscribers_[8] = {};
    int count_ = 0;
};

Channel* channels[8];
int channel_count = 0;

// Looks a channel up by name and, if make is set, creates it. Callers hold the lock. Null means
// that the name is unknown, or that all eight places are taken.
Channel* channel_named(const char* name, bool make) {
    for (int i = 0; i < channel_count; ++i)
        if (strcmp(channels[i]->name_, name) == 0) return channels[i];
    if (!make || channel_count == 8) return nullptr;
    return channels[channel_count++] = new Channel(name);
}

class Core final : public ibus_core {
public:
    imessage* create_message(int32_t) override { return new Message(nullptr); }  // 1
    // The leading :: picks the file-level counter; the bare name would mean this method.
    int32_t channel_count() override { return ::channel_count; }
    bool is_connected() override { return true; }
    ichannel* find_channel(const char* name) override {  // 4
        locked guard;
        Channel* found = name ? channel_named(name, false) : nullptr;
        // A channel that exists but that no registered client serves is treated as missing.
        return found && found->served_by > 0 ? found : nullptr;
    }
};

class BusObject final : public bus {
public:
    void* GetInterface(Id id) override { return id == base_id || id == bus_id ? this : nullptr; }
    ibus_core* core() override { return &core_; }

private:
    Core core_;
};

// Index i means the same client in both arrays. A slot is free when its client_name is empty, not
// when registered is false, so a registration can still be read after the client has left, and the
// client gets the same slot when it returns.
MsgbusTestRegistration registrations[8];
bool registered[8];

class Msgbus final : public imsgbus {
public:
    void* GetInterface(Id id) override { return id == base_id || id == imsgbus_id ? this : nullptr; }
    void* register_client(const char* client_name, ibus_config* config) override;  // 1
    void unregister_client(const char* client_name) override;                     // 2
    IZqBaseInterface* get_bus_object(int32_t) override { return &bus_object; }    // 3

    BusObject bus_object;
};

// Searches all slots for the name before taking a free one, so a known client does not get a
// second slot. A free slot comes back still empty, and the caller must fill in client_name to
// claim it.
MsgbusTestRegistration* registration_of(const char* name, bool make) {
    for (int i = 0; i < 8; ++i)
        if (registrations[i].client_name[0] && strcmp(registrations[i].client_name, name) == 0) return &registrations[i];
    if (!make) return nullptr;
    for (int i = 0; i < 8; ++i)
        if (!registrations[i].client_name[0]) return &registrations[i];
    return nullptr;
}

// Copies the whole configuration while holding the lock, so the strings in the slot do not depend
// on the client's memory. Returns the slot as a handle, or null for a null argument or when eight
// other names hold the slots.
void* Msgbus::register_client(const char* client_name, ibus_config* config) {
    if (!client_name || !config) return nullptr;
    locked guard;
    MsgbusTestRegistration* r = registration_of(client_name, true);
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    msabi::copy(r->client_name, sizeof r->client_name, client_name);
    // An unknown id must be refused, and each known one must answer with the very pointer passed
    // in. The result is only recorded; reading goes on either way.
    bool consistent = config->GetInterface({0x1234, 0x5678}) == nullptr && config->GetInterface(base_id) == config;
    for (const Id& id : config_ids) consistent = consistent && config->GetInterface(id) == config;
    r->interfaces_consistent = consistent;
    r->first_flag = config->get_first_flag();
    uint64_t cursor = 0;
    const char* name = nullptr;
    // Each list starts with the cursor at 0, and the bus only carries the value from one call to
    // the next. The count is tested first, so a full array ends the loop without asking for an
    // entry that has no place.
    while (r->channel_count < 8 && config->next_channel(&cursor, &name))
        msabi::copy(r->channels[r->channel_count++], 128, name);
    cursor = 0;
    const char* pipe = nullptr;
    int32_t flags = 0;
    Qualifier q{};
    while (r->plain_count < 8 && config->next_plain_channel(&cursor, &name, &pipe, &flags, &q)) {
        MsgbusTestPlainChannel& p = r->plain[r->plain_count++];
        msabi::copy(p.name, 128, name);
        msabi::copy(p.pipe_name, 128, pipe);
        p.flags = flags;
        p.qualifier_tag = q.tag;
        // Tag 0 means that the payload is read as an integer; any other tag is read as text. The
        // field not chosen stays zero from the memset.
        if (q.tag == 0) p.qualifier_integer = q.payload.integer.value;
        else msabi::copy(p.qualifier_text, 128, q.payload.text);
    }
    cursor = 0;
    const char* again = nullptr;
    const char* server = nullptr;
    while (r->served_count < 8 && config->next_served_channel(&cursor, &name, &pipe, &flags, &q, &again, &server)) {
        MsgbusTestServedChannel& s = r->served[r->served_count++];
        msabi::copy(s.name, 128, name);
        msabi::copy(s.pipe_name, 128, pipe);
        s.flags = flags;
        s.qualifier_tag = q.tag;
        if (q.tag == 0) s.qualifier_integer = q.payload.integer.value;
        else msabi::copy(s.qualifier_text, 128, q.payload.text);
        msabi::copy(s.name_again, 128, again);
        msabi::copy(s.server, 128, server);
    }
    cursor = 0;
    const wchar_t* value = nullptr;
    while (r->product_value_count < 8 && config->next_product_value(&cursor, &value))
        msabi::copy(r->product_values[r->product_value_count++], 260, value);
    r->second_flag = config->get_second_flag();

    const int index = static_cast<int>(r - registrations);
    // A client that registers again while still registered must not raise served_by twice, because
    // unregister_client lowers it only once.
    if (!registered[index])
        for (int i = 0; i < r->served_count; ++i)
            if (Channel* c = channel_named(r->served[i].name, true)) ++c->served_by;
    registered[index] = true;
    record("register:", client_name);
    record(";");
    return r;
}

void Msgbus::unregister_client(const char* client_name) {
    if (!client_name) return;
    locked guard;
    MsgbusTestRegistration* r = registration_of(client_name, false);
    // An unknown client, or one already unregistered, is ignored, so served_by is not lowered a
    // second time.
    if (!r || !registered[r - registrations]) return;
    registered[r - registrations] = false;
    for (int i = 0; i < r->served_count; ++i)
        if (Channel* c = channel_named(r->served[i].name, false)) --c->served_by;
    record("unregister:", client_name);
    record(";");
}

Msgbus* the_bus = nullptr;
int roots = 0;

// What the delivering thread needs for one post. The message and the delivery belong to the job;
// the subscribers are only borrowed from their channel.
struct Job {
    Message* message;
    Delivery* delivery;
    Subscriber* subscribers[8];
    int count;
};

// Runs the callbacks one after another, all with the same message, so a later subscriber sees the
// same properties. delivered rises only after a callback has returned, and the event is set after
// the last one.
DWORD WINAPI deliver(void* parameter) {
    Job* job = static_cast<Job*>(parameter);
    for (int i = 0; i < job->count; ++i) {
        job->subscribers[i]->callback_(job->message, job->subscribers[i]->context_);
        ++job->delivery->delivered;
    }
    ::SetEvent(job->delivery->done);
    return 0;
}

}  // namespace

void zq_dll_attach(HINSTANCE) {
    ::InitializeCriticalSection(&lock);
    the_bus = new Msgbus;
}

void zq_dll_detach() {
    // Deleting a channel also deletes its subscribers, so pointers that clients still hold to
    // either end here.
    for (int i = 0; i < channel_count; ++i) delete channels[i];
    channel_count = 0;
    delete the_bus;
    ::DeleteCriticalSection(&lock);
}

extern "C" {

// Creates nothing: each caller gets the one bus made at attach, so registrations and events are
// shared between them.
__declspec(dllexport) int32_t ZqCreateObject(const wchar_t* name, Id id, void** object) {
    if (!object) return ERROR_INVALID_DATA;
    *object = nullptr;
    if (!name || wcscmp(name, L"msgbus") != 0) return ERROR_NOT_FOUND;
    *object = the_bus->GetInterface(id);
    if (!*object) return ERROR_INVALID_DATA;
    locked guard;
    ++roots;
    record("create:msgbus;");
    return 0;
}

__declspec(dllexport) void ZqDestroyObject(const wchar_t* name, void* object) {
    if (!object || !name || wcscmp(name, L"msgbus") != 0) return;
    locked guard;
    --roots;
    // The bus itself lives on until detach. The event text only shows whether the caller gave back
    // the pointer it got for the root object.
    record(object == static_cast<IZqBaseInterface*>(the_bus) ? "destroy:msgbus;" : "destroy:msgbus:wrong-object;");
}

// Hands out the same bus as ZqCreateObject, but for one id only and without recording an event.
__declspec(dllexport) void* ZqGetInterface(Id id) { return id == imsgbus_id ? static_cast<imsgbus*>(the_bus) : nullptr; }

__declspec(dllexport) void MsgbusTestReset() {
    locked guard;
    events[0] = '\0';
    memset(registrations, 0, sizeof registrations);
}

// Copies the whole slot under the lock, so the caller can read it at leisure. It also finds a
// client that has unregistered; false means an unknown name or a null argument.
__declspec(dllexport) bool MsgbusTestGetRegistration(const char* client_name, MsgbusTestRegistration* registration) {
    locked guard;
    const MsgbusTestRegistration* r = client_name ? registration_of(client_name, false) : nullptr;
    if (!r || !registration) return false;
    *registration = *r;
    return true;
}

__declspec(dllexport) int32_t MsgbusTestRegisteredCount() {
    locked guard;
    int32_t count = 0;
    for (bool r : registered) count += r ? 1 : 0;
    return count;
}

// Returns the full length even when the buffer is smaller, so a caller can notice a cut: 25
// characters with size 10 give 9 characters and a result of 25. A null buffer just asks for the
// length.
__declspec(dllexport) int32_t MsgbusTestGetEvents(char* buffer, int32_t size) {
    locked guard;
    if (buffer && size > 0) msabi::copy(buffer, static_cast<size_t>(size), events);
    return static_cast<int32_t>(strlen(events));
}

// Returns 0 after delivery, 1 when no subscriber has a callback, -1 when the wait runs out or the
// thread cannot start, and -2 when the channel is missing or not served. The outcome is written
// only for 0.
__declspec(dllexport) int32_t MsgbusTestPost(const MsgbusTestAction* action, MsgbusTestOutcome* outcome,
                                             uint32_t timeout_ms) {
    if (!action || !action->channel) return -2;
    Job* job = new Job{};
    {
        locked guard;
        Channel* channel = channel_named(action->channel, false);
        if (!channel || channel->served_by == 0) {
            delete job;
            return -2;
        }
        // The subscribers are collected under the lock, which is then left before the wait. If it
        // were held, a callback that calls reply would block on it in the other thread until the
        // wait ran out.
        for (int i = 0; i < channel->count_; ++i)
            if (channel->subscribers_[i]->callback_) job->subscribers[job->count++] = channel->subscribers_[i];
    }
    if (job->count == 0) {
        delete job;
        return 1;
    }
    job->delivery = new Delivery{};
    job->delivery->done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    job->message = new Message(job->delivery);
    if (action->module) job->message->set_string("module", action->module);
    if (action->method) job->message->set_string("method", action->method);
    if (action->has_data) job->message->set_bytes("data", action->data, action->data_length);
    if (action->override_length) job->message->set_reported_length(action->reported_length);

    HANDLE thread = ::CreateThread(nullptr, 0, deliver, job, 0, nullptr);
    const DWORD waited = thread ? ::WaitForSingleObject(job->delivery->done, timeout_ms) : WAIT_FAILED;
    if (waited != WAIT_OBJECT_0) return -1;  // the job stays with the late thread
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    // The thread has ended by now, so the delivery can be read without the lock and then freed.
    if (outcome) {
        outcome->delivered = job->delivery->delivered;
        outcome->replied = job->delivery->replied;
        outcome->reply_has_data = job->delivery->reply_has_data;
        outcome->reply_data = job->delivery->reply_data;
        msabi::copy(outcome->reply_calls, sizeof outcome->reply_calls, job->delivery->reply_calls);
        outcome->reply_status = job->delivery->reply_status;
    }
    ::CloseHandle(job->delivery->done);
    delete job->message;
    delete job->delivery;
    delete job;
    return 0;
}

}  // extern "C"
