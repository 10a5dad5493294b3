#include "bus/component_library.h"

#include <utility>

namespace {
bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace

// The Windows rule of the standard path type, spelled out: MinGW's path type
// knows drive roots only and would take network and device paths for
// relative ones.
bool retries_with_altered_search_path(const wchar_t* path) noexcept {
    if (!path) return false;
    const bool drive_letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    if (drive_letter && path[1] == L':') return is_separator(path[2]);
    if (path[0] == L'\\' && path[1] == L'?' && path[2] == L'?' && path[3] == L'\\') return true;  // \??\ prefix
    if (!is_separator(path[0]) || !is_separator(path[1])) return false;
    if ((path[2] == L'?' || path[2] == L'.') && is_separator(path[3])) return true;  // device root
    // A network root \\server needs a name and a root directory after it.
    if (path[2] == L'\0' || is_separator(path[2])) return false;
    for (const wchar_t* c = path + 3; *c; ++c)
        if (is_separator(*c)) return true;
    return false;
}

component_library load_component_library(const wchar_t* path, std::int32_t& status) noexcept {
    // Neither attempt searches the current directory or PATH for the
    // library's own imports; the second adds the library's own folder.
    win32::module_handle module{::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)};
    if (!module) {
        if (retries_with_altered_search_path(path))
            module.reset(
                ::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
        status = static_cast<std::int32_t>(::GetLastError());
        if (!module) return component_library{};
    }
    auto create = win32::get_proc<ZqCreateObject_fn>(module.get(), "ZqCreateObject");
    auto destroy = create ? win32::get_proc<ZqDestroyObject_fn>(module.get(), "ZqDestroyObject") : nullptr;
    if (!create || !destroy) {
        status = static_cast<std::int32_t>(::GetLastError());
        return component_library{};  // module frees the library
    }
    return component_library{std::move(module), create, destroy};
}
