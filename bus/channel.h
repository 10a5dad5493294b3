#pragma once
// Handles of a bus channel and of a subscription on it. The channel handle
// owns nothing; the subscription owns its subscriber and hands it back to
// its channel when it ends or is replaced.

namespace msgbus {

struct bus;
struct ichannel;
struct isubscriber;

class subscription {
public:
    subscription() noexcept = default;
    subscription(bus* owner, isubscriber* subscriber) noexcept : bus_(owner), subscriber_(subscriber) {}
    subscription(subscription&& other) noexcept;
    subscription& operator=(subscription&& other) noexcept;
    subscription(const subscription&) = delete;
    subscription& operator=(const subscription&) = delete;
    ~subscription() { reset(); }

    bus* owner_bus() const noexcept { return bus_; }
    isubscriber* get() const noexcept { return subscriber_; }
    explicit operator bool() const noexcept { return subscriber_ != nullptr; }

    // Hands the subscriber back to the channel it belongs to, if it names one.
    void reset() noexcept;

private:
    bus* bus_ = nullptr;
    isubscriber* subscriber_ = nullptr;
};

class channel {
public:
    channel() noexcept = default;
    channel(bus* owner, ichannel* found) noexcept : bus_(owner), channel_(found) {}

    bus* owner_bus() const noexcept { return bus_; }
    ichannel* get() const noexcept { return channel_; }
    bool empty() const noexcept { return bus_ == nullptr && channel_ == nullptr; }

    // A subscription on this channel; empty when the bus gives no subscriber.
    subscription subscribe() const noexcept;

private:
    bus* bus_ = nullptr;
    ichannel* channel_ = nullptr;
};

// The channel of that name on the bus, or an empty handle.
channel get_channel(bus& owner, const char* name);

}  // namespace msgbus
