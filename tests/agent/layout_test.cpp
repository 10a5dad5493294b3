// Tables that cross a library boundary, called as a Microsoft-built peer
// calls them: slot by index, object first, the destructor slot with flags.

#include <gtest/gtest.h>

#include <new>

#include "support/contract.h"
#include "support/raw_table.h"
#include "userhost/host_interfaces.h"

namespace {

// The counters are globals, so they outlive the fixture object that GoogleTest makes for each
// test, and a destructor that has already run can still report here.
int destroyed = 0;
int freed = 0;

struct StopEventOnly final : IUserProcessStopEvent {
    // The destructor below is private, so a caller cannot delete the object directly and has to
    // end it through this slot, whose flags decide whether the storage is freed too.
    ZQ_DEFINE_DESTRUCTOR_SLOT(StopEventOnly)
    InterfaceId* GetStopEventId(InterfaceId* result) override {
        *result = contract::id::StopEventId;
        return result;
    }
    bool IsStopEventEnabled() override { return true; }
    // Found in class scope before the global one, so a free that the destructor slot makes for
    // this class is counted apart from the destructor run.
    static void operator delete(void* p) noexcept {
        ++freed;
        ::operator delete(p);
    }

private:
    ~StopEventOnly() { ++destroyed; }
};

// Two tables, like the user-process implementation: each destructor slot
// ends the whole object.
struct TwoBases final : IUserProcessImplementation, IUserProcessStopEvent {
    ZQ_DEFINE_DESTRUCTOR_SLOT(TwoBases)
    void* GetInterface(InterfaceId id) override {
        // The static_cast moves the pointer to the second base, whose table pointer the caller
        // will use; returning plain this would hand out the first table.
        if (id == contract::id::IUserProcessStopEvent) return static_cast<IUserProcessStopEvent*>(this);
        return id == contract::id::IUserProcessImplementation ? static_cast<IUserProcessImplementation*>(this) : nullptr;
    }
    std::int32_t OnStarting() override { return 1234; }
    void OnStopping() override {}
    void OnCrash() override {}
    void OnEndSession() override {}
    InterfaceId* GetStopEventId(InterfaceId* result) override {
        *result = contract::id::StopEventId;
        return result;
    }
    bool IsStopEventEnabled() override { return true; }
    int payload[16] = {};
    static void operator delete(void* p) noexcept {
        ++freed;
        ::operator delete(p);
    }

private:
    ~TwoBases() { ++destroyed; }
};

class RawTables : public ::testing::Test {
protected:
    void SetUp() override { destroyed = freed = 0; }
};

TEST_F(RawTables, StopEventTableHasTheMicrosoftLayout) {
    IUserProcessStopEvent* object = new StopEventOnly;
    InterfaceId id{};
    // Slot 1: this first, the result buffer second, the buffer returned.
    EXPECT_EQ(raw::call<InterfaceId*>(object, 1, &id), &id);
    // The halves are written out here instead of compared with the contract constant, so a changed
    // constant fails the test.
    EXPECT_EQ(id.first, 0xb1cc0934ec2fb510u);
    EXPECT_EQ(id.second, 0xd036eab85c994f5du);
    EXPECT_TRUE(raw::call<bool>(object, 2));
    // Slot 0 with flags 1: destroyed and freed.
    raw::call<void*>(object, 0, 1u);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(freed, 1);
}

TEST_F(RawTables, DestructorSlotWithoutFreeingKeepsTheStorage) {
    // This storage is on the stack, so a free by the slot would pass operator delete a pointer
    // that never came from the heap.
    alignas(StopEventOnly) unsigned char storage[sizeof(StopEventOnly)];
    IUserProcessStopEvent* object = new (storage) StopEventOnly;
    EXPECT_EQ(raw::call<void*>(object, 0, 0u), static_cast<void*>(storage));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(freed, 0);
}

TEST_F(RawTables, EitherTableOfTwoBasesEndsTheWholeObject) {
    for (std::size_t through_second : {0u, 1u}) {
        // GoogleTest runs SetUp once per test, not once per loop pass, so the counters of the
        // first pass must be cleared by hand.
        SetUp();
        auto* object = new TwoBases;
        void* primary = static_cast<IUserProcessImplementation*>(object);
        void* second = raw::call<void*>(primary, 0, InterfaceId(contract::id::IUserProcessStopEvent));
        ASSERT_NE(second, nullptr);
        // The two bases sit at different addresses, so a call through the second table has to get
        // back to the start of the object before it frees anything.
        EXPECT_NE(second, primary);
        EXPECT_EQ(raw::call<void*>(primary, 0, InterfaceId(contract::id::IUserProcessImplementation)), primary);
        EXPECT_EQ(raw::call<std::int32_t>(primary, 2), 1234);  // OnStarting after the one destructor slot
        InterfaceId id{};
        EXPECT_EQ(raw::call<InterfaceId*>(second, 1, &id), &id);
        EXPECT_EQ(id, contract::id::StopEventId);
        // The destructor slot is 1 in the first table, after GetInterface, and 0 in the second.
        // Each pass ends its object through one of them, and both must give one destruction and
        // one free.
        raw::call<void*>(through_second ? second : primary, through_second ? 0 : 1, 1u);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(freed, 1);
    }
}

TEST(Layout, SlotPositionsOfTheComponentModel) {
    // The slot index of a member, as g++ lays the table out.
    struct Probe final : IServPlugin {
        void* GetInterface(InterfaceId) override { return reinterpret_cast<void*>(0); }
        std::int32_t Init(IPlgHostContext*) override { return 1; }
        void UnInit() override {}
        std::int32_t Start() override { return 3; }
        void Stop() override {}
    } probe;
    // Init and Start return their own slot numbers, 1 and 3, so a call that lands on the other one
    // shows up as a wrong value.
    EXPECT_EQ(raw::call<std::int32_t>(&probe, 1, static_cast<void*>(nullptr)), 1);
    EXPECT_EQ(raw::call<std::int32_t>(&probe, 3), 3);
    static_assert(sizeof(InterfaceId) == 16 && alignof(InterfaceId) == 8, "two 64-bit halves");
}

}  // namespace
