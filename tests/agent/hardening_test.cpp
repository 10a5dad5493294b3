// The shipped DLL's hardening at run time, in a small DLL built the same
// way: a stack overflow ends the process with STATUS_STACK_BUFFER_OVERRUN
// rather than going on, and the cookie it is caught by is random.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring exe_path() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, &path[0], 32768));
    return path;
}

std::wstring folder() {
    const std::wstring path = exe_path();
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Runs this program again with the argument; its exit code.
DWORD run_self(const wchar_t* argument) {
    std::wstring line = L"\"" + exe_path() + L"\" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0xFFFFFFFF;
    ::WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return code;
}

// The child's part: load the DLL and do what the argument says; it prints
// the cookie, or returns 0 after the overflow when nothing stopped it.
int child(const std::string& what) {
    HMODULE dll = ::LoadLibraryW((folder() + L"zqoverflow.dll").c_str());
    if (!dll) return 2;
    if (what == "--cookie") {
        auto cookie = reinterpret_cast<std::size_t (*)()>(reinterpret_cast<void*>(::GetProcAddress(dll, "ZqStackCookie")));
        if (!cookie) return 3;
        std::printf("cookie=%016llx\n", static_cast<unsigned long long>(cookie()));
        return 0;
    }
    const bool copy = what.find("copy") != std::string::npos;
    auto overflow = reinterpret_cast<int (*)(const char*, std::size_t)>(
        reinterpret_cast<void*>(::GetProcAddress(dll, copy ? "ZqOverflowCopy" : "ZqOverflowStack")));
    if (!overflow) return 3;
    std::vector<char> text(256, 'A');
    overflow(text.data(), what.find("fits") != std::string::npos ? 16 : text.size());
    return 0;
}

TEST(StackProtector, AnOverflowEndsTheProcessWithStackBufferOverrun) {
    // Both end in __fastfail, which Windows and Wine alike turn into
    // STATUS_STACK_BUFFER_OVERRUN, seen by no handler of the process.
    struct Case {
        const wchar_t* argument;
        DWORD exit_code;
    };
    const Case cases[] = {
        {L"--stack", 0xC0000409u},       // past the buffer byte by byte: the cookie, at the return
        {L"--copy", 0xC0000409u},        // memcpy of a known destination: the fortified copy, before it writes
        {L"--stack-fits", 0u},           // within the buffer: both return normally
        {L"--copy-fits", 0u},
    };
    for (const auto& c : cases) EXPECT_EQ(run_self(c.argument), c.exit_code) << testing::PrintToString(std::wstring(c.argument));
}

TEST(StackProtector, TheLoaderRandomisesTheCookie) {
    HMODULE dll = ::LoadLibraryW((folder() + L"zqoverflow.dll").c_str());
    ASSERT_NE(dll, nullptr);
    auto cookie = reinterpret_cast<std::size_t (*)()>(reinterpret_cast<void*>(::GetProcAddress(dll, "ZqStackCookie")));
    ASSERT_NE(cookie, nullptr);
    // The default value the image carries; the loader replaces it because
    // the load configuration points at it.
    EXPECT_NE(cookie(), std::size_t{0x00002B992DDFA232ULL});
    EXPECT_NE(cookie(), 0u);
    ::FreeLibrary(dll);
}

}  // namespace

int main(int argc, char** argv) {
    // The child's arguments; GoogleTest's own begin with --gtest.
    if (argc == 2 && std::strncmp(argv[1], "--", 2) == 0 && std::strncmp(argv[1], "--gtest", 7) != 0)
        return child(argv[1]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
