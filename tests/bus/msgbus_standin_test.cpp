// The stand-in bus itself, as other tests and the demo rely on it: delivery
// on its own threads, refusals, unsubscribe and large payloads.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_binding.h"
#include "bus/bus_interfaces.h"
#include "bus/client_settings.h"
#include "bus/get_bus.h"
#include "bus/module_folder.h"
#include "bus_test_support.h"
#include "msgbus_test_api.h"

namespace {

// The context shared by the callbacks on all delivery threads. The counters are atomic because
// callbacks overlap; bus, gate and delay_ms are plain, so a test may change them only while no
// callback is running.
struct listener {
    msgbus::bus* bus = nullptr;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<std::int64_t> length{0};
    HANDLE gate = nullptr;  // when set, callbacks wait on it (bounded)
    DWORD delay_ms = 0;
};

void on_message(msgbus::imessage* message, void* context) {
    auto* l = static_cast<listener*>(context);
    const int now = ++l->running;
    // Raises most to now without losing a higher value from another thread. With now 3 and seen 2,
    // if another thread stores 4 first, the exchange fails, seen becomes 4 and the loop ends.
    for (int seen = l->most; now > seen && !l->most.compare_exchange_weak(seen, now);) {
    }
    if (l->gate) ::WaitForSingleObject(l->gate, 10000);
    if (l->delay_ms) ::Sleep(l->delay_ms);
    // This is the length the message reports, which a test can set apart from the real payload
    // size; the data itself is not read.
    std::int64_t length = 0;
    message->get_bytes("data", &length);
    l->length = length;
    // Null when the bus refuses messages; the handler then finishes without replying.
    if (msgbus::imessage* reply = l->bus->core()->create_message(0)) {
        reply->set_int64("data", length);
        reply->prepare_reply();
        static_cast<void>(message->reply(reply));
        // Releases the handler's own reference whether or not the reply was accepted.
        reply->release();
    }
    // Comes last, so that running covers the wait, the delay and the reply.
    --l->running;
}

class MsgbusStandin : public ::testing::Test {
protected:
    void SetUp() override {
        binding_ = msgbus::create_bus_binding(msgbus::make_client_settings());
        ASSERT_TRUE(binding_.registered());
        std::error_code error;
        // GetModuleHandleW adds no reference, so the handle is used only while binding_ is held.
        bus_module_ = ::GetModuleHandleW((dll::get_foldername(error) + L"msgbus.dll").c_str());
        ASSERT_NE(bus_module_, nullptr);
        listener_.bus = msgbus::get_bus();
        ASSERT_NE(listener_.bus, nullptr);
        channel_ = listener_.bus->core()->find_channel("cl.zqauxsrv.actions");
        ASSERT_NE(channel_, nullptr);
        subscriber_ = channel_->subscribe();
        ASSERT_NE(subscriber_, nullptr);
        static_cast<void>(subscriber_->set_callback(on_message, &listener_, 0));
    }
    void TearDown() override {
        // Skipped when a test has already unsubscribed and cleared the pointer.
        if (subscriber_) channel_->unsubscribe(subscriber_);
        bus().set_delivery_threads(1);
        bus().set_unsubscribe_waits(true);
        bus().reset();
        // Dropped only after the last call through bus(), whose entries lie in the bus module.
        binding_ = msgbus::bus_binding();
        if (listener_.gate) ::CloseHandle(listener_.gate);
    }
    standin::bus_entries bus() const { return standin::bus_entries(bus_module_); }
    // Bounded: false when the condition did not come within ten seconds.
    template <class Condition>
    static bool eventually(Condition condition) {
        // 1000 tries, 10 ms apart, make up the ten seconds.
        for (int i = 0; i < 1000; ++i, ::Sleep(10))
            if (condition()) return true;
        return false;
    }

    msgbus::bus_binding binding_;
    HMODULE bus_module_ = nullptr;
    listener listener_;
    msgbus::ichannel* channel_ = nullptr;
    msgbus::isubscriber* subscriber_ = nullptr;
};

MsgbusTestAction action_with(const void* data, std::int64_t length) {
    return MsgbusTestAction{"cl.zqauxsrv.actions", "tuneup", "start", data, length, true, false, 0};
}

TEST_F(MsgbusStandin, DeliversOnAPoolOfItsOwnThreads) {
    bus().set_delivery_threads(4);
    // Keeps each callback busy long enough for several to overlap; without it one thread might
    // keep up with all 64 actions.
    listener_.delay_ms = 5;
    const unsigned char byte = 1;
    MsgbusTestAction action = action_with(&byte, 1);
    std::vector<std::int64_t> tickets;
    for (int i = 0; i < 64; ++i) tickets.push_back(bus().post_async(&action));
    ASSERT_TRUE(bus().wait_idle(30000));
    for (std::int64_t ticket : tickets) {
        MsgbusTestOutcome outcome{};
        ASSERT_TRUE(bus().get_outcome(ticket, &outcome)) << ticket;
        EXPECT_EQ(outcome.delivered, 1);
        EXPECT_TRUE(outcome.replied);
        // The order in which on_message handles its reply: value, prepare, send, release.
        EXPECT_STREQ(outcome.reply_calls, "set_int64:data;prepare;sent;release;");
    }
    // More than one at once proves a pool, and no more than four proves that the requested size is
    // a limit.
    EXPECT_GT(listener_.most.load(), 1);
    EXPECT_LE(listener_.most.load(), 4);
}

TEST_F(MsgbusStandin, CarriesLargePayloadsAndReportedLengths) {
    std::vector<unsigned char> payload(16u << 20, 0xab);
    MsgbusTestAction action = action_with(payload.data(), static_cast<std::int64_t>(payload.size()));
    MsgbusTestOutcome outcome{};
    ASSERT_EQ(bus().post(&action, &outcome, 30000), 0);
    // reply_data is the length on_message saw and sent back: 16 << 20 is 16777216 bytes.
    EXPECT_EQ(outcome.reply_data, 16 << 20);

    action.override_length = true;
    // The payload stays attached; only the reported length changes, and a negative one must arrive
    // unaltered.
    action.reported_length = -1;
    ASSERT_EQ(bus().post(&action, &outcome, 30000), 0);
    EXPECT_EQ(outcome.reply_data, -1);

    action.channel = "cl.nowhere";
    EXPECT_EQ(bus().post(&action, &outcome, 1000), -2);
}

TEST_F(MsgbusStandin, UnsubscribeWaitsForARunningCallback) {
    for (bool waits : {true, false}) {
        bus().set_unsubscribe_waits(waits);
        // The first round ends without a subscriber, so the second needs a new one.
        if (!subscriber_) {
            subscriber_ = channel_->subscribe();
            static_cast<void>(subscriber_->set_callback(on_message, &listener_, 0));
        }
        // Manual reset and initially closed: once set, it stays open for every callback that waits
        // on it.
        listener_.gate = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const unsigned char byte = 1;
        MsgbusTestAction action = action_with(&byte, 1);
        bus().post_async(&action);
        // Unsubscribing before the callback is inside would leave nothing to wait for, and the
        // first round would prove nothing.
        ASSERT_TRUE(eventually([&] { return bus().running_callbacks() == 1; }));

        std::atomic<bool> returned{false};
        // Runs on its own thread because in the waiting mode the call blocks until this thread
        // opens the gate.
        std::thread leaving([&] {
            channel_->unsubscribe(subscriber_);
            returned = true;
        });
        if (waits) {
            ::Sleep(100);
            EXPECT_FALSE(returned.load());  // still inside the callback
        } else {
            // The gate is still closed here, so the return cannot be due to the callback having
            // finished.
            EXPECT_TRUE(eventually([&] { return returned.load(); }));
        }
        ::SetEvent(listener_.gate);
        leaving.join();
        EXPECT_TRUE(returned.load());
        // When unsubscribe does not wait, the callback may outlive it and still use the gate, so
        // the bus must be idle before the handle is closed.
        EXPECT_TRUE(bus().wait_idle(10000));
        EXPECT_EQ(bus().running_callbacks(), 0);
        // Keeps TearDown from unsubscribing a second time.
        subscriber_ = nullptr;
        ::CloseHandle(listener_.gate);
        listener_.gate = nullptr;
    }
}

TEST_F(MsgbusStandin, RefusesEachStepOnRequest) {
    auto refuse = bus().refuse;
    // Fetched before the bus object is refused, since get_bus returns null from then on.
    msgbus::ibus_core* core = listener_.bus->core();
    refuse(msgbus_refuse_channel, true);
    EXPECT_EQ(core->find_channel("cl.zqauxsrv.actions"), nullptr);
    refuse(msgbus_refuse_subscriber, true);
    EXPECT_EQ(channel_->subscribe(), nullptr);
    refuse(msgbus_refuse_message, true);
    EXPECT_EQ(core->create_message(0), nullptr);
    refuse(msgbus_refuse_bus_object, true);
    EXPECT_EQ(msgbus::get_bus(), nullptr);

    // Without a reply message the handler sends nothing.
    const unsigned char byte = 1;
    MsgbusTestAction action = action_with(&byte, 1);
    MsgbusTestOutcome outcome{};
    // The subscription made in SetUp still receives: refusals stop new objects, not delivery to
    // existing ones.
    ASSERT_EQ(bus().post(&action, &outcome, 10000), 0);
    EXPECT_EQ(outcome.delivered, 1);
    EXPECT_FALSE(outcome.replied);

    // Lifts the refusals, as the next line shows for the bus object.
    bus().reset();
    EXPECT_NE(msgbus::get_bus(), nullptr);
}

}  // namespace
