#pragma once
// The optimizer request: one value from the payload the service writes to
// the wizard's command line, and one table of its text fields that the
// decoder, the command line, the ANSI check and the payload bound all read.
// Adding an option is one member and one row, at the next payload place.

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
    // Its place among all the payload's fields, 0 first.
    std::size_t wire_place;
};

struct request_number {
    std::int64_t optimizer_request::*member;
    const wchar_t* option;
    std::size_t wire_place;
};

// The payload's places are fixed for good: a sender writes the fields it
// knows front to back, and a payload that ends before a field leaves it
// absent. A new field therefore takes the next free place, after every
// place below, and never one of theirs.
//
// The text fields in the command line's order, then the numbers in theirs.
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
inline constexpr request_number request_numbers[] = {
    {&optimizer_request::timestamp,  L"timestamp",  8},
};
// clang-format on
inline constexpr std::size_t request_text_count = sizeof request_texts / sizeof request_texts[0];
inline constexpr std::size_t request_number_count = sizeof request_numbers / sizeof request_numbers[0];
inline constexpr std::size_t request_field_count = request_text_count + request_number_count;

// One payload place: a row of request_texts or of request_numbers.
struct wire_field {
    bool is_text;
    std::size_t row;
};

namespace details {

constexpr bool same_text(const wchar_t* a, const wchar_t* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr const wchar_t* option_at(const wire_field& field) {
    return field.is_text ? request_texts[field.row].option : request_numbers[field.row].option;
}

// The payload's fields in their places; a place named twice or not at all,
// or one of the first senders' fields moved, fails the build.
constexpr std::array<wire_field, request_field_count> wire_order_of_fields() {
    std::array<wire_field, request_field_count> places{};
    std::array<bool, request_field_count> taken{};
    const auto take = [&](std::size_t place, wire_field field) {
        if (place >= request_field_count || taken[place]) throw "each payload place exactly once";
        taken[place] = true;
        places[place] = field;
    };
    for (std::size_t row = 0; row < request_text_count; ++row) take(request_texts[row].wire_place, {true, row});
    for (std::size_t row = 0; row < request_number_count; ++row) take(request_numbers[row].wire_place, {false, row});
    // What every sender writes today, in its places; new fields come after.
    constexpr const wchar_t* first_senders[] = {L"user_name", L"type", L"sevents",    L"cevents",  L"source",
                                                L"name",      L"id",   L"params.b64", L"timestamp"};
    for (std::size_t place = 0; place < sizeof first_senders / sizeof first_senders[0]; ++place)
        if (place >= request_field_count || !same_text(option_at(places[place]), first_senders[place]))
            throw "the first senders' fields keep their places";
    return places;
}

}  // namespace details

inline constexpr std::array<wire_field, request_field_count> request_wire_order = details::wire_order_of_fields();

// The most units a process's command line may have, its terminating NUL
// included: CreateProcess refuses more and Wine cuts the rest off silently.
constexpr std::size_t max_process_command_line_units = 32767;
// The bytes an ANSI command line of a process may take, its NUL included:
// what GetCommandLineA holds is cut beyond it.
constexpr std::size_t max_process_command_line_ansi_bytes = 65535;

// The largest optimizer request that can still give a command line within
// that limit: each counted string of at most one command line's units (plus
// the NUL a writer may count) and each 64-bit number. Anything longer is
// refused before it is copied, so no request costs more than this.
constexpr std::int32_t max_request_bytes =
    static_cast<std::int32_t>(request_text_count * (4 + 2 * 32768) + request_number_count * 8);

// The request as the service writes it: its fields in their payload places,
// texts with ReadWideString and numbers with ReadInt64. A stream that runs
// out leaves the rest empty or 0, which is how an older sender's payload
// leaves the newer fields absent.
optimizer_request read_request(MemoryStream& stream);

}  // namespace agent
