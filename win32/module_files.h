#pragma once
// The one way the library finds a module's folder and loads another library
// of the suite. Every layer uses these; the names and texts the system fixes
// for its callers (dll::get_foldername's error code, the wizard's
// "**?|badpath") are made from them where those callers live.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string>

#include "win32/owners.h"

namespace win32 {

inline bool is_separator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// Windows' rule for an absolute path, spelled out: a drive root ("C:\",
// "C:/"), a network root with a name and a root directory after it
// ("\\server\share"), a device root ("\\?\", "\\.\") or the "\??\" prefix.
// "C:file" and "\file" are relative to a current folder. MinGW's path type
// knows drive roots only and would take the others for relative ones.
inline bool is_absolute_path(const wchar_t* path) noexcept {
    if (!path) return false;
    const bool drive_letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    if (drive_letter && path[1] == L':') return is_separator(path[2]);
    if (path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') return true;
    if (!is_separator(path[0]) || !is_separator(path[1])) return false;
    if ((path[2] == L'?' || path[2] == L'.') && is_separator(path[3])) return true;
    if (path[2] == L'\0' || is_separator(path[2])) return false;
    for (const wchar_t* c = path + 3; *c; ++c)
        if (is_separator(*c)) return true;
    return false;
}

// The most units GetModuleFileNameW is given for a module's path.
constexpr DWORD module_path_units = 32767;

// The folder of a module's file, given what GetModuleFileNameW answered:
// the path's first result units, the result and the last error read right
// after the call. The folder ends with its last backslash; an empty answer
// is a failure, with error the Win32 code why (the call's last error, which
// may be 0; ERROR_GEN_FAILURE for a path without a backslash;
// ERROR_NOT_ENOUGH_MEMORY). A full buffer with a last error was cut short;
// with none the path is used as it is.
inline std::wstring folder_of_module_file(const wchar_t* path, DWORD result, DWORD last_error, DWORD& error) noexcept {
    try {
        if (result == 0 || !path || (result >= module_path_units && last_error != 0)) {
            error = last_error;
            return std::wstring();
        }
        std::wstring folder(path, result > module_path_units ? module_path_units : result);
        const std::size_t slash = folder.find_last_of(L'\\');
        if (slash == std::wstring::npos) {
            error = ERROR_GEN_FAILURE;
            return std::wstring();
        }
        folder.resize(slash + 1);
        folder.shrink_to_fit();
        return folder;
    } catch (...) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return std::wstring();
    }
}

// The folder of a loaded module's file, or of the process's executable for
// a null module: empty on failure, with error set as above.
inline std::wstring module_folder(HMODULE module, DWORD& error) noexcept {
    // The path's buffer is the one large block: asked for without an
    // exception, so that the log binding can do without one too.
    struct block_delete {
        void operator()(wchar_t* block) const noexcept { ::operator delete(block); }
    };
    const std::unique_ptr<wchar_t, block_delete> path(
        static_cast<wchar_t*>(::operator new((module_path_units + 1) * sizeof(wchar_t), std::nothrow)));
    if (!path) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return std::wstring();
    }
    const DWORD result = ::GetModuleFileNameW(module, path.get(), module_path_units);
    const DWORD last_error = ::GetLastError();
    return folder_of_module_file(path.get(), result, last_error, error);
}

// Loads a library of the suite by its path. Neither attempt searches the
// current directory or PATH for it or its imports: the first takes the
// system's default folders; when it fails and the path is absolute, a
// second also searches the library's own folder (a search Windows defines
// for absolute paths only). A relative path is not tried again. On failure
// the thread's last error is that of the last attempt; retried, when given,
// says whether the first attempt failed.
inline module_handle load_library(const wchar_t* path, bool* retried = nullptr) noexcept {
    module_handle module{::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)};
    if (retried) *retried = !module;
    if (!module && is_absolute_path(path))
        module.reset(
            ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
    return module;
}

}  // namespace win32
