#pragma once
// What passes between this library and the suite's message bus (msgbus.dll).
//
// The calling order: ZqCreateObject("msgbus", IZqBaseInterface id); the root
// object's imsgbus; register_client(name, configuration), during which the
// bus copies what it needs from the configuration; later, through
// ZqGetInterface(imsgbus id) and get_bus_object(0), the msgbus::bus whose
// core finds the channel to subscribe to; set_callback on the subscriber,
// after which the bus calls the callback on a thread of its own; at the end
// unsubscribe, unregister_client, ZqDestroyObject("msgbus", root object).
//
// msgbus.dll is built with Microsoft's compiler. These tables have no
// destructor slot, no overloads and no struct results, so MSVC, clang in
// Microsoft mode and MinGW g++ lay them out alike, slot by slot in
// declaration order. Slots this library never calls are placeholders, so
// that the known ones sit at their positions. Names are narrow text.

#include <cstdint>

#include "agent/component.h"

namespace msgbus {

struct ichannel;
struct imessage;
struct ibus_config;

// The callback form the bus calls: (message, context), no result.
using message_callback_fn = void (*)(imessage* message, void* context);

struct imessage {
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    virtual void reserved5() = 0;
    virtual void reserved6() = 0;
    virtual void reserved7() = 0;
    virtual void reserved8() = 0;
    virtual void set_int64(const char* name, std::int64_t value) = 0;  // 9
    virtual const char* get_string(const char* name) = 0;              // 10
    virtual void reserved11() = 0;
    virtual void reserved12() = 0;
    virtual void reserved13() = 0;
    // 14: the low 32 bits of *length are a signed byte count.
    virtual const void* get_bytes(const char* name, std::int64_t* length) = 0;
    virtual void reserved15() = 0;
    virtual bool has_property(const char* name, std::int32_t type) = 0;  // 16
    virtual void reserved17() = 0;
    [[nodiscard]] virtual std::int32_t reply(imessage* reply_message) = 0;  // 18
    virtual void prepare_reply() = 0;                                       // 19: called on a reply before it is sent
    virtual void reserved20() = 0;
    virtual void reserved21() = 0;
    virtual void release() = 0;  // 22: frees a message made by create_message

protected:
    ~imessage() = default;
};

// Property type codes for has_property.
constexpr std::int32_t property_text = 2;
constexpr std::int32_t property_bytes = 4;

struct isubscriber {
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual ichannel* owner_channel() = 0;  // 3
    [[nodiscard]] virtual std::int32_t set_callback(message_callback_fn callback, void* context,
                                                    std::int32_t flags) = 0;  // 4

protected:
    ~isubscriber() = default;
};

struct ichannel {
    virtual void reserved0() = 0;
    virtual void reserved1() = 0;
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual void reserved4() = 0;
    virtual isubscriber* subscribe() = 0;                   // 5
    virtual void unsubscribe(isubscriber* subscriber) = 0;  // 6

protected:
    ~ichannel() = default;
};

struct ibus_core {
    virtual void reserved0() = 0;
    virtual imessage* create_message(std::int32_t kind) = 0;  // 1
    virtual void reserved2() = 0;
    virtual void reserved3() = 0;
    virtual ichannel* find_channel(const char* name) = 0;  // 4

protected:
    ~ibus_core() = default;
};

// The bus interface, asked for with the msgbus::bus id.
struct bus : IZqBaseInterface {
    virtual ibus_core* core() = 0;  // 1: never null

protected:
    ~bus() = default;
};

struct imsgbus : IZqBaseInterface {
    // 1: non-null = registered.
    virtual void* register_client(const char* client_name, ibus_config* configuration) = 0;
    virtual void unregister_client(const char* client_name) = 0;          // 2
    virtual IZqBaseInterface* get_bus_object(std::int32_t reserved) = 0;  // 3

protected:
    ~imsgbus() = default;
};

// The qualifier handed out with every channel of an endpoint.
struct qualifier_value {
    struct integer_part {
        std::int32_t value;
        std::uint32_t zero;  // always 0
    };
    union payload_part {
        integer_part integer;  // tag 0
        const char* text;      // tag 1
    };
    std::uint32_t tag;      // 0 = integer, 1 = text
    std::uint32_t padding;  // not written
    payload_part payload;
};
static_assert(sizeof(qualifier_value) == 16 && alignof(qualifier_value) == 8, "the bus reads 16 bytes");

// The configuration the bus reads during register_client. One chain of
// single inheritance, so one pointer and one table serve all four
// interfaces; no destructor slot, the bus never destroys it. Cursors are the
// caller's, started at 0.
struct ibus_config : IZqBaseInterface {
    virtual bool get_first_flag() = 0;                                        // 1
    virtual bool next_channel(std::uint64_t* cursor, const char** name) = 0;  // 2
    virtual bool next_plain_channel(std::uint64_t* cursor, const char** name, const char** pipe_name,
                                    std::int32_t* flags, qualifier_value* qualifier) = 0;  // 3
    virtual bool next_served_channel(std::uint64_t* cursor, const char** name, const char** pipe_name,
                                     std::int32_t* flags, qualifier_value* qualifier, const char** name_again,
                                     const char** server) = 0;  // 4

protected:
    ~ibus_config() = default;
};

struct ibus_config2 : ibus_config {
    virtual bool next_product_value(std::uint64_t* cursor, const wchar_t** value) = 0;  // 5

protected:
    ~ibus_config2() = default;
};

struct ibus_config3 : ibus_config2 {
    virtual bool get_second_flag() = 0;  // 6

protected:
    ~ibus_config3() = default;
};

}  // namespace msgbus

extern "C" {
// The bus library's third export, beside the two component entries.
using ZqGetInterface_fn = void* (*)(InterfaceId id);
}
