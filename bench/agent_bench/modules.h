#pragma once
// What the benchmark programs ask of Windows more than once: their own
// folder, and an entry of a library that may not have been loaded.

#include <windows.h>

#include <string>

#include "win32/owners.h"

inline std::wstring exe_folder() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, &path[0], 32768));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

template <class Fn>
Fn entry(HMODULE module, const char* name) {
    return module ? win32::get_proc<Fn>(module, name) : nullptr;
}
