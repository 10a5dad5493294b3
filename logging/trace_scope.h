#pragma once
// The entry-and-exit record pair of an operation.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "logging/log_dll.h"

namespace logging {

// Milliseconds between two readings of the millisecond clock; a wrap of the
// clock does not matter in unsigned 32-bit arithmetic.
constexpr std::uint32_t elapsed_ms(std::uint32_t start, std::uint32_t now) noexcept { return now - start; }

// The millisecond clock: GetTickCount, from kernel32, not winmm's
// timeGetTime. winmm.dll is not a known DLL, so a static import of it is
// looked for in the host's folder first, and loading it at run time would
// map it and its dependencies into every host for one clock. Both count
// milliseconds in 32 bits and wrap alike; GetTickCount steps with the
// system timer (10 to 16 ms unless a process asked for a finer one), which
// is fine for the elapsed time of a diagnostic record.
inline std::uint32_t milliseconds_now() noexcept { return ::GetTickCount(); }

class trace_scope {
public:
    static constexpr std::size_t name_size = 260;

    // The two texts of the scope's records, each cut to its fixed field.
    struct names {
        explicit names(const wchar_t* name) noexcept;
        wchar_t call_name[name_size];   // the name cut to 257 units, then "()"
        wchar_t plain_name[name_size];  // the name cut to 259 units
    };

    // Writes "-> %s" with "name()" at level 32, depth step 1. While logging
    // is off a scope reads the clock, keeps the name's address and tests
    // the count once: the name is cut into the texts above only for a
    // record that is written, so that a scope nobody logs copies nothing.
    explicit trace_scope(const wchar_t* scope_name) noexcept : start_time(milliseconds_now()), name(scope_name) {
        if (logging_on()) write_entry();
    }
    // Writes "<- %s [%d]" with "name()" and the elapsed milliseconds, depth
    // step 0xFFFF; decided anew, so logging switched on inside the scope
    // still gets the exit record.
    ~trace_scope() {
        if (logging_on()) write_exit();
    }
    trace_scope(const trace_scope&) = delete;
    trace_scope& operator=(const trace_scope&) = delete;

    std::uint32_t start_time;
    // Not copied: the names are literals, or otherwise outlive the scope.
    const wchar_t* name;

private:
    void write_entry() const noexcept;
    void write_exit() const noexcept;
};

}  // namespace logging
