#pragma once
// No module in the native build: the library's folder is never asked for.

#include <windows.h>

namespace logging {
inline HMODULE this_module() noexcept { return nullptr; }
}  // namespace logging
