// Product information through the stand-in hostconfig.dll, whose calls are
// traced in an environment variable that outlives the library.

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "bus/product_info.h"
#include "bus/product_info_interface.h"
#include "userhost/plugin_releaser.h"
#include "bus_test_support.h"
#include "log_test_api.h"
#include "logging/log_dll.h"

namespace {

const std::wstring library_path = std::wstring(ZQ_UNITS_DIR) + L"\\config\\hostconfig.dll";

class ProductInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // The variables belong to the process, so values left by another test or the caller would
        // otherwise leak in.
        clear();
        bustest::set_env("ZQ_HOSTCONFIG_TRACE", "|");
    }
    void TearDown() override {
        clear();
        bustest::set_env("ZQ_HOSTCONFIG_TRACE", nullptr);
    }
    static void clear() {
        for (const char* name : {"ZQ_HOSTCONFIG_FAIL", "ZQ_HOSTCONFIG_INI", "ZQ_PRODUCT_Desktop", "ZQ_PRODUCT_app",
                                 "ZQ_PRODUCT_vaultry"})
            bustest::set_env(name, nullptr);
    }
    static std::string calls() { return bustest::get_env("ZQ_HOSTCONFIG_TRACE"); }
    // Takes no reference, so asking does not keep the library loaded.
    static bool loaded() { return ::GetModuleHandleW(library_path.c_str()) != nullptr; }
};

TEST_F(ProductInfo, ReadsTheThreeValuesAndGivesThePluginBackInOrder) {
    bustest::set_env("ZQ_PRODUCT_Desktop", "suite desktop");
    bustest::set_env("ZQ_PRODUCT_app", "tuneup");
    bustest::set_env("ZQ_PRODUCT_vaultry", "vault");

    // The values come back in the order of the queries, as the trace below shows.
    EXPECT_EQ(get_product_values(library_path), (std::vector<std::wstring>{L"suite desktop", L"tuneup", L"vault"}));
    EXPECT_EQ(calls(),
              "|create:productinfo;init:null;start;getinterface:IProductInfo;"
              "getvalue:400:Desktop;getvalue:306:app;getvalue:306:vaultry;"
              "stop;uninit;getinterface:IZqBaseInterface;destroy:productinfo;unload;");
    EXPECT_FALSE(loaded());
}

TEST_F(ProductInfo, EveryFailedStepGivesBackWhatWasMade) {
    struct FailCase {
        const char* step;
        std::int32_t status;
        const char* calls;
    };
    // Only steps that succeeded are undone: a failed init gets no uninit, a failed start gets
    // uninit but no stop, and a missing interface gets both. A failed create leaves nothing to
    // destroy, only the library to unload.
    const FailCase cases[] = {
        {"create", 1168, "|create:productinfo;unload;"},
        {"init", 21, "|create:productinfo;init:null;getinterface:IZqBaseInterface;destroy:productinfo;unload;"},
        {"start", 1062,
         "|create:productinfo;init:null;start;uninit;getinterface:IZqBaseInterface;destroy:productinfo;unload;"},
        {"interface", 31,
         "|create:productinfo;init:null;start;getinterface:IProductInfo;"
         "stop;uninit;getinterface:IZqBaseInterface;destroy:productinfo;unload;"},
    };
    for (const auto& c : cases) {
        bustest::set_env("ZQ_HOSTCONFIG_FAIL", c.step);
        // Started afresh for each case, because get_product_values at the end of the previous pass
        // added its own calls.
        bustest::set_env("ZQ_HOSTCONFIG_TRACE", "|");
        std::int32_t status = 0;
        {
            // The inner block ends the plugin's life before the trace is read, so the expected
            // calls include anything its destruction does.
            zq::framework::exported_plugin plugin = zq::framework::create_exported_plugin(library_path.c_str(), status);
            EXPECT_EQ(plugin.releaser, nullptr) << c.step;
            EXPECT_EQ(plugin.product_info, nullptr) << c.step;
        }
        EXPECT_EQ(status, c.status) << c.step;
        EXPECT_EQ(calls(), c.calls) << c.step;
        EXPECT_FALSE(loaded()) << c.step;
        // The same failure seen through the outer function: the caller gets an empty list and no
        // status.
        EXPECT_TRUE(get_product_values(library_path).empty()) << c.step;
    }
}

TEST_F(ProductInfo, SkipsMissingAnswersAndKeepsDuplicates) {
    struct ValuesCase {
        const char* desktop;  // null: the stand-in's default, "<error-not-found>"
        const char* app;
        const char* vaultry;
        std::vector<std::wstring> values;
    };
    // Only the exact texts "<error-not-found>" and "<null>" are dropped. A trailing space, other
    // capitals or a missing bracket makes an ordinary value, and equal answers are both kept.
    const ValuesCase cases[] = {
        {"<error-not-found>", "<null>", "vault", {L"vault"}},
        {"same", "same", nullptr, {L"same", L"same"}},
        {"<error-not-found> ", "<ERROR-NOT-FOUND>", "<error-not-found", {L"<error-not-found> ", L"<ERROR-NOT-FOUND>", L"<error-not-found"}},
        {nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        bustest::set_env("ZQ_PRODUCT_Desktop", c.desktop);
        bustest::set_env("ZQ_PRODUCT_app", c.app);
        bustest::set_env("ZQ_PRODUCT_vaultry", c.vaultry);
        EXPECT_EQ(get_product_values(library_path), c.values) << (c.desktop ? c.desktop : "(default)");
    }
}

TEST_F(ProductInfo, AnswersFromTheSettingsFile) {
    char folder[MAX_PATH];
    ASSERT_NE(::GetTempPathA(MAX_PATH, folder), 0u);
    const std::string ini = std::string(folder) + "zq_bus_hostconfig_test.ini";
    {
        std::ofstream file(ini);
        file << "[productinfo]\nDesktop=from file\nvaultry=<error-not-found>\n";
    }
    bustest::set_env("ZQ_HOSTCONFIG_INI", ini.c_str());
    bustest::set_env("ZQ_PRODUCT_app", "from environment");
    // Desktop comes from the file and app, which the file lacks, from the environment; vaultry is
    // answered with the not-found text and so is left out.
    EXPECT_EQ(get_product_values(library_path), (std::vector<std::wstring>{L"from file", L"from environment"}));
    ::DeleteFileA(ini.c_str());
}

TEST_F(ProductInfo, NoLibraryGivesAnEmptyListWithoutARecord) {
    // Holds logging for the whole test, so the record_count entry stays callable and both counts
    // come from the same log.
    logging::log_reference logging_held(logging::log_reference::take_now);
    HMODULE log = ::GetModuleHandleW(L"log.dll");
    ASSERT_NE(log, nullptr);
    auto record_count = standin::log_entries(log).record_count;
    ASSERT_NE(record_count, nullptr);
    // With logging off, an unchanged count would prove nothing.
    ASSERT_TRUE(logging::logging_on());

    const std::int32_t before = record_count();
    EXPECT_TRUE(get_product_values(std::wstring(ZQ_UNITS_DIR) + L"\\absent\\hostconfig.dll").empty());
    EXPECT_TRUE(get_product_values(L"hostconfig.dll").empty());
    EXPECT_EQ(record_count(), before);
    EXPECT_EQ(calls(), "|");
}

TEST_F(ProductInfo, ReleaserStopsUninitialisesDestroysAndFreesOnce) {
    std::int32_t status = 0;
    zq::framework::exported_plugin plugin = zq::framework::create_exported_plugin(library_path.c_str(), status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(plugin.product_info, nullptr);
    // Taking the releaser out separates the two stages checked below: release() ends the plugin,
    // and destroying the releaser frees the library. The interface pointer is cleared because it
    // must not be used once the plugin is destroyed.
    std::unique_ptr<zq::framework::details::exported_plugin_releaser> releaser = std::move(plugin.releaser);
    plugin.product_info = nullptr;
    ASSERT_NE(releaser, nullptr);

    // Drops the calls made during creation, leaving only those of the release.
    bustest::set_env("ZQ_HOSTCONFIG_TRACE", "|");
    EXPECT_EQ(releaser->release(), 0);
    EXPECT_EQ(calls(), "|stop;uninit;getinterface:IZqBaseInterface;destroy:productinfo;");
    EXPECT_TRUE(loaded());  // the destroy entry ran while its library was present

    // Adds just the unload; stop, uninit and destroy are not repeated after an explicit release().
    releaser.reset();
    EXPECT_EQ(calls(), "|stop;uninit;getinterface:IZqBaseInterface;destroy:productinfo;unload;");
    EXPECT_FALSE(loaded());
}

}  // namespace
