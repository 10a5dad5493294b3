/*
 * Checks how a module's folder is found and how a file name is joined to it. The decision is
 * tested first on made-up answers to the file name query, including ones that are hard to provoke,
 * then on real module handles through the error_code interface. Folders come back with their
 * trailing backslash, and a failure gives an empty folder together with an error code.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "bus/module_folder.h"
#include "logging/win_error.h"
#include "win32/module_files.h"

namespace {

// The name, result and last_error stand for one answer of the file name query; folder and error
// are what must be made of it.
struct FolderCase {
    const wchar_t* what;
    std::wstring name;
    DWORD result;
    DWORD last_error;
    std::wstring folder;
    DWORD error;  // 0 with a folder: success; else the Win32 code why
};

TEST(ModuleFolder, DecidesOnWhatWindowsAnswered) {
    // The only backslash is at index 3, so the expected folder is the first four characters. A
    // result of 32767 can mean an exact fit or a name cut short; only the last error tells the two
    // apart.
    std::wstring full(32767, L'x');
    full[3] = L'\\';
    const FolderCase cases[] = {
        {L"nested", L"C:\\suite\\host\\host.exe", 21, 0, L"C:\\suite\\host\\", 0},
        {L"root of a drive", L"C:\\host.exe", 11, 0, L"C:\\", 0},
        {L"no backslash", L"host.exe", 8, 0, L"", ERROR_GEN_FAILURE},
        {L"query failed", L"", 0, ERROR_MOD_NOT_FOUND, L"", ERROR_MOD_NOT_FOUND},
        {L"full buffer, no last error", full, 32767, 0, full.substr(0, 4), 0},
        {L"full buffer, cut short", full, 32767, ERROR_INSUFFICIENT_BUFFER, L"", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so an error from the previous one cannot pass for this one's.
        DWORD error = 0;
        const std::wstring folder = win32::folder_of_module_file(c.name.c_str(), c.result, c.last_error, error);
        EXPECT_EQ(folder, c.folder) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // A failed query that left no last error is no success either: no folder.
    DWORD error = 0;
    EXPECT_EQ(win32::folder_of_module_file(L"", 0, 0, error), L"");
}

TEST(ModuleFolder, FindsRealModules) {
    std::error_code error;
    const std::wstring exe_folder = dll::get_foldername(error);
    EXPECT_TRUE(dll::succeeded(error)) << error.message();
    EXPECT_EQ(exe_folder, std::wstring(ZQ_UNITS_DIR) + L"\\");

    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const std::wstring system_folder = dll::get_foldername(kernel, error);
    EXPECT_TRUE(dll::succeeded(error));
    ASSERT_FALSE(system_folder.empty());
    EXPECT_EQ(system_folder.back(), L'\\');
    EXPECT_NE(system_folder, exe_folder);

    // No module is loaded at this address, so the query fails with a real Windows error.
    HMODULE bogus = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x10));
    EXPECT_EQ(dll::get_foldername(bogus, error), L"");
    EXPECT_NE(error.value(), 0);
    // Error categories are compared by identity, so the address shows that the code is a Win32
    // one.
    EXPECT_EQ(&error.category(), &winapi::win_category());
}

TEST(ModuleFolder, JoinsWithOneBackslash) {
    const struct {
        const wchar_t* folder;
        const wchar_t* file;
        const wchar_t* joined;
    } cases[] = {
        {L"C:\\host\\", L"msgbus.dll", L"C:\\host\\msgbus.dll"},
        {L"C:\\host", L"msgbus.dll", L"C:\\host\\msgbus.dll"},
        {L"C:\\host\\", L"D:\\other\\msgbus.dll", L"D:\\other\\msgbus.dll"},
        {L"C:/host/", L"msgbus.dll", L"C:/host/msgbus.dll"},
        {L"\\\\server\\share\\", L"msgbus.dll", L"\\\\server\\share\\msgbus.dll"},
        {L"C:\\host", L"", L"C:\\host\\"},
        {L"", L"msgbus.dll", L"msgbus.dll"},
        // Absolute by the Windows rule, network and device roots too: replaces the folder.
        {L"C:\\host\\", L"\\\\srv\\share\\msgbus.dll", L"\\\\srv\\share\\msgbus.dll"},
        {L"C:\\host\\", L"\\\\?\\D:\\msgbus.dll", L"\\\\?\\D:\\msgbus.dll"},
        // From a root directory: keeps only the folder's drive or server.
        {L"C:\\host\\", L"\\lib\\msgbus.dll", L"C:\\lib\\msgbus.dll"},
        {L"\\\\server\\share\\", L"/lib/msgbus.dll", L"\\\\server/lib/msgbus.dll"},
        // Drive-relative: another drive replaces, the same drive appends.
        {L"C:\\host", L"D:msgbus.dll", L"D:msgbus.dll"},
        {L"C:\\host", L"C:msgbus.dll", L"C:\\host\\msgbus.dll"},
        {L"C:", L"msgbus.dll", L"C:msgbus.dll"},
    };
    // The join is textual: slashes are kept as given and nothing is looked up on disk, so the
    // folders need not exist.
    for (const auto& c : cases)
        EXPECT_EQ(dll::join_path(c.folder, c.file), c.joined) << c.folder << L" + " << c.file;
}

}  // namespace
