#include "bus/component_library.h"

#include <utility>

#include "win32/module_files.h"

component_library load_component_library(const wchar_t* path, std::int32_t& status) noexcept {
    bool retried = false;
    win32::module_handle module = win32::load_library(path, &retried);
    if (retried) {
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
