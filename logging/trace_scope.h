#pragma once
// The entry-and-exit record pair of an operation.

#include <cstddef>
#include <cstdint>

namespace logging {

// Milliseconds between two readings of the millisecond clock; a wrap of the
// clock does not matter in unsigned 32-bit arithmetic.
constexpr std::uint32_t elapsed_ms(std::uint32_t start, std::uint32_t now) noexcept { return now - start; }

class trace_scope {
public:
    static constexpr std::size_t name_size = 260;

    // Writes "-> %s" with "name()" at level 32, depth step 1.
    explicit trace_scope(const wchar_t* name) noexcept;
    // Writes "<- %s [%d]" with "name()" and the elapsed milliseconds, depth step 0xFFFF.
    ~trace_scope();
    trace_scope(const trace_scope&) = delete;
    trace_scope& operator=(const trace_scope&) = delete;

    std::uint32_t start_time;
    wchar_t call_name[name_size];   // the name cut to 257 units, then "()"
    wchar_t plain_name[name_size];  // the name cut to 259 units
};

}  // namespace logging
