#pragma once
// A suite component library loaded by full path, with its two component
// exports resolved: the way a framework reaches a plug-in library.

#include <windows.h>

#include <string>

#include "bus/component_entries.h"
#include "win32/owners.h"

namespace component_dll {

struct library {
    explicit library(const wchar_t* path)
        : module(::LoadLibraryW(path)), load_error(module ? ERROR_SUCCESS : ::GetLastError()) {
        if (!module) return;
        create = win32::get_proc<ZqCreateObject_fn>(module.get(), "ZqCreateObject");
        destroy = win32::get_proc<ZqDestroyObject_fn>(module.get(), "ZqDestroyObject");
    }
    bool complete() const { return module && create && destroy; }

    win32::module_handle module;  // declared first: freed after everything it made
    DWORD load_error;
    ZqCreateObject_fn create = nullptr;
    ZqDestroyObject_fn destroy = nullptr;
};

}  // namespace component_dll
