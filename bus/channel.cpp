#include "bus/channel.h"

#include <utility>

#include "bus/bus_interfaces.h"

namespace msgbus {

subscription::subscription(subscription&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), subscriber_(std::exchange(other.subscriber_, nullptr)) {}

subscription& subscription::operator=(subscription&& other) noexcept {
    if (this != &other) {
        reset();
        bus_ = std::exchange(other.bus_, nullptr);
        subscriber_ = std::exchange(other.subscriber_, nullptr);
    }
    return *this;
}

void subscription::reset() noexcept {
    // Emptied before the bus is called, so a second reset finds nothing to hand back.
    isubscriber* ending = std::exchange(subscriber_, nullptr);
    bus_ = nullptr;
    if (!ending) return;
    if (ichannel* owner = ending->owner_channel()) owner->unsubscribe(ending);
}

subscription channel::subscribe() const noexcept {
    if (!channel_) return subscription{};
    isubscriber* subscriber = channel_->subscribe();
    if (!subscriber) return subscription{};
    return subscription{bus_, subscriber};
}

channel get_channel(bus& owner, const char* name) {
    ibus_core* bus_core = owner.core();
    ichannel* found = bus_core ? bus_core->find_channel(name) : nullptr;
    return found ? channel{&owner, found} : channel{};
}

}  // namespace msgbus
