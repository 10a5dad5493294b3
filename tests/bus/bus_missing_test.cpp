// No msgbus.dll and no hostconfig.dll beside the executable; a copy of the
// stand-in bus lies in a folder of its own, elsewhere\.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "bus/bus_binding.h"
#include "bus/bus_interfaces.h"
#include "bus/client_settings.h"
#include "bus/get_bus.h"
#include "bus/module_folder.h"
#include "bus/product_info.h"
#include "bus_test_support.h"
#include "log_test_api.h"
#include "logging/log_dll.h"
#include "tests/support/iat_patch.h"

namespace {

TEST(BusMissing, EverythingIsEmptyAndSilent) {
    logging::log_reference logging_held(logging::log_reference::take_now);
    auto record_count = standin::log_entries(::GetModuleHandleW(L"log.dll")).record_count;
    ASSERT_NE(record_count, nullptr);
    const std::int32_t before = record_count();

    std::error_code error;
    const std::wstring folder = dll::get_foldername(error);
    ASSERT_TRUE(dll::succeeded(error));
    EXPECT_TRUE(get_product_values(folder + L"hostconfig.dll").empty());

    msgbus::bus_binding binding = msgbus::create_bus_binding(msgbus::make_client_settings());
    EXPECT_FALSE(binding.registered());
    EXPECT_TRUE(binding.client_name().empty());
    EXPECT_EQ(msgbus::get_bus(), nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"msgbus.dll"), nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"hostconfig.dll"), nullptr);
    EXPECT_EQ(record_count(), before);
}

// The names this program looks loaded modules up by, as it asks.
std::vector<std::wstring> looked_up;
decltype(&::GetModuleHandleW) real_lookup = nullptr;
HMODULE WINAPI noting_lookup(LPCWSTR name) {
    looked_up.push_back(name ? name : L"(null)");
    return real_lookup(name);
}

// A msgbus.dll of another folder, loaded by someone else, is not the bus:
// only the copy in the executable's folder is, asked for by its full path.
TEST(BusMissing, AnotherFoldersMsgbusIsNotTheBus) {
    std::error_code error;
    const std::wstring folder = dll::get_foldername(error);
    ASSERT_TRUE(dll::succeeded(error));
    HMODULE loaded = ::LoadLibraryW((folder + L"elsewhere\\msgbus.dll").c_str());
    ASSERT_NE(loaded, nullptr) << "a copy of the stand-in bus lies in elsewhere\\";
    EXPECT_EQ(::GetModuleHandleW(L"msgbus.dll"), loaded);  // found by its bare name
    {
        iat::scoped_patch noting(::GetModuleHandleW(nullptr), "GetModuleHandleW", reinterpret_cast<void*>(&noting_lookup));
        ASSERT_NE(noting.original(), nullptr);
        real_lookup = reinterpret_cast<decltype(real_lookup)>(noting.original());
        looked_up.clear();
        EXPECT_EQ(msgbus::get_bus(), nullptr);
    }
    EXPECT_EQ(looked_up, std::vector<std::wstring>{folder + L"msgbus.dll"});
    ::FreeLibrary(loaded);
}

}  // namespace
