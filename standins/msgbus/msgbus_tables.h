#pragma once
// The bus library's tables as the bus itself declares them: written from the
// contract, independently of the agent's own declarations, so that tests
// calling the agent against this library check the agent's layout.
// Slots the agent never uses are kept as do-nothing placeholders.

#include <cstdint>

#include "../../tests/support/contract.h"

namespace standin_bus {

struct Id {
    std::uint64_t first;
    std::uint64_t second;
};
inline bool operator==(const Id& a, const Id& b) { return a.first == b.first && a.second == b.second; }

constexpr Id root_id = contract::id::IZqBaseInterface;
constexpr Id imsgbus_id = contract::id::imsgbus;
constexpr Id bus_id = contract::id::msgbus_bus;
constexpr Id config_ids[3] = {contract::id::ibus_config, contract::id::ibus_config2, contract::id::ibus_config3};

struct IBase {
    virtual void* GetInterface(Id id) = 0;  // 0

protected:
    ~IBase() = default;
};

struct Qualifier {
    std::uint32_t tag;
    std::uint32_t padding;
    unsigned char payload[8];
};
static_assert(sizeof(Qualifier) == 16, "16 bytes on the wire");

// What a client hands to register_client; read only during that call.
struct IConfig : IBase {
    virtual bool get_first_flag() = 0;                                                   // 1
    virtual bool next_channel(std::uint64_t* cursor, const char** name) = 0;             // 2
    virtual bool next_plain_channel(std::uint64_t* cursor, const char** name, const char** pipe,
                                    std::int32_t* flags, Qualifier* qualifier) = 0;      // 3
    virtual bool next_served_channel(std::uint64_t* cursor, const char** name, const char** pipe,
                                     std::int32_t* flags, Qualifier* qualifier, const char** name_again,
                                     const char** server) = 0;                           // 4
    virtual bool next_product_value(std::uint64_t* cursor, const wchar_t** value) = 0;   // 5
    virtual bool get_second_flag() = 0;                                                  // 6

protected:
    ~IConfig() = default;
};

using callback_fn = void (*)(void* message, void* context);

}  // namespace standin_bus
