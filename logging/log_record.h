#pragma once
// Log records: the one path by which records leave this library.

#include <windows.h>

#include <cstdint>

// ZQ_LOG expands to calls of both where it is used.
#include "logging/log_dll.h"      // IWYU pragma: keep
#include "logging/this_module.h"  // IWYU pragma: keep

namespace logging {

enum level : std::int32_t {
    level_error = 4,   // failures: refused or failed calls, missing objects or data
    level_info = 16,   // notable events and values
    level_trace = 32,  // trace scopes and fine detail
};

constexpr std::uint16_t depth_enter = 1;
constexpr std::uint16_t depth_leave = 0xFFFF;  // minus one
constexpr std::uint16_t depth_none = 0;

// Hands one record to the binding's LogWrite; its result is not used.
void write_record(CLogDLL* binding, std::uint16_t depth_step, std::int32_t level, HMODULE module,
                  const wchar_t* function, const wchar_t* format, ...) noexcept;

// A log record at a level: takes a reference of its own, writes with depth
// step 0 and this library's module handle, and gives the reference back,
// in one call.
void write_referenced_record(std::int32_t level, const wchar_t* function, const wchar_t* format, ...) noexcept;

}  // namespace logging

// Writes one record at a level for a function: ZQ_LOG(4, L"X::f", L"code %d", code).
// While logging is off nothing is done and no argument is evaluated.
#define ZQ_LOG(level_value, function_name, ...)                                                                       \
    do {                                                                                                              \
        if (::logging::logging_on()) ::logging::write_referenced_record((level_value), (function_name), __VA_ARGS__); \
    } while (false)
