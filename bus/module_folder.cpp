#include "bus/module_folder.h"

#include "logging/win_error.h"
#include "win32/module_files.h"

namespace dll {

namespace {
std::wstring query(HMODULE module, std::error_code& error) noexcept {
    DWORD code = 0;
    std::wstring folder = win32::module_folder(module, code);
    // Even a failure without a last error is reported as a Win32 code.
    error = folder.empty() ? winapi::make_win32_error(code) : std::error_code(0, std::system_category());
    return folder;
}

using win32::is_separator;

// The root name of a Windows path: a drive ("C:") or a network or device
// name ("\\server", "\\?"); 0 when there is none.
std::size_t root_name_length(const std::wstring& path) noexcept {
    if (path.size() >= 2 && path[1] == L':' &&
        ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')))
        return 2;
    if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
        std::size_t end = 3;
        while (end < path.size() && !is_separator(path[end])) ++end;
        return end;
    }
    return 0;
}
}  // namespace

std::wstring get_foldername(HMODULE& module, std::error_code& error) noexcept { return query(module, error); }

std::wstring get_foldername(std::error_code& error) noexcept { return query(nullptr, error); }

// The Windows path-join rule, without std::filesystem (its path code and the
// conversion facets it brings would be most of the DLL): an absolute file, an
// empty folder or another root name replaces the folder; a file from a root
// directory keeps only the folder's root name; otherwise one separator goes
// in unless the folder ends with one or is a bare drive ("C:" joins as
// "C:file", relative to that drive's current folder).
std::wstring join_path(const std::wstring& folder, const std::wstring& file) {
    const std::size_t folder_root = root_name_length(folder);
    const std::size_t file_root = root_name_length(file);
    if (folder.empty() || win32::is_absolute_path(file.c_str()) ||
        (file_root != 0 && file.compare(0, file_root, folder, 0, folder_root) != 0))
        return file;
    if (file_root < file.size() && is_separator(file[file_root]))
        return folder.substr(0, folder_root).append(file, file_root, std::wstring::npos);
    std::wstring joined = folder;
    const bool bare_drive = folder_root == 2 && folder.size() == 2;
    if (!bare_drive && !is_separator(folder.back())) joined += L'\\';
    joined.append(file, file_root, std::wstring::npos);
    return joined;
}

}  // namespace dll
