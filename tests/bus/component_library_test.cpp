/*
 * Covers loading a component library by path: which spellings count as absolute, and what a load
 * hands back in the module handle, the two entry points and the status. The path rule is checked
 * on strings alone, while the other tests load real DLLs from the units folder. After a failed or
 * released load, some of them ask Windows by full path whether the module is still mapped, so a
 * reference left behind by one test could upset another.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "bus/component_library.h"
#include "win32/module_files.h"

namespace {

const std::wstring units = ZQ_UNITS_DIR;

TEST(ComponentLibrary, RetriesOnlyAbsolutePaths) {
    struct RetryCase {
        const wchar_t* path;
        bool retried;
    };
    const RetryCase cases[] = {
        {L"C:\\suite\\hostconfig.dll", true}, {L"C:/suite/hostconfig.dll", true},
        {L"\\\\server\\share\\hostconfig.dll", true}, {L"hostconfig.dll", false},
        {L"suite\\hostconfig.dll", false},    {L"\\suite\\hostconfig.dll", false},  // no drive: relative
        {L"C:hostconfig.dll", false},         {L"\\\\?\\C:\\hostconfig.dll", true},
        {L"\\\\.\\C:\\hostconfig.dll", true}, {L"\\\\server", false},  // a root name without a root
        {L"\\\\\\x\\hostconfig.dll", false}, {L"//server/share/hostconfig.dll", true},
        {L"", false},                         {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::is_absolute_path(c.path), c.retried) << (c.path ? c.path : L"(null)");
}

// deps\dep_user.dll imports deps\dep_helper.dll, which plain loading does not
// find: only the retry, which searches the library's own folder, loads it.
TEST(ComponentLibrary, LoadsAnAbsolutePathOnTheRetry) {
    const std::wstring path = units + L"\\deps\\dep_user.dll";
    HMODULE plain = ::LoadLibraryW(path.c_str());
    // Freed before the assertion, so that a failed precondition does not leave the library mapped
    // for later tests.
    if (plain) ::FreeLibrary(plain);
    ASSERT_EQ(plain, nullptr) << "the scenario needs a library that plain loading cannot load";

    std::int32_t status = -1;
    component_library library = load_component_library(path.c_str(), status);
    ASSERT_NE(library.module.get(), nullptr);
    EXPECT_NE(library.create, nullptr);
    EXPECT_NE(library.destroy, nullptr);
    void* object = nullptr;
    EXPECT_EQ(library.create(L"x", InterfaceId{}, &object), 1168);  // its import resolved
    // The entry points lie inside the module, so neither may be called after this reset. The null
    // handle below shows that no other reference was left.
    library.module.reset();
    EXPECT_EQ(::GetModuleHandleW(path.c_str()), nullptr);
}

TEST(ComponentLibrary, NeverRetriesARelativePath) {
    // The tests run in the units folder, so this names the same library; a
    // retry with the altered search path would load it (it does under Wine).
    std::int32_t status = -1;
    component_library library = load_component_library(L"deps\\dep_user.dll", status);
    EXPECT_EQ(library.module.get(), nullptr);
    EXPECT_EQ(library.create, nullptr);
    EXPECT_EQ(library.destroy, nullptr);
    // With -1 as the starting value, these two checks prove that some error code was written
    // without fixing which one.
    EXPECT_NE(status, -1);
    EXPECT_NE(status, 0);
    EXPECT_EQ(::GetModuleHandleW((units + L"\\deps\\dep_user.dll").c_str()), nullptr);
}

TEST(ComponentLibrary, FailuresLeaveNothingLoaded) {
    const std::wstring no_destroy = units + L"\\no_destroy.dll";
    // Error 127 (procedure not found) rather than 126 (module not found) means that the DLL was
    // found but lacked an export. It must then be unloaded again, and create must not point into
    // it.
    std::int32_t status = 0;
    component_library library = load_component_library(no_destroy.c_str(), status);
    EXPECT_EQ(library.module.get(), nullptr);
    EXPECT_EQ(library.create, nullptr);
    EXPECT_EQ(status, ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(::GetModuleHandleW(no_destroy.c_str()), nullptr);

    status = 0;
    library = load_component_library((units + L"\\absent.dll").c_str(), status);
    EXPECT_EQ(library.module.get(), nullptr);
    EXPECT_EQ(status, ERROR_MOD_NOT_FOUND);
}

TEST(ComponentLibrary, SuccessAtOnceLeavesTheStatusAlone) {
    const std::wstring path = units + L"\\config\\hostconfig.dll";
    // An arbitrary marker: a load that works the first time does not write the status, so callers
    // must judge success by the module.
    std::int32_t status = 4242;
    component_library library = load_component_library(path.c_str(), status);
    ASSERT_NE(library.module.get(), nullptr);
    EXPECT_EQ(status, 4242);
    library.module.reset();
}

}  // namespace
