#pragma once
// In-test stand-ins for the bus's objects, the framework's context and
// component manager, and the elevated operations client. They derive from
// the real contracts, so their tables have the layout a Microsoft-built peer
// has; the bus's unsubscribe here never waits for a callback in progress.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/request_bytes.h"

#include "support/contract.h"
#include "bus/bus_interfaces.h"
#include "userhost/framework_interfaces.h"

namespace fake {

// The override keyword makes the compiler reject a slot number the interface does not declare, so
// a changed contract table shows up at build time.
#define FAKE_RESERVED(n) \
    void reserved##n() override {}

// A message: an action message as the bus delivers it, or a reply made by
// create_message. The calls made on a reply are kept as text.
class Message final : public msgbus::imessage {
public:
    FAKE_RESERVED(0) FAKE_RESERVED(1) FAKE_RESERVED(2) FAKE_RESERVED(3) FAKE_RESERVED(4) FAKE_RESERVED(5)
    FAKE_RESERVED(6) FAKE_RESERVED(7) FAKE_RESERVED(8) FAKE_RESERVED(11) FAKE_RESERVED(12) FAKE_RESERVED(13)
    FAKE_RESERVED(15) FAKE_RESERVED(17) FAKE_RESERVED(20) FAKE_RESERVED(21)

    void set_int64(const char* name, std::int64_t value) override {
        std::lock_guard<std::mutex> guard(lock);
        calls += std::string("set_int64:") + name + ";";
        int64_value = value;
    }
    // A property can be announced and still have no text: with module_null set, has_property says
    // yes while this answers null. The pointer points into the member string and is good only
    // until the test changes that string.
    const char* get_string(const char* name) override {
        if (!std::strcmp(name, "module")) return module_null ? nullptr : module.c_str();
        if (!std::strcmp(name, "method")) return method.c_str();
        return nullptr;
    }
    // With override_length the length reported can disagree with the data, even be negative. Empty
    // data gives a null pointer, with length 0 unless overridden. For another name *length is left
    // as it was.
    const void* get_bytes(const char* name, std::int64_t* length) override {
        if (std::strcmp(name, "data") != 0) return nullptr;
        *length = override_length ? reported_length : static_cast<std::int64_t>(data.size());
        return data.empty() ? nullptr : data.data();
    }
    bool has_property(const char* name, std::int32_t type) override {
        if (!std::strcmp(name, "module")) return has_module && type == msgbus::property_text;
        if (!std::strcmp(name, "method")) return has_method && type == msgbus::property_text;
        if (!std::strcmp(name, "data")) return has_data && type == msgbus::property_bytes;
        return false;
    }
    // The argument must be a fake Message, as create_message makes them, because the cast is
    // unchecked. The lock taken is the reply's own, and it is let go before on_reply so that the
    // hook can inspect the reply. The hook runs after the value is recorded and before the status
    // goes back.
    std::int32_t reply(msgbus::imessage* reply_message) override {
        auto* r = static_cast<Message*>(reply_message);
        {
            std::lock_guard<std::mutex> guard(r->lock);
            r->calls += "sent;";
        }
        replies.push_back(r->int64_value);
        if (on_reply) on_reply();
        return reply_status;
    }
    void prepare_reply() override {
        std::lock_guard<std::mutex> guard(lock);
        calls += "prepare;";
    }
    void release() override {
        std::lock_guard<std::mutex> guard(lock);
        calls += "release;";
        // Only a mark: Core::made still owns the object, so a test can read it after the release,
        // and deleting it here would free it twice.
        released = true;
    }

    // As received.
    bool has_module = true;
    bool module_null = false;
    std::string module = "tuneup";
    bool has_method = true;
    std::string method = "start";
    bool has_data = true;
    std::vector<unsigned char> data;
    bool override_length = false;
    std::int64_t reported_length = 0;
    std::int32_t reply_status = 0;
    std::vector<std::int64_t> replies;  // "data" of each reply sent on this message
    std::function<void()> on_reply;

    // As a reply.
    std::mutex lock;
    // Appended in call order, so the order can be checked as one text: a reply prepared, filled
    // and sent reads "prepare;set_int64:data;sent;".
    std::string calls;
    std::int64_t int64_value = 0;
    bool released = false;
};

// Subscriber points to its Channel and Channel owns its Subscribers, hence this declaration and
// owner_channel being defined after both classes.
class Channel;

class Subscriber final : public msgbus::isubscriber {
public:
    explicit Subscriber(Channel* owner) : owner_(owner) {}
    FAKE_RESERVED(0) FAKE_RESERVED(1) FAKE_RESERVED(2)
    msgbus::ichannel* owner_channel() override;
    // The callback is stored even when the result reports a failure, and a second call replaces
    // the first; set_callback_calls tells the two apart.
    std::int32_t set_callback(msgbus::message_callback_fn fn, void* context_value, std::int32_t flags_value) override {
        callback = fn;
        context = context_value;
        flags = flags_value;
        ++set_callback_calls;
        return set_callback_result;
    }

    bool ownerless = false;
    msgbus::message_callback_fn callback = nullptr;
    void* context = nullptr;
    // Starts at -1 so that "set_callback was not called" differs from flags of 0.
    std::int32_t flags = -1;
    int set_callback_calls = 0;
    std::int32_t set_callback_result = 0;

private:
    Channel* owner_;
};

class Channel final : public msgbus::ichannel {
public:
    FAKE_RESERVED(0) FAKE_RESERVED(1) FAKE_RESERVED(2) FAKE_RESERVED(3) FAKE_RESERVED(4)
    msgbus::isubscriber* subscribe() override {
        if (refuse_subscriber) return nullptr;
        // Held by pointer, so that subscribers handed out earlier keep their address when the
        // vector grows.
        subscribers.push_back(std::make_unique<Subscriber>(this));
        // Copied at this moment: changing callback_result later does not reach subscribers that
        // exist already.
        subscribers.back()->set_callback_result = callback_result;
        return subscribers.back().get();
    }
    // Returns at once, whether or not a callback is running.
    void unsubscribe(msgbus::isubscriber* subscriber) override {
        std::lock_guard<std::mutex> guard(lock);
        // The Subscriber itself stays alive, so a callback that arrives after this call still
        // finds its fields.
        unsubscribed.push_back(subscriber);
    }
    std::vector<msgbus::isubscriber*> unsubscribed_now() {
        std::lock_guard<std::mutex> guard(lock);
        return unsubscribed;
    }
    Subscriber* last() { return subscribers.empty() ? nullptr : subscribers.back().get(); }

    bool refuse_subscriber = false;
    std::int32_t callback_result = 0;  // what set_callback of new subscribers reports
    std::vector<std::unique_ptr<Subscriber>> subscribers;
    std::mutex lock;
    std::vector<msgbus::isubscriber*> unsubscribed;
};

inline msgbus::ichannel* Subscriber::owner_channel() { return ownerless ? nullptr : owner_; }

class Core final : public msgbus::ibus_core {
public:
    FAKE_RESERVED(0) FAKE_RESERVED(2) FAKE_RESERVED(3)
    msgbus::imessage* create_message(std::int32_t kind) override {
        std::lock_guard<std::mutex> guard(lock);
        // Noted before the refusal, so a test sees the attempt even when no message was given.
        kinds.push_back(kind);
        if (refuse_message) return nullptr;
        made.push_back(std::make_unique<Message>());
        return made.back().get();
    }
    msgbus::ichannel* find_channel(const char* name) override {
        std::lock_guard<std::mutex> guard(lock);
        // The name must not be null: it becomes a std::string here and goes to strcmp below.
        // Refused and unknown names are recorded too.
        asked_channels.push_back(name);
        return (!refuse_channel && std::strcmp(name, "cl.zqauxsrv.actions") == 0) ? &channel : nullptr;
    }
    Message* last_made() {
        std::lock_guard<std::mutex> guard(lock);
        return made.empty() ? nullptr : made.back().get();
    }
    std::size_t made_count() {
        std::lock_guard<std::mutex> guard(lock);
        return made.size();
    }

    Channel channel;
    bool refuse_channel = false;
    bool refuse_message = false;
    std::mutex lock;
    std::vector<std::unique_ptr<Message>> made;
    std::vector<std::int32_t> kinds;
    std::vector<std::string> asked_channels;
};

// The bus, which is also the object get_bus_object answers.
class Bus final : public msgbus::bus {
public:
    // The cast comes before the conversion to void*, because the receiver turns the pointer back
    // into the interface it asked for and needs that base's address.
    void* GetInterface(InterfaceId id) override { return id == contract::id::msgbus_bus ? static_cast<msgbus::bus*>(this) : nullptr; }
    msgbus::ibus_core* core() override { return &bus_core; }
    Core bus_core;
};

class Imsgbus final : public msgbus::imsgbus {
public:
    void* GetInterface(InterfaceId id) override { return id == contract::id::imsgbus ? this : nullptr; }
    void* register_client(const char*, msgbus::ibus_config*) override { return this; }
    void unregister_client(const char*) override {}
    IZqBaseInterface* get_bus_object(std::int32_t) override { return &bus; }
    Bus bus;
};

// The "ElevatedOperationsClient" plug-in with its ISafeElevatedRunClient.
class ElevatedClient final : public IServPlugin {
public:
    class RunClient final : public ISafeElevatedRunClient {
    public:
        explicit RunClient(ElevatedClient& outer) : outer_(outer) {}
        std::int32_t Run(const wchar_t* file, const wchar_t* parameters, std::int32_t reserved) override {
            return outer_.run(file, parameters, reserved);
        }

    private:
        ElevatedClient& outer_;
    };

    void* GetInterface(InterfaceId id) override {
        // Counts refused identifiers as well, so an unchanged count proves that the client was not
        // asked at all.
        ++get_interface_calls;
        if (id == contract::id::ISafeElevatedRunClient) return answers_run ? static_cast<ISafeElevatedRunClient*>(&run_client) : nullptr;
        return (id == contract::id::IServPlugin || id == contract::id::IZqBaseInterface) ? this : nullptr;
    }
    std::int32_t Init(IPlgHostContext*) override { return 0; }
    void UnInit() override {}
    std::int32_t Start() override { return 0; }
    void Stop() override {}

    std::int32_t run(const wchar_t* file, const wchar_t* parameters, std::int32_t reserved) {
        {
            std::lock_guard<std::mutex> guard(lock);
            files.push_back(file ? file : L"(null)");
            command_lines.push_back(parameters ? parameters : L"(null)");
            reserved_values.push_back(reserved);
        }
        running = true;
        if (entered) ::SetEvent(entered);
        if (run_throws) {
            running = false;
            throw std::runtime_error("Run broke down");
        }
        if (run_delay_ms) ::Sleep(run_delay_ms);
        std::int32_t result = run_result;
        if (start_for_real) result = start_process(file, parameters);
        running = false;
        ++runs_finished;
        return result;
    }

    // Starts the program as a launcher would: its path quoted, then the parameters.
    static std::int32_t start_process(const wchar_t* file, const wchar_t* parameters) {
        // CreateProcessW may write into the command line, so it gets a string of its own. Neither
        // argument may be null here, unlike in run's recording.
        std::wstring line = std::wstring(L"\"") + file + L"\" " + parameters;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        // No environment block is passed, so the child inherits this process's variables, among
        // them those a test sets for the wizard.
        if (!::CreateProcessW(file, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return static_cast<std::int32_t>(::GetLastError());
        ::WaitForSingleObject(process.hProcess, 20000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        // Zero means that the program was started; its exit code is not looked at. The wait before
        // it lets a short-lived program end first, so successive runs do not overlap.
        return 0;
    }

    RunClient run_client{*this};
    bool answers_run = true;
    std::int32_t run_result = 0;
    bool start_for_real = false;
    bool run_throws = false;  // a client whose Run raises an exception
    DWORD run_delay_ms = 0;
    HANDLE entered = nullptr;  // set when Run begins
    std::atomic<bool> running{false};
    std::atomic<int> runs_finished{0};
    std::atomic<int> get_interface_calls{0};
    std::mutex lock;
    std::vector<std::wstring> files;
    std::vector<std::wstring> command_lines;
    std::vector<std::int32_t> reserved_values;
};

class ComponentManager final : public IPlgComponentManager {
public:
    std::int32_t GetPlugin(const wchar_t* name, InterfaceId id, void** plugin) override {
        asked_name = name ? name : L"(null)";
        asked_id = id;
        // Independent of the result, so a test can combine success with a null or an untouched
        // pointer.
        if (write_plugin) *plugin = plugin_to_give;
        return get_plugin_result;
    }
    std::int32_t FreePlugin(const wchar_t* name) override {
        freed.push_back(name ? name : L"(null)");
        if (client && client->running) freed_while_running = true;
        return 0;
    }

    ElevatedClient* client = nullptr;  // watched: FreePlugin must not come while it runs
    void* plugin_to_give = nullptr;
    bool write_plugin = true;
    std::int32_t get_plugin_result = 0;
    std::wstring asked_name;
    InterfaceId asked_id{};
    std::vector<std::wstring> freed;
    std::atomic<bool> freed_while_running{false};
};

class HostContext final : public IPlgHostContext {
public:
    FAKE_RESERVED(0)
    IPlgComponentManager* GetComponentManager() override { return manager; }
    IPlgComponentManager* manager = nullptr;
};

#undef FAKE_RESERVED

// Runs f on a thread of its own, as the bus delivers; false when it did not
// end within the time-out (the thread is then left to finish on its own).
// A Windows thread waited for by its handle: nothing but the thread's own end
// stands between the two sides, no promise or condition variable.
template <class F>
bool on_other_thread(F f, std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    // On the heap because after a time-out the thread outlives this call. What f captures by
    // reference must then live as long as the thread does.
    auto work = std::make_unique<F>(std::move(f));
    auto run = [](void* p) -> DWORD {
        const std::unique_ptr<F> own(static_cast<F*>(p));
        (*own)();
        return 0;
    };
    HANDLE thread = ::CreateThread(nullptr, 0, run, work.get(), 0, nullptr);
    if (!thread) return false;
    // Comes after the check, so that a failed CreateThread still frees the work. The thread may
    // have deleted the object by now; release only drops the pointer and does not touch it.
    static_cast<void>(work.release());  // the thread owns it now
    const bool ended = ::WaitForSingleObject(thread, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    ::CloseHandle(thread);
    return ended;
}

// Payload writers for the optimizer request.
using request_bytes::put_int32;
using request_bytes::put_int64;
using request_bytes::put_string;
using request_bytes::put_units;

struct Request : request_bytes::request {
    std::vector<unsigned char> bytes() const { return request_bytes::encode(*this); }
};

}  // namespace fake
