#pragma once
#include <windows.h>

// The linker's symbol for the start of the image this code is linked into.
extern "C" IMAGE_DOS_HEADER __ImageBase;  // NOLINT(bugprone-reserved-identifier): the linker's name

namespace logging {
// This library's own module handle: every record carries it, and the log
// library and the wizard are looked for in its folder.
inline HMODULE this_module() noexcept { return reinterpret_cast<HMODULE>(&__ImageBase); }
}  // namespace logging
