// The plug-in's lifecycle against fakes of the framework and the bus, and
// its table as a Microsoft-built framework calls it.

#include <gtest/gtest.h>

#include <windows.h>

#include <new>

#include "support/contract.h"
#include "support/contract_record.h"
#include "agent/plugin.h"
#include "bus/channel.h"
#include "fakes.h"
#include "log_probe.h"
#include "plugin_fixture.h"
#include "support/raw_table.h"

namespace {

using Lines = std::vector<std::wstring>;
// The names that record_of puts into the expected log lines for Init and Start.
const wchar_t* const init = contract::qualified::plugin_init;
const wchar_t* const start = contract::qualified::plugin_start;

// Unlike WiredPlugin, this fixture hands over a plug-in that is neither initialised nor started,
// so each test chooses its own calls. A test that ends the plug-in itself must set the pointer to
// null.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(log.ready()); }
    void TearDown() override {
        // Runs before the members are destroyed, so the fake bus is still there to take a
        // subscriber back, even when the test's own BusLibrary has already gone.
        if (plugin) plugin->Destroy();
    }
    probe::Log log;
    fake::Imsgbus messaging;
    fake::ElevatedClient client;
    fake::ComponentManager manager;
    fake::HostContext context;
    TandrelAgentPlugin* plugin = new TandrelAgentPlugin;
};

TEST_F(Lifecycle, GetInterfaceAnswersItsTwoIdsWithItsOwnPointer) {
    // Converted to the interface type before it becomes void*, so that it is the address a caller
    // of the interface holds.
    void* self = static_cast<IServPlugin*>(plugin);
    EXPECT_EQ(plugin->GetInterface(contract::id::IServPlugin), self);
    EXPECT_EQ(plugin->GetInterface(contract::id::IZqBaseInterface), self);
    // The last two ids have one half of the right id and zero in the other, so a comparison of a
    // single half would wrongly accept one of them.
    for (InterfaceId other : {InterfaceId(contract::id::ISafeElevatedRunClient), InterfaceId(contract::id::msgbus_bus),
                              InterfaceId(contract::id::IUserProcessImplementation),
                              InterfaceId{contract::id::IServPlugin.half(0), 0}, InterfaceId{0, contract::id::IServPlugin.half(8)}})
        EXPECT_EQ(plugin->GetInterface(other), nullptr);
    EXPECT_TRUE(log.lines().empty());
}

// A failed Init still takes a reference to the log library and still needs its UnInit. When
// GetPlugin refuses with 5, that code becomes Init's result, and UnInit frees the client by name
// all the same.
TEST_F(Lifecycle, InitResultsRecordsAndWhatUnInitGivesBack) {
    struct Case {
        const char* what;
        bool with_context;
        bool with_manager;
        std::int32_t get_plugin_result;
        std::int32_t status;
        Lines lines;
        // How many times UnInit calls the manager's free: none where Init had no manager to ask.
        std::size_t frees;
    };
    const Case cases[] = {
        {"null context", false, false, 0, 6, {contract::record_of(init, 4, contract::text::invalid_component_manager)}, 0},
        {"no component manager", true, false, 0, 6, {contract::record_of(init, 4, contract::text::invalid_component_manager)}, 0},
        {"GetPlugin refuses", true, true, 5, 5,
         {contract::record_of(init, 4, contract::filled(contract::text::get_plugin_failed, 5))}, 1},
        {"obtained", true, true, 0, 0, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A manager for each case, so its list of freed names starts empty.
        fake::ComponentManager m;
        m.plugin_to_give = static_cast<IServPlugin*>(&client);
        m.get_plugin_result = c.get_plugin_result;
        fake::HostContext ctx;
        ctx.manager = c.with_manager ? &m : nullptr;
        TandrelAgentPlugin* p = new TandrelAgentPlugin;
        // Removes what the UnInit and Destroy of the case before may have written.
        log.clear();
        // Compared by difference, because the plug-in is not the sole holder of references: the
        // count need not start at zero.
        const std::int32_t references = logging::log_dll_references.load();
        EXPECT_EQ(p->Init(c.with_context ? &ctx : nullptr), c.status);
        EXPECT_EQ(log.lines(), c.lines);
        EXPECT_EQ(log.scopes(), Lines{L"TandrelAgentPlugin::Init"});
        EXPECT_EQ(logging::log_dll_references.load(), references + 1);  // kept until UnInit
        if (c.with_manager) {
            EXPECT_EQ(m.asked_name, L"ElevatedOperationsClient");
            EXPECT_EQ(m.asked_id, contract::id::IServPlugin);
        }
        p->UnInit();
        EXPECT_EQ(m.freed.size(), c.frees);
        // Guards the access to the first element in the cases that free nothing.
        if (c.frees) {
            EXPECT_EQ(m.freed[0], L"ElevatedOperationsClient");
        }
        EXPECT_EQ(logging::log_dll_references.load(), references);
        // Both fields are null after UnInit, whether or not Init succeeded, so a further UnInit
        // has no manager to call.
        EXPECT_EQ(p->component_manager, nullptr);
        EXPECT_EQ(p->elevated_operations_client, nullptr);
        p->Destroy();
    }
}

// References are counted per Init, but the client is held in a single field. The first UnInit
// frees it and clears the fields; the second gives back just the remaining log reference.
TEST_F(Lifecycle, EachUnInitGivesBackItsOwnInitOnly) {
    manager.plugin_to_give = static_cast<IServPlugin*>(&client);
    context.manager = &manager;
    const std::int32_t references = logging::log_dll_references.load();
    ASSERT_EQ(plugin->Init(&context), 0);
    ASSERT_EQ(plugin->Init(&context), 0);
    plugin->UnInit();
    EXPECT_EQ(manager.freed.size(), 1u);
    EXPECT_EQ(logging::log_dll_references.load(), references + 1);
    plugin->UnInit();  // finds both fields null
    EXPECT_EQ(manager.freed.size(), 1u);
    EXPECT_EQ(logging::log_dll_references.load(), references);
}

// A framework that destroys a plug-in whose Init failed, without UnInit:
// the references those Inits took go with the plug-in, and log.dll with them.
TEST_F(Lifecycle, DestructionGivesBackWhatNoUnInitGaveBack) {
    // Two failed Inits take two references, and Destroy returns both at once. Otherwise log.dll
    // would stay loaded after the plug-in is gone.
    const std::int32_t references = logging::log_dll_references.load();
    TandrelAgentPlugin* p = new TandrelAgentPlugin;
    EXPECT_EQ(p->Init(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(p->Init(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(logging::log_dll_references.load(), references + 2);
    p->Destroy();
    EXPECT_EQ(logging::log_dll_references.load(), references);

    p = new TandrelAgentPlugin;
    // Dropping a reference here would take one that belongs to another holder and could unload the
    // log library under it.
    p->UnInit();  // without an Init: takes nobody's reference
    EXPECT_EQ(logging::log_dll_references.load(), references);
    p->Destroy();
}

TEST_F(Lifecycle, StartWithoutTheBusLibraryLoaded) {
    // A copy left loaded by another test would let Start go further, so its absence is checked
    // first. Start does not load the library itself.
    ASSERT_EQ(::GetModuleHandleW((fixture::exe_folder() + L"msgbus.dll").c_str()), nullptr);
    EXPECT_EQ(plugin->Start(), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(log.lines(), Lines{contract::record_of(start, 4, contract::text::no_bus)});
    EXPECT_EQ(plugin->bus, nullptr);
}

// Start works in steps: bus, channel, subscriber. A failure leaves the results of the earlier
// steps in their fields and the later ones empty, and the next Start can go on from there.
TEST_F(Lifecycle, StartFailsWithoutChannelOrSubscriber) {
    fixture::BusLibrary library{&messaging};
    ASSERT_TRUE(library.loaded());
    fake::Core& core = messaging.bus.bus_core;

    core.refuse_channel = true;
    EXPECT_EQ(plugin->Start(), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(log.lines(), Lines{contract::record_of(start, 4, contract::text::no_channel)});
    EXPECT_EQ(plugin->bus, &messaging.bus);
    EXPECT_TRUE(plugin->channel.empty());
    // back() on an empty vector is undefined, so this has to be fatal.
    ASSERT_FALSE(core.asked_channels.empty());
    EXPECT_EQ(core.asked_channels.back(), "cl.zqauxsrv.actions");

    log.clear();
    core.refuse_channel = false;
    core.channel.refuse_subscriber = true;
    EXPECT_EQ(plugin->Start(), ERROR_FUNCTION_FAILED);
    EXPECT_EQ(log.lines(), Lines{contract::record_of(start, 4, contract::text::no_subscriber)});
    EXPECT_EQ(plugin->channel.get(), &core.channel);
    EXPECT_FALSE(plugin->subscription);
    EXPECT_EQ(log.scopes(), Lines{L"TandrelAgentPlugin::Start"});
}

// The second Start takes a new subscriber and returns the old one, so the plug-in holds one at a
// time and does not receive each message twice.
TEST_F(Lifecycle, StartSubscribesAndASecondStartHandsTheFirstSubscriberBack) {
    fixture::BusLibrary library{&messaging};
    fake::Channel& channel = messaging.bus.bus_core.channel;
    channel.refuse_subscriber = false;
    ASSERT_EQ(plugin->Start(), 0);
    fake::Subscriber* first = channel.last();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->callback, &on_bus_message);
    // The callback gets the plug-in back as a bare void*, so the pointer registered here must be
    // the one the callback expects.
    EXPECT_EQ(first->context, static_cast<void*>(plugin));
    EXPECT_EQ(first->flags, 0);
    EXPECT_TRUE(log.lines().empty());

    ASSERT_EQ(plugin->Start(), 0);
    fake::Subscriber* second = channel.last();
    ASSERT_NE(second, first);
    EXPECT_EQ(channel.unsubscribed_now(), std::vector<msgbus::isubscriber*>{first});

    plugin->Stop();
    plugin->UnInit();
    EXPECT_EQ(channel.unsubscribed_now().size(), 1u);  // Stop and UnInit keep the subscription
    plugin->Destroy();
    plugin = nullptr;
    // The second subscriber goes back on destruction, and the first is not returned again.
    EXPECT_EQ(channel.unsubscribed_now(), (std::vector<msgbus::isubscriber*>{first, second}));
}

// The callback is registered once; an error code from that call changes neither Start's result nor
// the log.
TEST_F(Lifecycle, StartSucceedsWhateverSetCallbackReports) {
    fixture::BusLibrary library{&messaging};
    messaging.bus.bus_core.channel.callback_result = ERROR_GEN_FAILURE;
    EXPECT_EQ(plugin->Start(), 0);
    EXPECT_EQ(messaging.bus.bus_core.channel.last()->set_callback_calls, 1);
    EXPECT_TRUE(log.lines().empty());
}

// Handing back goes through the channel that the subscriber names. If it names none, there is
// nowhere to return it, and destruction has to pass over it.
TEST_F(Lifecycle, DestroyingHandsBackOnlyASubscriberThatNamesItsChannel) {
    plugin->Destroy();  // never started: nothing to hand back
    plugin = nullptr;

    fixture::BusLibrary library{&messaging};
    fake::Channel& channel = messaging.bus.bus_core.channel;
    auto* p = new TandrelAgentPlugin;
    ASSERT_EQ(p->Start(), 0);
    // Set after Start, so the subscription itself was made in the ordinary way.
    channel.last()->ownerless = true;
    p->Destroy();
    EXPECT_TRUE(channel.unsubscribed_now().empty());
}

// One owner at a time: moving leaves the source empty, and assigning returns what the target held
// before.
TEST(SubscriptionHandle, MovingAndAssigningHandBackExactlyOnce) {
    fake::Channel channel;
    fake::Bus bus;
    msgbus::channel handle{&bus, &channel};
    EXPECT_FALSE(handle.empty());
    EXPECT_TRUE(msgbus::channel{}.empty());
    // Subscribing through an empty handle gives an empty subscription and does not reach for a
    // channel.
    EXPECT_FALSE(msgbus::channel{}.subscribe());
    {
        msgbus::subscription a = handle.subscribe();
        ASSERT_TRUE(a);
        EXPECT_EQ(a.owner_bus(), &bus);
        msgbus::isubscriber* first = a.get();
        msgbus::subscription b = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), first);
        EXPECT_TRUE(channel.unsubscribed_now().empty());
        b = handle.subscribe();  // the first goes back before the second takes its place
        EXPECT_EQ(channel.unsubscribed_now(), std::vector<msgbus::isubscriber*>{first});
        // A refused subscribe gives an empty object, whose destruction must not add to the count
        // below.
        channel.refuse_subscriber = true;
        EXPECT_FALSE(handle.subscribe());
    }
    // One came from the assignment and one from b leaving the block; the emptied a adds nothing.
    EXPECT_EQ(channel.unsubscribed_now().size(), 2u);
}

// Calls go by position in the table, as a separately built caller makes them. Moving, adding or
// reordering virtual functions would break such callers without a compile error.
TEST_F(Lifecycle, MicrosoftCallerSlots) {
    // 1 Init, 2 UnInit, 3 Start, 4 Stop; the bus library is not loaded here.
    EXPECT_EQ(raw::call<void*>(plugin, 0, InterfaceId(contract::id::IServPlugin)), static_cast<void*>(plugin));
    // A null context gives a result that needs no manager and is still proof that Init was
    // reached.
    EXPECT_EQ(raw::call<std::int32_t>(plugin, 1, static_cast<void*>(nullptr)), ERROR_INVALID_HANDLE);
    raw::call<void>(plugin, 2);
    EXPECT_EQ(raw::call<std::int32_t>(plugin, 3), ERROR_FUNCTION_FAILED);
    raw::call<void>(plugin, 4);
    // The order of the scopes shows that slots 1 to 4 lead to the intended functions. Slot 0
    // leaves no scope.
    EXPECT_EQ(log.scopes(), (Lines{L"TandrelAgentPlugin::Init", L"TandrelAgentPlugin::UnInit",
                                   L"TandrelAgentPlugin::Start", L"TandrelAgentPlugin::Stop"}));

    // 5 the destructor slot, 6 Destroy: each ends a started plug-in, which
    // shows in its subscriber being handed back.
    fixture::BusLibrary library{&messaging};
    fake::Channel& channel = messaging.bus.bus_core.channel;
    // Memory that does not come from new, because flags 0 must run the destructor without freeing;
    // the alignment is what placement new requires.
    alignas(TandrelAgentPlugin) unsigned char storage[sizeof(TandrelAgentPlugin)];
    auto* in_place = new (storage) TandrelAgentPlugin;
    ASSERT_EQ(in_place->Start(), 0);
    EXPECT_EQ(raw::call<void*>(in_place, 5, 0u), static_cast<void*>(storage));  // flags 0: storage kept
    EXPECT_EQ(channel.unsubscribed_now().size(), 1u);

    ASSERT_EQ(plugin->Start(), 0);
    // The object no longer exists after this, so the pointer is cleared to keep TearDown from
    // ending it a second time.
    raw::call<void*>(plugin, 5, 1u);  // flags 1: freed as well
    plugin = nullptr;
    EXPECT_EQ(channel.unsubscribed_now().size(), 2u);

    auto* third = new TandrelAgentPlugin;
    ASSERT_EQ(third->Start(), 0);
    raw::call<void>(third, 6);
    EXPECT_EQ(channel.unsubscribed_now().size(), 3u);
}

using Handling = fixture::WiredPlugin;

// The subscription outlasts both calls, so messages keep arriving. The payload is missing on
// purpose: the answer 87 is given before the client that UnInit returned would be needed.
TEST_F(Handling, AMessageAfterStopAndUnInitIsStillHandled) {
    plugin->Stop();
    plugin->UnInit();
    fake::Message message;
    message.has_data = false;
    deliver(message);
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{ERROR_INVALID_PARAMETER});
    ASSERT_EQ(plugin->Init(&context), 0);  // for the fixture's UnInit
}

// The context can be null or the address of a destroyed plug-in. In both cases the callback must
// return without a reply and without creating a message.
TEST_F(Handling, ACallbackForAPlugInThatIsGoneIsIgnored) {
    fake::Message message;
    message.has_data = false;
    on_bus_message(&message, nullptr);
    auto* s = subscriber;
    // Saved while the plug-in is alive; after Destroy it points to freed memory and serves as the
    // late callback's context.
    void* stale = s->context;
    plugin->UnInit();
    plugin->Destroy();
    plugin = nullptr;
    ASSERT_TRUE(fake::on_other_thread([&] { on_bus_message(&message, stale); }));
    EXPECT_TRUE(message.replies.empty());
    EXPECT_EQ(core().made_count(), 0u);
}

}  // namespace
