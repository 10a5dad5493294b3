#pragma once
// The configuration object the bus reads during register_client. It only
// points into the settings, so every text it hands out lives as long as the
// settings and the object do: the bus copies what it keeps.

#include <cstdint>
#include <string>
#include <vector>

#include "bus/bus_interfaces.h"

namespace msgbus {

struct client_settings;

class bus_config final : public ibus_config3 {
public:
    bus_config(const client_settings* settings, std::vector<std::wstring> product_values) noexcept;

    // The four ids (the root and the three configuration interfaces) answer
    // this object; anything else null. No reference counting.
    void* GetInterface(InterfaceId id) noexcept override;
    bool get_first_flag() noexcept override;
    bool next_channel(std::uint64_t* cursor, const char** name) noexcept override;
    bool next_plain_channel(std::uint64_t* cursor, const char** name, const char** pipe_name, std::int32_t* flags,
                            qualifier_value* qualifier) noexcept override;
    bool next_served_channel(std::uint64_t* cursor, const char** name, const char** pipe_name, std::int32_t* flags,
                             qualifier_value* qualifier, const char** name_again,
                             const char** server) noexcept override;
    bool next_product_value(std::uint64_t* cursor, const wchar_t** value) noexcept override;
    bool get_second_flag() noexcept override;

private:
    const client_settings* settings_;
    std::vector<std::wstring> product_values_;
};

}  // namespace msgbus
