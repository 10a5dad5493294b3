#pragma once
// Folders of loaded modules and of the process's executable file.

#include <windows.h>

#include <string>
#include <system_error>

namespace dll {

// The folder of the module's file, ending with a backslash, or an empty
// string: win32::module_folder, with its error as an error code (0 in the
// system category on success, else the Win32 code in the Win32 category).
// Never throws.
std::wstring get_foldername(HMODULE& module, std::error_code& error) noexcept;
// The same for the process's executable file.
std::wstring get_foldername(std::error_code& error) noexcept;

// Only 0 in the system category is success: a failed query whose last error
// was 0 still gives 0, but in the Win32 category, and an empty folder.
inline bool succeeded(const std::error_code& error) noexcept {
    return error.value() == 0 && error.category() == std::system_category();
}

// The Windows join: an absolute right-hand side replaces the left;
// otherwise a separator goes in only when the left does not end with one.
std::wstring join_path(const std::wstring& folder, const std::wstring& file);

}  // namespace dll
