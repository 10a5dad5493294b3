// fwktools::CFramework and CFwkPluginManager against in-test framework fakes.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "logging/log_dll.h"
#include "tests/userhost/framework_peer.h"
#include "userhost/framework_interfaces.h"
#include "tests/userhost/log_records.h"
#include "userhost/framework.h"

namespace {

// Tests CFramework and the plug-in table against hand-written interface fakes, each of which
// writes the calls it gets into one shared Calls list. FakeMain passes that list to its loader,
// mode and manager, so the order across interfaces can be compared as a single string. Names for
// the table are laid out byte by byte in FrameworkString, and FakeAllocator notes which blocks
// come back. The fixture clears the log records before each test. Text is narrowed by cutting each
// character to a byte, so it must be ASCII; null gives an empty string.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text && *text; ++text) out += static_cast<char>(*text);
    return out;
}

struct Calls {
    std::vector<std::string> list;
    // Every entry is followed by a semicolon, the last one too: StopLoaded and UnInitMode give
    // "StopLoaded;UnInitMode;", an empty list gives "".
    std::string joined() const {
        std::string out;
        for (const auto& c : list) out += c + ";";
        return out;
    }
};

struct FakeLoader final : fwk::ILoader {
    explicit FakeLoader(Calls& c) : calls(c) {}
    void reserved0() override {}
    void reserved1() override {}
    void reserved2() override {}
    void reserved3() override {}
    void reserved4() override {}
    void reserved5() override {}
    void reserved6() override {}
    void reserved7() override {}
    void reserved8() override {}
    void reserved9() override {}
    void reserved10() override {}
    // The call is recorded before the result is returned, so a refused configuration still shows
    // in the list.
    std::int32_t LoadConfiguration(const wchar_t* xml) override {
        calls.list.push_back("LoadConfiguration:" + narrow(xml));
        return configuration_result;
    }
    std::int32_t StartLoaded() override {
        calls.list.push_back("StartLoaded");
        return start_result;
    }
    void StopLoaded() override { calls.list.push_back("StopLoaded"); }
    Calls& calls;
    std::int32_t configuration_result = 0, start_result = 0;
};

struct FakeMode final : fwk::IModeInterface {
    explicit FakeMode(Calls& c) : calls(c) {}
    void reserved0() override {}
    std::int32_t InitMode(std::int32_t mode) override {
        calls.list.push_back("InitMode:" + std::to_string(mode));
        return result;
    }
    void UnInitMode() override { calls.list.push_back("UnInitMode"); }
    Calls& calls;
    std::int32_t result = 0;
};

struct FakePluginManager final : fwk::IPluginManager {
    explicit FakePluginManager(Calls& c) : calls(c) {}
    void reserved0() override {}
    void FreePlugin(const wchar_t* name) override { calls.list.push_back("FreePlugin:" + narrow(name)); }
    Calls& calls;
};

struct FakeMain final : fwk::IMainObject {
    // The three fakes keep references to the same Calls object, which must outlive them.
    explicit FakeMain(Calls& c) : calls(c), loader(c), mode(c), manager(c) {}
    void reserved0() override {}
    // Recorded, unlike the two getters below, so expected strings name GetPluginManager but not
    // GetLoader or GetModeInterface.
    fwk::IPluginManager* GetPluginManager() override {
        calls.list.push_back("GetPluginManager");
        return &manager;
    }
    fwk::ILoader* GetLoader() override { return has_loader ? &loader : nullptr; }
    fwk::IModeInterface* GetModeInterface() override { return &mode; }
    Calls& calls;
    FakeLoader loader;
    FakeMode mode;
    FakePluginManager manager;
    bool has_loader = true;
};

struct FrameworkTest : ::testing::Test {
    void SetUp() override {
        // A fatal failure here skips the test body and the clear() below, which would call through
        // a null pointer if log.dll lacked its entries.
        ASSERT_TRUE(records.ready()) << "log.dll must lie beside the test";
        records.clear();
    }
    // Declared before log and so destroyed after it: the library stays loaded while the log
    // reference is given up.
    testlog::Records records;
    logging::log_reference log{logging::log_reference::take_now};
    Calls calls;
};

TEST_F(FrameworkTest, UnloadOnAnEmptyFrameworkDoesNothing) {
    fwktools::CFramework framework;
    framework.Unload();
    framework.Unload();
    EXPECT_TRUE(calls.list.empty());
    EXPECT_TRUE(records.all().empty());
    EXPECT_EQ(fwktools::fwk_plugin_manager_peer::plugin_manager(framework), nullptr);
}

TEST_F(FrameworkTest, InitializeAndUnloadRunInTheFixedOrder) {
    FakeMain main(calls);
    fwktools::CFramework framework;
    framework.set_main_object(&main);
    EXPECT_TRUE(framework.Initialize(L"Z:\\a\\\\x.xml", 4));
    EXPECT_EQ(calls.joined(), "LoadConfiguration:Z:\\a\\\\x.xml;InitMode:4;StartLoaded;GetPluginManager;");
    EXPECT_EQ(fwktools::fwk_plugin_manager_peer::plugin_manager(framework), &main.manager);
    EXPECT_TRUE(fwktools::framework_peer::mode_initialized(framework));

    calls.list.clear();
    framework.Unload();
    EXPECT_EQ(calls.joined(), "StopLoaded;UnInitMode;");
    EXPECT_EQ(fwktools::framework_peer::main_object(framework), nullptr);
    EXPECT_EQ(fwktools::fwk_plugin_manager_peer::plugin_manager(framework), nullptr);

    calls.list.clear();
    framework.Unload();  // the flag is still set, but nothing is left to stop
    EXPECT_TRUE(fwktools::framework_peer::mode_initialized(framework));
    EXPECT_TRUE(calls.list.empty());
}

TEST_F(FrameworkTest, FailedStepsAndWhatUnloadUndoes) {
    struct Case {
        const char* what;
        bool loader;
        std::int32_t configuration, mode, start;
        bool initialized;
        const char* initialize_calls;
        const char* unload_calls;
    };
    const Case cases[] = {
        {"no loader", false, 0, 0, 0, false, "", ""},
        {"XML refused", true, 13, 0, 0, false, "LoadConfiguration:x;", "StopLoaded;"},
        {"InitMode fails", true, 0, 1, 0, true, "LoadConfiguration:x;InitMode:4;StartLoaded;GetPluginManager;",
         "StopLoaded;"},
        {"StartLoaded fails", true, 0, 0, 5, false, "LoadConfiguration:x;InitMode:4;StartLoaded;",
         "StopLoaded;UnInitMode;"},
    };
    for (const auto& c : cases) {
        Calls local;
        FakeMain main(local);
        main.has_loader = c.loader;
        main.loader.configuration_result = c.configuration;
        main.mode.result = c.mode;
        main.loader.start_result = c.start;
        fwktools::CFramework framework;
        framework.set_main_object(&main);
        EXPECT_EQ(framework.Initialize(L"x", 4), c.initialized) << c.what;
        EXPECT_EQ(local.joined(), c.initialize_calls) << c.what;
        EXPECT_EQ(fwktools::fwk_plugin_manager_peer::plugin_manager(framework) != nullptr, c.initialized) << c.what;
        local.list.clear();
        framework.Unload();
        EXPECT_EQ(local.joined(), c.unload_calls) << c.what;
    }
}

// A framework string as the framework lays it out, with an allocator that
// records what it frees.
struct FakeAllocator {
    // Declaration order fixes the vtable positions: free_block is the third entry and release the
    // fourth. The destructor stands last so that it does not shift them.
    virtual void slot0() {}
    virtual void slot1() {}
    // Only notes the address. The memory belongs to the vectors in FrameworkString, which free it
    // themselves.
    virtual void free_block(void* block) { freed.push_back(block); }
    virtual void release() { ++released; }
    virtual ~FakeAllocator() = default;
    std::vector<void*> freed;
    int released = 0;
};

struct FrameworkString {
    // The block holds a guard at 0, the header's address at 4, a second guard at 12, the
    // characters from 16 and a last guard behind the terminator. For "four" the characters take 10
    // bytes, so the last guard is at 26 and the block has 30 bytes. The sizes assume 8-byte
    // pointers and 2-byte wchar_t.
    FrameworkString(const wchar_t* text, FakeAllocator* allocator, bool free_characters, bool free_header) {
        const std::size_t length = std::wcslen(text);
        block.assign(16 + (length + 1) * 2 + 4, 0);
        header.assign(40, 0);
        std::memcpy(header.data(), &allocator, 8);
        const std::uint64_t n = length;
        std::memcpy(header.data() + 16, &n, 8);
        header[32] = free_characters;
        header[33] = free_header;
        const std::uint32_t guard = 0xABCD;
        // The block keeps this address, so header must not be resized afterwards, and a copied
        // FrameworkString would still point to the original's header.
        unsigned char* header_address = header.data();
        std::memcpy(block.data(), &guard, 4);
        // Offset 4 is not aligned for an 8-byte pointer, hence memcpy and no direct store.
        std::memcpy(block.data() + 4, &header_address, 8);
        std::memcpy(block.data() + 12, &guard, 4);
        std::memcpy(block.data() + 16, text, (length + 1) * 2);
        std::memcpy(block.data() + 16 + (length + 1) * 2, &guard, 4);
    }
    const wchar_t* name() const { return reinterpret_cast<const wchar_t*>(block.data() + 16); }
    std::vector<unsigned char> block, header;
};

struct TestManager : fwktools::CFwkPluginManager {
    using CFwkPluginManager::set_plugin_manager;
};

fwktools::CFwkPluginManager::key_type key(std::uint8_t k) { return {k}; }

TEST_F(FrameworkTest, FreeAllPluginsGivesBackEveryReferenceInKeyOrder) {
    FakeAllocator allocator;
    FrameworkString beta(L"beta", &allocator, true, true);
    FrameworkString alpha(L"alpha", &allocator, true, false);
    FakePluginManager manager(calls);
    TestManager table;

    table.FreeAllPlugins();  // no manager: the table is left as it is
    fwktools::fwk_plugin_manager_peer::add_reference(table, key(2), beta.name());
    fwktools::fwk_plugin_manager_peer::add_reference(table, key(1), alpha.name());
    fwktools::fwk_plugin_manager_peer::add_reference(table, key(1), alpha.name());
    fwktools::fwk_plugin_manager_peer::add_reference(table, key(3), nullptr);
    table.FreeAllPlugins();
    EXPECT_EQ(fwktools::fwk_plugin_manager_peer::reference_count(table), 3u);
    EXPECT_TRUE(calls.list.empty());

    table.set_plugin_manager(&manager);
    table.FreeAllPlugins();
    EXPECT_EQ(calls.joined(), "FreePlugin:alpha;FreePlugin:beta;FreePlugin:;");
    EXPECT_EQ(fwktools::fwk_plugin_manager_peer::reference_count(table), 0u);
    const std::wstring function = L"fwktools::CFwkPluginManager::FreeAllPlugins";
    const int first = records.find(function, L"CFwkPluginManager::FreeAllPlugins: freeing 2 references of `alpha`");
    const int second = records.find(function, L"CFwkPluginManager::FreeAllPlugins: freeing 1 references of `beta`");
    const int third = records.find(function, L"CFwkPluginManager::FreeAllPlugins: freeing 1 references of ``");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);
    EXPECT_EQ(records.all().at(first).level, 16);
    // alpha: its characters only; beta: characters and header; one release each.
    const std::vector<void*> expected{alpha.block.data(), beta.block.data(), beta.header.data()};
    EXPECT_EQ(allocator.freed, expected);
    EXPECT_EQ(allocator.released, 2);

    calls.list.clear();
    table.FreeAllPlugins();  // an empty table: nothing to give back
    EXPECT_TRUE(calls.list.empty());
}

TEST_F(FrameworkTest, DestructionFreesLeftEntriesWithoutTheFramework) {
    FakeAllocator allocator;
    FrameworkString name(L"left", &allocator, true, true);
    {
        fwktools::CFramework framework;
        fwktools::fwk_plugin_manager_peer::add_reference(framework, key(7), name.name());
    }
    EXPECT_EQ(allocator.freed.size(), 2u);
    EXPECT_EQ(allocator.released, 1);
    EXPECT_TRUE(records.all().empty());
}

TEST_F(FrameworkTest, BrokenGuardEndsTheProcess) {
    for (std::size_t offset : {std::size_t{0}, std::size_t{12}, std::size_t{16 + 5 * 2}}) {
        EXPECT_DEATH(
            {
                FakeAllocator allocator;
                FrameworkString name(L"four", &allocator, true, true);
                name.block[offset] = 0;
                TestManager table;
                fwktools::fwk_plugin_manager_peer::add_reference(table, key(1), name.name());
            },
            "")
            << "guard at " << offset;
    }
}

}  // namespace
