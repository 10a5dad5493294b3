// No msgbus.dll and no hostconfig.dll beside the executable.

#include <gtest/gtest.h>

#include <windows.h>

#include "bus/bus_binding.h"
#include "bus/get_bus.h"
#include "bus/module_folder.h"
#include "bus/product_info.h"
#include "bus_test_support.h"
#include "log_test_api.h"
#include "logging/log_dll.h"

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

// A msgbus.dll of another folder, loaded by someone else, is not the bus:
// only the copy in the executable's folder is.
TEST(BusMissing, AnotherFoldersMsgbusIsNotTheBus) {
    std::error_code error;
    const std::wstring other = dll::get_foldername(error) + L"elsewhere\\msgbus.dll";
    ASSERT_TRUE(dll::succeeded(error));
    HMODULE loaded = ::LoadLibraryW(other.c_str());
    ASSERT_NE(loaded, nullptr) << "a copy of the stand-in bus lies in elsewhere\\";
    EXPECT_EQ(::GetModuleHandleW(L"msgbus.dll"), loaded);  // found by its bare name
    EXPECT_EQ(msgbus::get_bus(), nullptr);
    ::FreeLibrary(loaded);
}

}  // namespace
