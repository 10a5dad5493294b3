/*
 * Tests the chain of object factories headed by the global factory_list, using two small classes
 * in place of real plug-ins. Constructing a factory puts it at the head and destroying it unlinks
 * it, so declaration order decides which class is asked first. CreateObject walks from the head,
 * testing id and then name, and counts a reference on one shared object, which DestroyObject gives
 * back under the same name. Tests must return every reference they take, because the fixture
 * checks for leftovers.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "agent/factory.h"
#include "support/contract.h"

namespace {

// A plug-in-shaped test class with one chain of bases, like the agent's own.
struct Gadget final : IServPlugin {
    // Static, so that a test can still read the count after the shared object is gone.
    static int alive;
    static bool refuse_memory;

    Gadget() { ++alive; }
    static bool answers(InterfaceId id) { return id == contract::id::IZqBaseInterface || id == contract::id::IServPlugin; }
    void* GetInterface(InterfaceId id) override { return answers(id) ? this : nullptr; }
    std::int32_t Init(IPlgHostContext*) override { return 0; }
    void UnInit() override {}
    std::int32_t Start() override { return 0; }
    void Stop() override {}
    void Destroy() { delete this; }

    // Hides the global forms, so a Gadget can only be made with new (std::nothrow). When this
    // returns null the constructor is skipped, and alive stays unchanged.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        return refuse_memory ? nullptr : ::operator new(size, std::nothrow);
    }
    static void operator delete(void* p) noexcept { ::operator delete(p); }

private:
    // Private, so outside code must end a Gadget through Destroy().
    ~Gadget() { --alive; }
};
int Gadget::alive = 0;
bool Gadget::refuse_memory = false;

// A second class answering other ids, for the walk along the chain.
struct Sprocket final : IZqBaseInterface {
    // Shares only the base id with Gadget, so a walk that has to pass the gadget factory must ask
    // for that id.
    static bool answers(InterfaceId id) { return id == contract::id::IZqBaseInterface || id == contract::id::imsgbus; }
    void* GetInterface(InterfaceId id) override { return answers(id) ? this : nullptr; }
    void Destroy() { delete this; }
};

constexpr InterfaceId kUnknown{1, 2};

// TearDown runs before the factories are destroyed, so it can still read their counters. It also
// clears refuse_memory, which is static and would otherwise carry over into the next test.
class FactoryChain : public ::testing::Test {
protected:
    // Declared in this order, so the gadget factory heads the chain.
    zqFactory<Sprocket> sprockets{L"sprocket", L"cog"};
    zqFactory<Gadget> gadgets{L"gadget"};
    void TearDown() override {
        EXPECT_EQ(gadgets.references, 0);
        EXPECT_EQ(Gadget::alive, 0);
        Gadget::refuse_memory = false;
    }
};

TEST_F(FactoryChain, ResultCodesInTheirOrderOfChecks) {
    struct Case {
        const wchar_t* name;
        InterfaceId id;
        std::int32_t status;
        bool object;
    };
    const Case cases[] = {
        {L"gadget", contract::id::IServPlugin, ERROR_SUCCESS, true},
        {L"gadget", contract::id::IZqBaseInterface, ERROR_SUCCESS, true},
        {L"Gadget", contract::id::IZqBaseInterface, ERROR_NOT_FOUND, false},  // names are case-sensitive
        {L"", contract::id::IZqBaseInterface, ERROR_NOT_FOUND, false},        // an empty alternate name matches nothing
        {L"nobody", contract::id::IZqBaseInterface, ERROR_NOT_FOUND, false},
        {L"nobody", contract::id::IServPlugin, ERROR_INVALID_DATA, false},  // a later factory's class refuses the id
        {L"nobody", kUnknown, ERROR_INVALID_DATA, false},        // the id is tested before the name
        {L"sprocket", contract::id::imsgbus, ERROR_INVALID_DATA, false},  // refused by the head of the chain first
        {nullptr, contract::id::IServPlugin, ERROR_INVALID_DATA, false},
    };
    for (const auto& c : cases) {
        // The non-null start value shows that a failing call sets the pointer to null itself; if
        // it were left alone, the check on object would fail.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory_list->CreateObject(c.name, c.id, &object), c.status) << (c.name ? c.name : L"(null)");
        EXPECT_EQ(object != nullptr, c.object);
        // Returns the reference at once, so each row starts with no object alive.
        if (object) factory_list->DestroyObject(c.name, object);
    }
    EXPECT_EQ(factory_list->CreateObject(L"gadget", contract::id::IServPlugin, nullptr), ERROR_INVALID_DATA);
}

TEST_F(FactoryChain, SharesOneObjectUntilTheLastReference) {
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(factory_list->CreateObject(L"gadget", contract::id::IServPlugin, &first), 0);
    ASSERT_EQ(factory_list->CreateObject(L"gadget", contract::id::IZqBaseInterface, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(gadgets.references, 2);
    // Looks up the live object without taking a reference, so there is nothing to give back for
    // it.
    EXPECT_EQ(factory_list->GetObjectInterface(contract::id::IServPlugin), first);
    EXPECT_EQ(gadgets.references, 2);

    factory_list->DestroyObject(L"gadget", first);
    EXPECT_EQ(Gadget::alive, 1);
    factory_list->DestroyObject(L"gadget", nullptr);  // null changes nothing
    factory_list->DestroyObject(L"nobody", second);   // nor does a name nobody owns
    EXPECT_EQ(gadgets.references, 1);
    factory_list->DestroyObject(L"gadget", second);
    EXPECT_EQ(Gadget::alive, 0);
    EXPECT_EQ(gadgets.instance, nullptr);

    // A surplus give-back leaves the count at 0, so the next create works.
    factory_list->DestroyObject(L"gadget", second);
    EXPECT_EQ(gadgets.references, 0);
    void* fresh = nullptr;
    ASSERT_EQ(factory_list->CreateObject(L"gadget", contract::id::IServPlugin, &fresh), 0);
    EXPECT_EQ(gadgets.references, 1);
    factory_list->DestroyObject(L"gadget", fresh);
}

// Both names lead to one factory and one object, so the count reaches 2 and a reference may be
// given back under either name. The base id is needed here: the gadget factory comes first and
// would refuse imsgbus before any name was compared.
TEST_F(FactoryChain, WalksToTheFactoryThatOwnsTheName) {
    void* by_name = nullptr;
    void* by_alternate = nullptr;
    ASSERT_EQ(factory_list->CreateObject(L"sprocket", contract::id::IZqBaseInterface, &by_name), 0);
    ASSERT_EQ(factory_list->CreateObject(L"cog", contract::id::IZqBaseInterface, &by_alternate), 0);
    EXPECT_EQ(by_name, by_alternate);
    EXPECT_EQ(sprockets.references, 2);
    EXPECT_EQ(factory_list->GetObjectInterface(contract::id::imsgbus), by_name);
    factory_list->DestroyObject(L"cog", by_name);
    factory_list->DestroyObject(L"sprocket", by_name);
    EXPECT_EQ(sprockets.references, 0);
    // With the last reference gone the lookup answers null; it does not create an object.
    EXPECT_EQ(factory_list->GetObjectInterface(contract::id::imsgbus), nullptr);
}

TEST_F(FactoryChain, NoMemoryLeavesTheLockAndTheStateAlone) {
    Gadget::refuse_memory = true;
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory_list->CreateObject(L"gadget", contract::id::IServPlugin, &object), ERROR_OUTOFMEMORY);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(gadgets.references, 0);
    EXPECT_EQ(gadgets.instance, nullptr);
    bool entered = false;
    // A critical section can be entered again by the thread that holds it, so a try from the
    // test's own thread would succeed even with the lock left held. Only another thread can tell.
    std::thread([&] {
        entered = ::TryEnterCriticalSection(gadgets.lock.native()) != FALSE;
        if (entered) ::LeaveCriticalSection(gadgets.lock.native());
    }).join();
    EXPECT_TRUE(entered) << "the lock was left held";
}

// Works without the fixture and compares with the head saved at the start, so it holds whatever
// factories are already linked.
TEST(FactoryList, DestroyingAFactoryUnlinksIt) {
    zqFactoryBase* before = factory_list;
    {
        zqFactory<Sprocket> a{L"a"};
        {
            zqFactory<Sprocket> b{L"b"};
            EXPECT_EQ(factory_list, &b);
            EXPECT_EQ(b.next, &a);
        }
        EXPECT_EQ(factory_list, &a);
        zqFactory<Sprocket> c{L"c"};
        {
            // Unlinking from the middle of the chain.
            auto* middle = new zqFactory<Sprocket>{L"m"};
            // The chain is now d, middle, c, a. The middle one lives on the heap so that it can go
            // before d, and its removal must join d to c.
            zqFactory<Sprocket> d{L"d"};
            delete middle;
            EXPECT_EQ(d.next, &c);
        }
    }
    EXPECT_EQ(factory_list, before);
}

}  // namespace
