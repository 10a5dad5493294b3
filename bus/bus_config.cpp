#include "bus/bus_config.h"

#include <cstddef>
#include <utility>
#include <variant>

#include "agent/interface_ids.h"
#include "bus/client_settings.h"

namespace msgbus {

namespace {

void write_qualifier(const endpoint& source, qualifier_value* target) {
    if (!target) return;
    // The padding is left as the bus gave it.
    // get_if: the callers are noexcept, and std::get may throw.
    if (const auto* integer = std::get_if<0>(&source.qualifier)) {
        target->tag = 0;
        target->payload.integer.value = *integer;
        // Clears the other half of the 8-byte payload, which the bus would otherwise receive with
        // its old content.
        target->payload.integer.zero = 0;
    } else if (const auto* text = std::get_if<1>(&source.qualifier)) {
        target->tag = 1;
        target->payload.text = text->c_str();
    }
}

// The element at position index of the sequence formed by the channel lists
// of alternative Alternative, endpoint after endpoint; null past its end.
template <std::size_t Alternative>
const auto* find_channel_at(const client_settings& settings, std::uint64_t index, const endpoint** owner) {
    using element = typename std::variant_alternative_t<Alternative, decltype(endpoint::channel_list)>::value_type;
    // With lists of 2 and 3 matching channels, index 3 passes the first endpoint, becomes 1 and
    // selects the second channel of the second endpoint. Endpoints holding the other alternative
    // are skipped without using up an index.
    for (const endpoint& candidate : settings.endpoints) {
        const auto* list = std::get_if<Alternative>(&candidate.channel_list);
        if (!list) continue;
        if (index < list->size()) {
            *owner = &candidate;
            return &(*list)[index];
        }
        index -= list->size();
    }
    return static_cast<const element*>(nullptr);
}

// Lets the caller pass null for an output it does not want.
template <class T>
void put(T* target, T value) {
    if (target) *target = value;
}

}  // namespace

// Keeps the pointer only, so the settings must outlive this object; the product values are moved
// in and owned.
bus_config::bus_config(const client_settings* settings, std::vector<std::wstring> product_values) noexcept
    : settings_(settings), product_values_(std::move(product_values)) {}

void* bus_config::GetInterface(InterfaceId id) noexcept {
    // One pointer serves all four ids because the interfaces form a single inheritance chain. The
    // cast fixes which base the void pointer stands for.
    for (const InterfaceId& known : {ids::IZqBaseInterface, ids::ibus_config, ids::ibus_config2, ids::ibus_config3})
        if (id.second == known.second && id.first == known.first) return static_cast<ibus_config3*>(this);
    return nullptr;
}

bool bus_config::get_first_flag() noexcept { return settings_->first_flag; }

bool bus_config::get_second_flag() noexcept { return settings_->second_flag; }

bool bus_config::next_channel(std::uint64_t* cursor, const char** name) noexcept {
    if (!cursor || *cursor >= settings_->channels.size()) return false;
    put(name, settings_->channels[*cursor].c_str());
    ++*cursor;
    return true;
}

bool bus_config::next_plain_channel(std::uint64_t* cursor, const char** name, const char** pipe_name,
                                    std::int32_t* flags, qualifier_value* qualifier) noexcept {
    if (!cursor) return false;
    const endpoint* owner = nullptr;
    // Searches from the first endpoint on each call, since the cursor counts channels across all
    // endpoints and not within one.
    const plain_channel* channel = find_channel_at<0>(*settings_, *cursor, &owner);
    if (!channel) return false;
    put(name, channel->name.c_str());
    put(pipe_name, owner->pipe_name.c_str());
    put(flags, channel->flags);
    write_qualifier(*owner, qualifier);
    ++*cursor;
    return true;
}

bool bus_config::next_served_channel(std::uint64_t* cursor, const char** name, const char** pipe_name,
                                     std::int32_t* flags, qualifier_value* qualifier, const char** name_again,
                                     const char** server) noexcept {
    if (!cursor) return false;
    const endpoint* owner = nullptr;
    // Alternative 1 selects the served channels; their cursor is counted apart from that of the
    // plain ones.
    const served_channel* channel = find_channel_at<1>(*settings_, *cursor, &owner);
    if (!channel) return false;
    put(name, channel->name.c_str());
    put(pipe_name, owner->pipe_name.c_str());
    put(flags, channel->flags);
    write_qualifier(*owner, qualifier);
    put(name_again, channel->name.c_str());
    put(server, channel->server.c_str());
    ++*cursor;
    return true;
}

bool bus_config::next_product_value(std::uint64_t* cursor, const wchar_t** value) noexcept {
    if (!cursor || *cursor >= product_values_.size()) return false;
    put(value, product_values_[*cursor].c_str());
    ++*cursor;
    return true;
}

}  // namespace msgbus
