// The plug-in exports of the real DLL, called as the framework calls them.

#include <gtest/gtest.h>

#include <windows.h>

#include "support/contract.h"
#include "bus/component_entries.h"
#include "support/component_dll.h"
#include "support/raw_table.h"
#include "userhost/framework_interfaces.h"

namespace {

// The real DLL, loaded afresh for each test, and its plug-in exports.
class DllExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.module) << "error " << dll.load_error;
        ASSERT_NE(create, nullptr);
        ASSERT_NE(destroy, nullptr);
    }

    component_dll::library dll{ZQ_AGENT_DLL};
    ZqCreateObject_fn create = dll.create;
    ZqDestroyObject_fn destroy = dll.destroy;
};

TEST_F(DllExports, UnknownNamesAndBadArguments) {

    EXPECT_EQ(create(L"tandrelagent", contract::id::IServPlugin, nullptr), ERROR_INVALID_DATA);
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(nullptr, contract::id::IServPlugin, &object), ERROR_INVALID_DATA);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(L"nobody", contract::id::IServPlugin, &object), ERROR_NOT_FOUND);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(create(L"", contract::id::IZqBaseInterface, &object), ERROR_NOT_FOUND);
    destroy(L"nobody", reinterpret_cast<void*>(0x1));  // ignored
    destroy(L"tandrelagent", nullptr);               // ignored
}

// A framework context without a component manager, as a Microsoft-built
// framework lays it out.
struct EmptyContext final : IPlgHostContext {
    void reserved0() override {}
    IPlgComponentManager* GetComponentManager() override { return nullptr; }
};

TEST_F(DllExports, TheAgentPlugInThroughTheRealExports) {

    void* plugin = nullptr;
    ASSERT_EQ(create(L"tandrelagent", contract::id::IServPlugin, &plugin), ERROR_SUCCESS);
    ASSERT_NE(plugin, nullptr);
    void* base = nullptr;
    EXPECT_EQ(create(L"tandrelagent", contract::id::IZqBaseInterface, &base), ERROR_SUCCESS);
    EXPECT_EQ(base, plugin);  // one chain of bases, one shared object
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(L"tandrelagent", contract::id::ISafeElevatedRunClient, &other), ERROR_INVALID_DATA);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(create(L"TandrelAgent", contract::id::IServPlugin, &other), ERROR_NOT_FOUND);
    EXPECT_EQ(other, nullptr);

    // The framework's calls, slot by slot: 0 GetInterface, 1 Init, 2 UnInit,
    // 3 Start, 4 Stop. No bus library is loaded in this process.
    EXPECT_EQ(raw::call<void*>(plugin, 0, InterfaceId(contract::id::IZqBaseInterface)), plugin);
    EXPECT_EQ(raw::call<void*>(plugin, 0, InterfaceId(contract::id::imsgbus)), nullptr);
    EmptyContext context;
    EXPECT_EQ(raw::call<std::int32_t>(plugin, 1, static_cast<IPlgHostContext*>(&context)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(raw::call<std::int32_t>(plugin, 3), ERROR_FUNCTION_FAILED);
    raw::call<void>(plugin, 4);
    raw::call<void>(plugin, 2);

    // Two creates share the object; the second give-back ends it, and the
    // next create makes a fresh one.
    destroy(L"tandrelagent", base);
    EXPECT_EQ(raw::call<void*>(plugin, 0, InterfaceId(contract::id::IServPlugin)), plugin);  // still alive
    destroy(L"tandrelagent", plugin);
    void* fresh = nullptr;
    ASSERT_EQ(create(L"tandrelagent", contract::id::IServPlugin, &fresh), ERROR_SUCCESS);
    EXPECT_EQ(raw::call<void*>(fresh, 0, InterfaceId(contract::id::IServPlugin)), fresh);
    destroy(L"tandrelagent", fresh);
}

}  // namespace
