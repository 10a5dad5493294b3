#include "logging/log_record.h"

#include <cstdarg>

namespace logging {

void write_record(CLogDLL* binding, std::uint16_t depth_step, std::int32_t level, HMODULE module,
                  const wchar_t* function, const wchar_t* format, ...) noexcept {
    if (!binding || !binding->LogWrite) return;
    va_list arguments;
    va_start(arguments, format);
    binding->LogWrite(depth_step, &level, module, function, format, arguments);
    va_end(arguments);
}

// LogWrite is never null once the binding is made: a missing export holds
// the fallback.
void write_referenced_record(std::int32_t level, const wchar_t* function, const wchar_t* format, ...) noexcept {
    CLogDLL* const binding = acquire_log_dll_inline();
    va_list arguments;
    va_start(arguments, format);
    binding->LogWrite(depth_none, &level, this_module(), function, format, arguments);
    va_end(arguments);
    release_log_dll_inline();
}

}  // namespace logging
