#pragma once
// The optimizer request: one value from the payload the service writes to
// the wizard's command line, and one table of its text fields that the
// decoder, the command line, the ANSI check and the payload bound all read.
// Adding an option is one member and one row.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class MemoryStream;

namespace agent {

// Empty texts and a timestamp of 0 are absent.
struct optimizer_request {
    std::wstring type;
    std::wstring sevents;
    std::wstring cevents;
    std::wstring source;
    std::wstring name;
    std::wstring id;
    std::wstring user_name;
    std::wstring params_b64;
    std::int64_t timestamp = 0;
};

struct request_text {
    std::wstring optimizer_request::*member;
    // The option's name on the command line, after "--".
    const wchar_t* option;
    // Its place among the payload's counted strings, 0 first.
    std::size_t wire_place;
};

// The text fields in the command line's order. The timestamp, the one
// number, comes after all of them both in the payload and on the line.
// One row a field, kept so by hand.
// clang-format off
inline constexpr request_text request_texts[] = {
    {&optimizer_request::type,       L"type",       1},
    {&optimizer_request::sevents,    L"sevents",    2},
    {&optimizer_request::cevents,    L"cevents",    3},
    {&optimizer_request::source,     L"source",     4},
    {&optimizer_request::name,       L"name",       5},
    {&optimizer_request::id,         L"id",         6},
    {&optimizer_request::user_name,  L"user_name",  0},
    {&optimizer_request::params_b64, L"params.b64", 7},
};
// clang-format on
inline constexpr std::size_t request_text_count = sizeof request_texts / sizeof request_texts[0];
inline constexpr const wchar_t* timestamp_option = L"timestamp";

// Rows of request_texts in the payload's order; a place named twice or
// not at all fails the build.
constexpr std::array<std::size_t, request_text_count> wire_order_of_texts() {
    std::array<std::size_t, request_text_count> rows{};
    std::array<bool, request_text_count> taken{};
    for (std::size_t row = 0; row < request_text_count; ++row) {
        const std::size_t place = request_texts[row].wire_place;
        if (place >= request_text_count || taken[place]) throw "each payload place exactly once";
        taken[place] = true;
        rows[place] = row;
    }
    return rows;
}
inline constexpr std::array<std::size_t, request_text_count> request_wire_order = wire_order_of_texts();

// The most units a process's command line may have, its terminating NUL
// included: CreateProcess refuses more and Wine cuts the rest off silently.
constexpr std::size_t max_process_command_line_units = 32767;
// The bytes an ANSI command line of a process may take, its NUL included:
// what GetCommandLineA holds is cut beyond it.
constexpr std::size_t max_process_command_line_ansi_bytes = 65535;

// The largest optimizer request that can still give a command line within
// that limit: each counted string of at most one command line's units (plus
// the NUL a writer may count) and the timestamp. Anything longer is refused
// before it is copied, so no request costs more than this.
constexpr std::int32_t max_request_bytes = static_cast<std::int32_t>(request_text_count * (4 + 2 * 32768) + 8);

// The request as the service writes it: the counted strings in their
// payload order with ReadWideString, then ReadInt64. A stream that runs out
// leaves the rest empty or 0.
optimizer_request read_request(MemoryStream& stream);

}  // namespace agent
