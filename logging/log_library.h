#pragma once
// The entries of the suite's log library (log.dll) as this library calls
// them. Entries with C linkage, no tables: log.dll is built with Microsoft's
// compiler, and under MSVC, clang in Microsoft mode and MinGW g++ alike a
// va_list is a plain pointer and the level travels by pointer.

#include <windows.h>

#include <cstdarg>
#include <cstdint>

extern "C" {
using LogWrite_fn = std::int32_t (*)(std::uint16_t depth_step, const std::int32_t* level, HMODULE module,
                                     const wchar_t* function, const wchar_t* format, va_list arguments);
using LogIsEnabled_fn = bool (*)();
using LogVoid_fn = std::int32_t (*)();
using LogRemoveModule_fn = std::int32_t (*)(const char* name);
}
