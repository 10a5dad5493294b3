// The plug-in exports of the real DLL, called as the framework calls them.

#include <gtest/gtest.h>

#include <windows.h>

#include "agent/interface_ids.h"
#include "bus/component_entries.h"
#include "logging/win32_owners.h"

namespace {

TEST(DllExports, UnknownNamesAndBadArguments) {
    win32::module_handle dll{::LoadLibraryW(ZQ_AGENT_DLL)};
    ASSERT_TRUE(dll) << "error " << ::GetLastError();
    auto create = reinterpret_cast<ZqCreateObject_fn>(reinterpret_cast<void*>(::GetProcAddress(dll.get(), "ZqCreateObject")));
    auto destroy = reinterpret_cast<ZqDestroyObject_fn>(reinterpret_cast<void*>(::GetProcAddress(dll.get(), "ZqDestroyObject")));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(destroy, nullptr);

    EXPECT_EQ(create(L"tandrelagent", ids::IServPlugin, nullptr), ERROR_INVALID_DATA);
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(nullptr, ids::IServPlugin, &object), ERROR_INVALID_DATA);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(create(L"nobody", ids::IServPlugin, &object), ERROR_NOT_FOUND);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(create(L"", ids::IZqBaseInterface, &object), ERROR_NOT_FOUND);
    destroy(L"nobody", reinterpret_cast<void*>(0x1));  // ignored
    destroy(L"tandrelagent", nullptr);               // ignored
}

}  // namespace
