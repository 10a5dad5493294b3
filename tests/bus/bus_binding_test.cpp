// The bus binding against the stand-in msgbus.dll and hostconfig.dll, which
// lie beside this test's exe, as they lie beside the host's. msgbus.dll
// traces its calls in ZQ_MSGBUS_TRACE, which outlives the library, so the
// order of the last calls, FreeLibrary included ("unload;"), is visible.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "support/contract.h"
#include "bus/bus_binding.h"
#include "bus/bus_interfaces.h"
#include "bus/client_settings.h"
#include "bus/get_bus.h"
#include "bus/module_folder.h"
#include "bus_test_support.h"
#include "msgbus_test_api.h"

namespace {

// The folder is joined without a separator, so get_foldername has to return it with its closing
// backslash. The full path makes the checks below look for this copy of the library.
std::wstring library_path() {
    std::error_code error;
    return dll::get_foldername(error) + L"msgbus.dll";
}

// GetModuleHandleW takes no reference, so asking does not keep the library loaded.
bool bus_loaded() { return ::GetModuleHandleW(library_path().c_str()) != nullptr; }

// Each test starts and ends with the library unloaded, so a reference leaked by a binding fails
// the test that leaked it. The trace starts as a lone bar, and a trace still equal to "|" means
// that no call was made.
class BusBinding : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus_loaded());
        bustest::set_env("ZQ_MSGBUS_TRACE", "|");
        bustest::set_env("ZQ_PRODUCT_Desktop", "suite desktop");
        bustest::set_env("ZQ_PRODUCT_app", "tuneup");
    }
    void TearDown() override {
        // The test's own reference has to go first, or the check below would find the library
        // loaded because of the test itself.
        held_.reset();
        for (const char* name : {"ZQ_MSGBUS_TRACE", "ZQ_PRODUCT_Desktop", "ZQ_PRODUCT_app"})
            bustest::set_env(name, nullptr);
        EXPECT_FALSE(bus_loaded());
    }
    static std::string trace() { return bustest::get_env("ZQ_MSGBUS_TRACE"); }

    // The test's own reference, for reaching the test API across a binding's life.
    HMODULE hold() {
        // This reference also keeps settings made in the library, such as refuse, alive until a
        // binding loads it again.
        held_.reset(::LoadLibraryW(library_path().c_str()));
        EXPECT_NE(held_.get(), nullptr);
        standin::bus_entries(held_.get()).reset();
        return held_.get();
    }
    void let_go() { held_.reset(); }
    // The entries of the msgbus.dll loaded now, whoever holds it.
    static standin::bus_entries bus() { return standin::bus_entries(::GetModuleHandleW(library_path().c_str())); }

    win32::module_handle held_;
};

TEST_F(BusBinding, GetBusNeverLoadsTheLibrary) {
    // Without the file in place, the null from get_bus would prove nothing.
    ASSERT_NE(::GetFileAttributesW(library_path().c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(msgbus::get_bus(), nullptr);
    EXPECT_FALSE(bus_loaded());
    EXPECT_EQ(trace(), "|");
}

TEST_F(BusBinding, RegistersTheConfigurationAsTheBusSeesIt) {
    msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
    ASSERT_TRUE(binding.registered());
    EXPECT_EQ(binding.client_name(), "tandrelagent");

    MsgbusTestRegistration r{};
    ASSERT_TRUE(bus().get_registration("tandrelagent", &r));
    EXPECT_STREQ(r.client_name, "tandrelagent");
    EXPECT_TRUE(r.first_flag);
    EXPECT_TRUE(r.second_flag);
    ASSERT_EQ(r.channel_count, 1);
    EXPECT_STREQ(r.channels[0], "cl.zqauxsrv.actions");
    EXPECT_EQ(r.plain_count, 0);
    ASSERT_EQ(r.served_count, 1);
    const MsgbusTestServedChannel& served = r.served[0];
    EXPECT_STREQ(served.name, "cl.zqauxsrv.actions");
    EXPECT_STREQ(served.pipe_name, "\\\\.\\PIPE\\local\\msgbus\\zqauxsrv");
    EXPECT_EQ(served.flags, 3);
    EXPECT_EQ(served.qualifier_tag, contract::served_qualifier_tag);
    EXPECT_EQ(served.qualifier_integer, contract::served_qualifier_integer);  // all eight bytes, as the bus read them
    EXPECT_STREQ(served.name_again, "cl.zqauxsrv.actions");
    EXPECT_STREQ(served.server, "zqauxsrv");
    // SetUp gives values for two products only, so the third one asked for is left out and not
    // stored as error text.
    ASSERT_EQ(r.product_value_count, 2);  // "vaultry" answered "<error-not-found>"
    EXPECT_STREQ(r.product_values[0], L"suite desktop");
    EXPECT_STREQ(r.product_values[1], L"tuneup");
    EXPECT_TRUE(r.interfaces_consistent);
    EXPECT_EQ(bus().registered_count(), 1);

    // While registered the agent finds the bus and the served channel.
    msgbus::bus* bus = msgbus::get_bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_NE(bus->core()->find_channel("cl.zqauxsrv.actions"), nullptr);
    // An unknown name gives null, so the channel found above really comes from the registration.
    EXPECT_EQ(bus->core()->find_channel("cl.other"), nullptr);
}

// The agent's declarations of the bus tables against the bus's own: one
// request handled the way the agent's handler does it.
struct handled {
    std::string module;
    std::int64_t length = -1;
    unsigned char first = 0;
    msgbus::ichannel* channel = nullptr;
    msgbus::bus* bus = nullptr;
};

// Records what the message carried and answers with a fixed number that the test looks for in the
// outcome. Data that is missing or is text ends the handler early without a reply, leaving length
// at -1.
void handle(msgbus::imessage* message, void* context) {
    auto* seen = static_cast<handled*>(context);
    if (message->has_property("module", msgbus::property_text)) seen->module = message->get_string("module");
    if (!message->has_property("data", msgbus::property_bytes) || message->has_property("data", msgbus::property_text))
        return;
    const auto* bytes = static_cast<const unsigned char*>(message->get_bytes("data", &seen->length));
    // The pointer may be null, so the first byte is read only when there is one.
    seen->first = bytes ? bytes[0] : 0;
    msgbus::imessage* reply = seen->bus->core()->create_message(0);
    if (!reply) return;
    reply->set_int64("data", 1223);
    reply->prepare_reply();
    static_cast<void>(message->reply(reply));
    // The creator gives up its own reference after replying. The bus lists this as
    // "sent;release;", so the order is part of what the test checks.
    reply->release();
}

TEST_F(BusBinding, AgentTablesMatchTheBus) {
    msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
    ASSERT_TRUE(binding.registered());
    handled seen;
    seen.bus = msgbus::get_bus();
    ASSERT_NE(seen.bus, nullptr);
    seen.channel = seen.bus->core()->find_channel("cl.zqauxsrv.actions");
    ASSERT_NE(seen.channel, nullptr);
    msgbus::isubscriber* subscriber = seen.channel->subscribe();
    ASSERT_NE(subscriber, nullptr);
    EXPECT_EQ(subscriber->owner_channel(), seen.channel);
    // The callback gets a pointer to a local variable, so the subscription must end before this
    // function returns.
    static_cast<void>(subscriber->set_callback(handle, &seen, 0));

    const unsigned char data[3] = {0x5a, 1, 2};
    MsgbusTestAction action{"cl.zqauxsrv.actions", "tuneup", "start", data, 3, true, false, 0};
    MsgbusTestOutcome outcome{};
    // The action goes out as three bytes with their true length, and the reply must bring back the
    // 1223 set in handle.
    ASSERT_EQ(bus().post(&action, &outcome, 10000), 0);
    EXPECT_EQ(outcome.delivered, 1);
    EXPECT_TRUE(outcome.replied);
    EXPECT_TRUE(outcome.reply_has_data);
    EXPECT_EQ(outcome.reply_data, 1223);
    EXPECT_STREQ(outcome.reply_calls, "set_int64:data;prepare;sent;release;");
    EXPECT_EQ(seen.module, "tuneup");
    EXPECT_EQ(seen.length, 3);
    EXPECT_EQ(seen.first, 0x5a);

    // The subscription belongs to the registered channel, so it is ended while the binding still
    // holds the bus.
    subscriber->owner_channel()->unsubscribe(subscriber);
    EXPECT_EQ(bus().post(&action, &outcome, 10000), 1);  // nobody listens now
    // Releasing the binding here, not at the end of the scope, lets the trace show the closing
    // calls too.
    binding = msgbus::bus_binding();
    EXPECT_EQ(trace(),
              "|create:msgbus;register:tandrelagent;subscribe:cl.zqauxsrv.actions;set_callback;unsubscribe;"
              "unregister:tandrelagent;destroy:msgbus;unload;");
}

TEST_F(BusBinding, ReleaseUnregistersDestroysThenFrees) {
    {
        msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
        ASSERT_TRUE(binding.registered());
        EXPECT_TRUE(bus_loaded());
        EXPECT_EQ(trace(), "|create:msgbus;register:tandrelagent;");
    }
    // The order is fixed: unregistering needs a live bus object, and destroying that object needs
    // the library's code, so the library is freed last.
    EXPECT_EQ(trace(), "|create:msgbus;register:tandrelagent;unregister:tandrelagent;destroy:msgbus;unload;");
    EXPECT_FALSE(bus_loaded());
    EXPECT_EQ(msgbus::get_bus(), nullptr);
}

TEST_F(BusBinding, RefusalsGiveAnEmptyBindingAndUndoEverything) {
    struct RefusalCase {
        std::int32_t refusal;
        const char* calls;
    };
    // A refused interface stops before any registration. A refused registration is attempted but
    // never undone with unregister, since nothing was registered. The bus object is destroyed in
    // both cases.
    const RefusalCase cases[] = {
        {msgbus_refuse_imsgbus, "|create:msgbus;destroy:msgbus;"},
        {msgbus_refuse_registration, "|create:msgbus;register:tandrelagent;destroy:msgbus;"},
    };
    for (const auto& c : cases) {
        // The refusal is set inside the loaded library, so the test must hold it before the
        // binding is created. The trace is then started afresh, so that it lists only the
        // binding's calls.
        HMODULE bus = hold();
        standin::bus_entries(bus).refuse(c.refusal, true);
        bustest::set_env("ZQ_MSGBUS_TRACE", "|");
        {
            msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
            EXPECT_FALSE(binding.registered()) << c.refusal;
            EXPECT_TRUE(binding.client_name().empty());
        }
        // No "unload;" yet, because the test's own reference still keeps the library in memory.
        EXPECT_EQ(trace(), c.calls) << c.refusal;  // no unregister_client, not on release either
        EXPECT_EQ(standin::bus_entries(bus).registered_count(), 0);
        let_go();
        // Only the binding's own reference was left to free: the library is gone.
        EXPECT_EQ(trace(), std::string(c.calls) + "unload;") << c.refusal;
        EXPECT_FALSE(bus_loaded());
    }
}

TEST_F(BusBinding, AnEmptyBindingMakesNoCall) {
    {
        msgbus::bus_binding empty;
        msgbus::bus_binding other;
        // Neither side holds anything, so the move must not load the library or call the bus.
        empty = std::move(other);
        EXPECT_FALSE(empty.registered());
    }
    EXPECT_EQ(trace(), "|");
    EXPECT_FALSE(bus_loaded());
}

TEST_F(BusBinding, MoveAssignmentReleasesTheTargetFirst) {
    msgbus::bus_binding target = msgbus::create_bus_binding(msgbus::make_client_settings());
    ASSERT_TRUE(target.registered());
    {
        msgbus::bus_binding source = msgbus::create_bus_binding(msgbus::make_client_settings());
        ASSERT_TRUE(source.registered());
        // Two bindings under the same client name count as two registrations, so releasing one
        // leaves the other in force.
        EXPECT_EQ(bus().registered_count(), 2);
        bustest::set_env("ZQ_MSGBUS_TRACE", "|");

        // The target's old registration is undone before it takes over the source's. There is no
        // "unload;" because the reference taken over still holds the library.
        target = std::move(source);
        EXPECT_EQ(trace(), "|unregister:tandrelagent;destroy:msgbus;");
        EXPECT_TRUE(target.registered());
        EXPECT_EQ(target.client_name(), "tandrelagent");
        EXPECT_FALSE(source.registered());
        EXPECT_TRUE(source.client_name().empty());
        EXPECT_EQ(bus().registered_count(), 1);

        msgbus::bus_binding& same = target;
        // Moving a binding onto itself must change nothing. Releasing the target first without
        // noticing this would drop the very registration it is meant to keep.
        target = std::move(same);
        EXPECT_TRUE(target.registered());
    }
    EXPECT_EQ(trace(), "|unregister:tandrelagent;destroy:msgbus;");  // the emptied source made no call
    EXPECT_TRUE(bus_loaded());
    // This was the last reference, so "unload;" appears only now.
    target = msgbus::bus_binding();
    EXPECT_EQ(trace(), "|unregister:tandrelagent;destroy:msgbus;unregister:tandrelagent;destroy:msgbus;unload;");
}

}  // namespace
