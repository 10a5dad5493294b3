#include "logging/trace_scope.h"

#include <windows.h>

#include "logging/log_record.h"

namespace logging {

namespace {
// The millisecond clock: GetTickCount, from kernel32, not winmm's
// timeGetTime. winmm.dll is not a known DLL, so a static import of it is
// looked for in the host's folder first, and loading it at run time would
// map it and its dependencies into every host for one clock. Both count
// milliseconds in 32 bits and wrap alike; GetTickCount steps with the
// system timer (10 to 16 ms unless a process asked for a finer one), which
// is fine for the elapsed time of a diagnostic record.
std::uint32_t milliseconds_now() noexcept { return ::GetTickCount(); }

std::size_t copy_cut(wchar_t* target, const wchar_t* source, std::size_t max_units) noexcept {
    std::size_t n = 0;
    if (source)
        for (; n < max_units && source[n]; ++n) target[n] = source[n];
    target[n] = L'\0';
    return n;
}
}  // namespace

trace_scope::trace_scope(const wchar_t* name) noexcept : start_time(milliseconds_now()) {
    const std::size_t n = copy_cut(call_name, name, name_size - 3);
    call_name[n] = L'(';
    call_name[n + 1] = L')';
    call_name[n + 2] = L'\0';
    copy_cut(plain_name, name, name_size - 1);
    if (logging_on()) {
        log_reference reference{log_reference::take_now};
        write_record(reference.binding(), depth_enter, level_trace, this_module(), plain_name, L"-> %s", call_name);
    }
}

trace_scope::~trace_scope() {
    if (!logging_on()) return;
    log_reference reference{log_reference::take_now};
    const std::uint32_t elapsed = elapsed_ms(start_time, milliseconds_now());
    write_record(reference.binding(), depth_leave, level_trace, this_module(), plain_name, L"<- %s [%d]", call_name,
                 static_cast<int>(elapsed));
}

}  // namespace logging
