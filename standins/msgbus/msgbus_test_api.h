#pragma once
// The stand-in message bus's own exports, beside the three a suite library
// uses (ZqCreateObject, ZqDestroyObject, ZqGetInterface). They let a test
// or the demo see what was registered, post action messages and wait for
// their handling, and make any step refuse.
//
// All state lives in msgbus.dll: it is lost when the library unloads, so a
// test that reads it after the agent let the bus go holds its own
// reference (LoadLibrary) for that time. Alternatively, when the
// environment variable ZQ_MSGBUS_TRACE exists, every event is also appended
// to it and unloading the library appends "unload;"; the variable outlives
// the library.

#include <cstdint>

// What a registration handed over, copied during register_client.
struct MsgbusTestServedChannel {
    char name[128];
    char pipe_name[128];
    std::int32_t flags;
    std::uint32_t qualifier_tag;
    std::int64_t qualifier_integer;  // tag 0
    char qualifier_text[128];        // tag 1
    char name_again[128];
    char server[128];
};

struct MsgbusTestPlainChannel {
    char name[128];
    char pipe_name[128];
    std::int32_t flags;
    std::uint32_t qualifier_tag;
    std::int64_t qualifier_integer;
    char qualifier_text[128];
};

struct MsgbusTestRegistration {
    char client_name[128];
    bool first_flag;
    bool second_flag;
    std::int32_t channel_count;
    char channels[8][128];
    std::int32_t plain_count;
    MsgbusTestPlainChannel plain[8];
    std::int32_t served_count;
    MsgbusTestServedChannel served[8];
    std::int32_t product_value_count;
    wchar_t product_values[8][260];
    // The four configuration ids answered by GetInterface with one pointer,
    // and an unrelated id answered null.
    bool interfaces_consistent;
};

// One action message to post on a channel.
struct MsgbusTestAction {
    const char* channel;    // e.g. "cl.zqauxsrv.actions"
    const char* module;     // null: no "module" property
    const char* method;     // null: no "method" property
    const void* data;       // the "data" byte array
    std::int64_t data_length;  // bytes at data
    bool has_data;          // false: no "data" property
    bool override_length;   // true: get_bytes reports reported_length instead
    std::int64_t reported_length;
};

// What became of a posted message.
struct MsgbusTestOutcome {
    std::int32_t delivered;   // callbacks that ran for it (0 when no subscriber)
    bool replied;             // reply() was called on it
    std::int64_t reply_data;  // the reply's "data" (set_int64)
    bool reply_has_data;
    // The calls on the reply message in order, e.g. "set_int64:data;prepare;sent;release;"
    char reply_calls[256];
    std::int32_t reply_status;  // what reply() returned to the handler
};

enum MsgbusTestRefusal : std::int32_t {
    msgbus_refuse_registration = 1,  // register_client answers null
    msgbus_refuse_imsgbus = 2,       // the "msgbus" root object gives no imsgbus
    msgbus_refuse_channel = 3,       // find_channel answers null
    msgbus_refuse_subscriber = 4,    // subscribe answers null
    msgbus_refuse_message = 5,       // create_message answers null
    msgbus_refuse_bus_object = 6,    // get_bus_object answers null
};

extern "C" {
// Forgets registrations, events and outcomes; clears every refusal.
using MsgbusTestReset_fn = void (*)();
using MsgbusTestRefuse_fn = void (*)(std::int32_t refusal, bool on);
// The last registration seen (by name); false when there was none.
using MsgbusTestGetRegistration_fn = bool (*)(const char* client_name, MsgbusTestRegistration* registration);
// Number of clients registered now.
using MsgbusTestRegisteredCount_fn = std::int32_t (*)();
// The calls made on the bus's own objects, in order, as text:
// "create:msgbus;register:tandrelagent;subscribe:cl.zqauxsrv.actions;set_callback;
//  unsubscribe;unregister:tandrelagent;destroy:msgbus;"
using MsgbusTestGetEvents_fn = std::int32_t (*)(char* buffer, std::int32_t size);
// Posts one message and waits up to timeout_ms until every subscriber's
// callback for it has returned. Delivery is on a thread of the bus's own.
// 0: handled in time; 1: no subscriber on the channel (nothing delivered);
// -1: time-out; -2: no such channel.
using MsgbusTestPost_fn = std::int32_t (*)(const MsgbusTestAction* action, MsgbusTestOutcome* outcome,
                                          std::uint32_t timeout_ms);
// Posts without waiting, delivered by the pool of delivery threads; returns
// a ticket, or -1.
using MsgbusTestPostAsync_fn = std::int64_t (*)(const MsgbusTestAction* action);
// Waits until every posted message has been handled; false on time-out.
using MsgbusTestWaitIdle_fn = bool (*)(std::uint32_t timeout_ms);
// The outcome of an asynchronous post, once handled; false while not.
using MsgbusTestGetOutcome_fn = bool (*)(std::int64_t ticket, MsgbusTestOutcome* outcome);
// Number of threads delivering at once (default 1).
using MsgbusTestSetDeliveryThreads_fn = void (*)(std::int32_t threads);
// Whether unsubscribe waits for callbacks still running (default true).
using MsgbusTestSetUnsubscribeWaits_fn = void (*)(bool waits);
// Callbacks running right now.
using MsgbusTestRunningCallbacks_fn = std::int32_t (*)();
}
