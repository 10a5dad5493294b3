#include "logging/trace_scope.h"

#include "logging/log_record.h"

namespace logging {

namespace {
std::size_t copy_cut(wchar_t* target, const wchar_t* source, std::size_t max_units) noexcept {
    std::size_t n = 0;
    if (source)
        for (; n < max_units && source[n]; ++n) target[n] = source[n];
    target[n] = L'\0';
    return n;
}
}  // namespace

trace_scope::names::names(const wchar_t* name) noexcept {
    const std::size_t n = copy_cut(call_name, name, name_size - 3);
    call_name[n] = L'(';
    call_name[n + 1] = L')';
    call_name[n + 2] = L'\0';
    copy_cut(plain_name, name, name_size - 1);
}

// Out of line, so that the texts' 1,040 bytes of stack are taken only by a
// scope whose record is written.
void trace_scope::write_entry() const noexcept {
    const names cut(name);
    log_reference reference{log_reference::take_now};
    write_record(reference.binding(), depth_enter, level_trace, this_module(), cut.plain_name, L"-> %s", cut.call_name);
}

void trace_scope::write_exit() const noexcept {
    log_reference reference{log_reference::take_now};
    const std::uint32_t elapsed = elapsed_ms(start_time, milliseconds_now());
    const names cut(name);
    write_record(reference.binding(), depth_leave, level_trace, this_module(), cut.plain_name, L"<- %s [%d]",
                 cut.call_name, static_cast<int>(elapsed));
}

}  // namespace logging
