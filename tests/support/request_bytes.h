#pragma once
// Optimizer requests as the auxiliary service writes them into "data":
// eight counted UTF-16 strings (a signed 32-bit count, then the units) and
// a signed 64-bit timestamp, all little-endian. The one encoder of the tests
// and the benchmark; the pieces are there for payloads built by hand.

#include <cstdint>
#include <string>
#include <vector>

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

// Any record with the request's fields by their names.
template <class Request>
std::vector<unsigned char> encode(const Request& request) {
    std::vector<unsigned char> out;
    for (const std::wstring* s : {&request.user_name, &request.type, &request.sevents, &request.cevents,
                                  &request.source, &request.name, &request.id, &request.params_b64})
        put_string(out, *s);
    put_int64(out, static_cast<std::int64_t>(request.timestamp));
    return out;
}

}  // namespace request_bytes
