#include "bus/module_folder.h"

#include <memory>

#include "bus/component_library.h"
#include "logging/win_error.h"

namespace dll {

namespace {
constexpr DWORD name_buffer_size = 32767;

std::wstring query(HMODULE module, std::error_code& error) noexcept {
    try {
        std::wstring buffer(name_buffer_size, L'\0');
        const DWORD result = ::GetModuleFileNameW(module, &buffer[0], name_buffer_size);
        const DWORD last_error = ::GetLastError();
        return folder_from_module_file_name(buffer.c_str(), result, last_error, error);
    } catch (...) {
        error = winapi::make_win32_error(ERROR_NOT_ENOUGH_MEMORY);
        return std::wstring();
    }
}
}  // namespace

std::wstring folder_from_module_file_name(const wchar_t* name, DWORD result, DWORD last_error,
                                          std::error_code& error) noexcept {
    try {
        if (result == 0) {
            error = winapi::make_win32_error(last_error);
            return std::wstring();
        }
        // A full buffer with a last error means the name was cut; with none
        // the name is used as it is.
        if (result >= name_buffer_size && last_error != 0) {
            error = winapi::make_win32_error(last_error);
            return std::wstring();
        }
        std::wstring folder(name, result > name_buffer_size ? name_buffer_size : result);
        const auto slash = folder.find_last_of(L'\\');
        if (slash == std::wstring::npos) {
            error = winapi::make_win32_error(ERROR_GEN_FAILURE);
            return std::wstring();
        }
        folder.resize(slash + 1);
        folder.shrink_to_fit();
        error = std::error_code(0, std::system_category());
        return folder;
    } catch (...) {
        error = winapi::make_win32_error(ERROR_NOT_ENOUGH_MEMORY);
        return std::wstring();
    }
}

std::wstring get_foldername(HMODULE& module, std::error_code& error) noexcept { return query(module, error); }

std::wstring get_foldername(std::error_code& error) noexcept { return query(nullptr, error); }

namespace {
bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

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

// The Windows path-join rule, without std::filesystem (its path code and the
// conversion facets it brings would be most of the DLL): an absolute file, an
// empty folder or another root name replaces the folder; a file from a root
// directory keeps only the folder's root name; otherwise one separator goes
// in unless the folder ends with one or is a bare drive ("C:" joins as
// "C:file", relative to that drive's current folder).
std::wstring join_path(const std::wstring& folder, const std::wstring& file) {
    const std::size_t folder_root = root_name_length(folder);
    const std::size_t file_root = root_name_length(file);
    if (folder.empty() || retries_with_altered_search_path(file.c_str()) ||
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
