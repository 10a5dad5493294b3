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

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "agent/user_name.h"
#include "bus/component_library.h"
#include "support/contract_loads.h"
#include "support/iat_patch.h"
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

// Every library load, as the loading module asked for it: which file
// was found is seen above, but with a full path only the flags decide
// where that library's own imports are looked for.
struct LoadCall {
    std::wstring path;
    bool extended;  // LoadLibraryExW, not LoadLibraryW
    HANDLE file;
    DWORD flags;
    bool loaded;
};
std::mutex load_calls_lock;
std::vector<LoadCall> load_calls;
decltype(&::LoadLibraryW) real_load = nullptr;
decltype(&::LoadLibraryExW) real_load_ex = nullptr;

void note_load(const LoadCall& call) {
    std::lock_guard<std::mutex> hold(load_calls_lock);
    load_calls.push_back(call);
}
HMODULE WINAPI noting_load(const wchar_t* path) {
    HMODULE module = real_load(path);
    note_load({path ? path : L"(null)", false, nullptr, 0, module != nullptr});
    return module;
}
HMODULE WINAPI noting_load_ex(const wchar_t* path, HANDLE file, DWORD flags) {
    HMODULE module = real_load_ex(path, file, flags);
    note_load({path ? path : L"(null)", true, file, flags, module != nullptr});
    return module;
}

std::wstring lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

// Each call judged by the rules; the files seen are added to seen.
std::vector<std::string> misloads(const std::vector<LoadCall>& calls, std::vector<std::wstring>& seen) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const LoadCall& call = calls[i];
        const std::wstring path = lower(call.path);
        const std::wstring file = path.substr(path.find_last_of(L'\\') + 1);
        const std::string what = std::string(file.begin(), file.end()) + " (call " + std::to_string(i + 1) + ")";
        const contract::loads::rule* rule = nullptr;
        for (const auto& r : contract::loads::rules)
            if (file == r.file) rule = &r;
        if (!rule) {
            out.push_back(what + ": a library no rule names");
            continue;
        }
        seen.push_back(file);
        // The attempts at one path since it last loaded.
        std::size_t attempt = 1;
        for (std::size_t j = i; j-- > 0 && lower(calls[j].path) == path && !calls[j].loaded;) ++attempt;
        const unsigned expected = attempt == 1 ? rule->first : attempt == 2 ? rule->retry : 0;
        if (!call.extended) out.push_back(what + ": LoadLibraryW, whose search includes the current directory");
        else if (call.file) out.push_back(what + ": a file handle");
        else if (expected == 0) out.push_back(what + ": attempt " + std::to_string(attempt) + ", more than the rule allows");
        else if (call.flags != expected)
            out.push_back(what + ": attempt " + std::to_string(attempt) + " with flags 0x" + [&] {
                char hex[16];
                std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(call.flags));
                return std::string(hex);
            }());
        if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') out.push_back(what + ": not a full path");
    }
    return out;
}

TEST_F(LibrarySearch, EveryLoadAsksForASearchThatLeavesOutTheCurrentDirectory) {
    load_calls.clear();
    std::vector<std::wstring> seen;
    {
        // A life of the shipped DLL: its log.dll, hostconfig.dll and
        // msgbus.dll (none there, so each absolute path is tried twice) and
        // its framework.dll.
        HMODULE agent = ::LoadLibraryW((exe_folder() + L"beside\\tandrelagent.dll").c_str());
        ASSERT_NE(agent, nullptr);
        {
            iat::scoped_patch plain(agent, "LoadLibraryW", reinterpret_cast<void*>(&noting_load));
            iat::scoped_patch extended(agent, "LoadLibraryExW", reinterpret_cast<void*>(&noting_load_ex));
            ASSERT_NE(extended.original(), nullptr) << "the agent loads through its imports";
            if (plain.original()) real_load = reinterpret_cast<decltype(real_load)>(plain.original());
            real_load_ex = reinterpret_cast<decltype(real_load_ex)>(extended.original());
            auto create = reinterpret_cast<CreateUserProcessImplementation_fn>(
                reinterpret_cast<void*>(::GetProcAddress(agent, "CreateUserProcessImplementation")));
            auto destroy = reinterpret_cast<DestroyUserProcessImplementation_fn>(
                reinterpret_cast<void*>(::GetProcAddress(agent, "DestroyUserProcessImplementation")));
            ASSERT_TRUE(create && destroy);
            IUserProcessImplementation* object = create();
            ASSERT_NE(object, nullptr);
            EXPECT_NE(raw::call<std::int32_t>(object, 2), 0);  // OnStarting: the fixture makes no ServMain
            destroy(object);
        }
        ::FreeLibrary(agent);
    }
    {
        // The user-name lookup, linked into this program.
        iat::scoped_patch extended(::GetModuleHandleW(nullptr), "LoadLibraryExW",
                                   reinterpret_cast<void*>(&noting_load_ex));
        real_load_ex = reinterpret_cast<decltype(real_load_ex)>(extended.original());
        std::wstring own;
        EXPECT_TRUE(UserNameUtils::GetUserNameForTL(own));
    }
    const std::vector<std::string> found = misloads(load_calls, seen);
    EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
    for (const auto& r : contract::loads::rules)
        EXPECT_NE(std::find(seen.begin(), seen.end(), r.file), seen.end())
            << "no load of " << std::string(r.file, r.file + std::wcslen(r.file)) << " was seen";
    // Each library the host's folder lacks was tried twice, by the rule's retry.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), L"msgbus.dll"), 2);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), L"hostconfig.dll"), 2);
}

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
