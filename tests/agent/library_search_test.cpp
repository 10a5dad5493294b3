// Where the libraries the agent loads by full path find their own imports:
// beside them and in the system, never in the current directory. The
// fixture framework.dll imports zqsearchdep.dll, which says where it was
// loaded from.
//   beside\  tandrelagent.dll, framework.dll, zqsearchdep.dll
//   alone\   tandrelagent.dll, framework.dll
//   cwd\     zqsearchdep.dll (the current directory of the attempts)
// Beside this program, the host, lies a planted winmm.dll, and native DLLs
// come first (WINEDLLOVERRIDES), as Windows has it for a DLL that is not a
// known one.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "bus/component_library.h"
#include "support/raw_table.h"
#include "userhost/host_interfaces.h"

namespace {

std::wstring exe_folder() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, &path[0], 32768));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

class LibrarySearch : public ::testing::Test {
protected:
    void SetUp() override {
        ::GetCurrentDirectoryW(MAX_PATH, before_);
        ASSERT_TRUE(::SetCurrentDirectoryW((exe_folder() + L"cwd").c_str()));
        ::SetEnvironmentVariableW(L"ZQ_SEARCH_DEP_LOADED", nullptr);
        ASSERT_EQ(::GetModuleHandleW(L"zqsearchdep.dll"), nullptr);
    }
    void TearDown() override { ::SetCurrentDirectoryW(before_); }

    // Where zqsearchdep.dll was loaded from, or empty.
    static std::wstring dependency_loaded_from() {
        wchar_t path[MAX_PATH] = {};
        return ::GetEnvironmentVariableW(L"ZQ_SEARCH_DEP_LOADED", path, MAX_PATH) ? path : L"";
    }

    // The host's start of the agent that lies in folder: creation,
    // OnStarting, destruction; OnStarting's result.
    static std::int32_t start_agent_in(const std::wstring& folder) {
        HMODULE agent = ::LoadLibraryW((folder + L"tandrelagent.dll").c_str());
        EXPECT_NE(agent, nullptr);
        if (!agent) return -1;
        auto create = reinterpret_cast<CreateUserProcessImplementation_fn>(
            reinterpret_cast<void*>(::GetProcAddress(agent, "CreateUserProcessImplementation")));
        auto destroy = reinterpret_cast<DestroyUserProcessImplementation_fn>(
            reinterpret_cast<void*>(::GetProcAddress(agent, "DestroyUserProcessImplementation")));
        std::int32_t started = -1;
        if (IUserProcessImplementation* object = create ? create() : nullptr) {
            started = raw::call<std::int32_t>(object, 2);  // OnStarting
            destroy(object);
        }
        ::FreeLibrary(agent);
        return started;
    }

    wchar_t before_[MAX_PATH] = {};
};

TEST_F(LibrarySearch, TheFrameworksDependencyIsTakenFromBesideItAtTheFirstAttempt) {
    EXPECT_NE(start_agent_in(exe_folder() + L"beside\\"), 0);  // the fixture makes no ServMain
    EXPECT_EQ(dependency_loaded_from(), exe_folder() + L"beside\\zqsearchdep.dll");
}

TEST_F(LibrarySearch, ADependencyOnlyInTheCurrentDirectoryIsNeverLoaded) {
    EXPECT_NE(start_agent_in(exe_folder() + L"alone\\"), 0);
    EXPECT_EQ(dependency_loaded_from(), L"");

    std::int32_t status = 0;
    const component_library library = load_component_library((exe_folder() + L"alone\\framework.dll").c_str(), status);
    EXPECT_EQ(library.module.get(), nullptr);
    EXPECT_NE(status, 0);
    EXPECT_EQ(dependency_loaded_from(), L"");
    EXPECT_EQ(::GetModuleHandleW(L"zqsearchdep.dll"), nullptr);
}

TEST_F(LibrarySearch, AWinmmPlantedBesideTheHostIsNotLoadedWithTheAgent) {
    const std::wstring planted = exe_folder() + L"winmm.dll";
    HMODULE agent = ::LoadLibraryW((exe_folder() + L"beside\\tandrelagent.dll").c_str());
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(::GetModuleHandleW(planted.c_str()), nullptr);
    ::FreeLibrary(agent);

    // A library that imports winmm.dll would take the planted copy: the scenario is real.
    HMODULE bare = ::LoadLibraryW(L"winmm.dll");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(::GetModuleHandleW(planted.c_str()), bare);
    ::FreeLibrary(bare);
}

TEST_F(LibrarySearch, TheComponentLoaderTakesTheDependencyFromBesideTheLibrary) {
    std::int32_t status = 0;
    const component_library library = load_component_library((exe_folder() + L"beside\\framework.dll").c_str(), status);
    ASSERT_NE(library.module.get(), nullptr);
    EXPECT_EQ(dependency_loaded_from(), exe_folder() + L"beside\\zqsearchdep.dll");
}

}  // namespace
