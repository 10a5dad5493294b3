#pragma once
// Optimizer requests as the auxiliary service writes them into "data"
// (request_wire.h says the fields and their order), as bytes. The one
// encoder of the tests and the benchmark; the pieces are there for payloads
// built by hand.

#include <cstdint>
#include <string>
#include <vector>

#include "request_wire.h"

namespace request_bytes {

inline void put_int32(std::vector<unsigned char>& out, std::int32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

inline void put_int64(std::vector<unsigned char>& out, std::int64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// The units alone, without a count.
inline void put_units(std::vector<unsigned char>& out, const std::wstring& units) {
    out.reserve(out.size() + units.size() * 2);
    for (wchar_t unit : units) {
        out.push_back(static_cast<unsigned char>(unit & 0xff));
        out.push_back(static_cast<unsigned char>((unit >> 8) & 0xff));
    }
}

inline void put_string(std::vector<unsigned char>& out, const std::wstring& text) {
    put_int32(out, static_cast<std::int32_t>(text.size()));
    put_units(out, text);
}

using request = request_wire::fields<std::wstring>;

inline std::vector<unsigned char> encode(const request& fields) {
    struct sink {
        std::vector<unsigned char>& out;
        void text(const std::wstring& units) { put_string(out, units); }
        void int64(std::int64_t value) { put_int64(out, value); }
    };
    std::vector<unsigned char> out;
    sink to{out};
    request_wire::write(fields, to);
    return out;
}

// The wizard's options for a request, as "--name=value", in the order of
// contract::request's line places; empty texts and numbers of 0 are absent.
inline std::vector<std::wstring> options_of(const request& fields) {
    std::vector<std::wstring> values;
    fields.for_each_field(request_wire::split([&values](const std::wstring& text) { values.push_back(text); },
                                              [&values](std::int64_t number) {
                                                  values.push_back(number != 0 ? std::to_wstring(number)
                                                                               : std::wstring());
                                              }));
    std::vector<std::wstring> out;
    for (unsigned line = 0; line < contract::request::field_count; ++line) {
        const unsigned at = contract::request::at_line_place(line);
        if (at < values.size() && !values[at].empty())
            out.push_back(std::wstring(L"--") + contract::request::fields[at].option + L"=" + values[at]);
    }
    return out;
}

}  // namespace request_bytes
