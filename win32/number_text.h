#pragma once
// Numbers as wide text, written by hand: the C runtime's wide printf (and
// std::to_wstring, which calls it) brings its whole formatting engine and
// the floating-point conversions into the library for a few integers.

#include <cstdint>
#include <string>

namespace win32 {

// As std::to_wstring writes a signed 64-bit value ("%lld"): a minus sign
// when negative, no leading zeros.
inline void append_decimal(std::wstring& out, std::int64_t value) {
    wchar_t digits[20];  // 2^63 has 19 digits
    std::size_t n = 0;
    // The magnitude in unsigned arithmetic, so that the lowest value negates too.
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) out.push_back(L'-');
    while (n > 0) out.push_back(digits[--n]);
}

inline std::wstring decimal(std::int64_t value) {
    std::wstring out;
    append_decimal(out, value);
    return out;
}

// As "%0*x" writes it: lowercase hexadecimal, zeros in front up to
// min_digits.
inline void append_hex(std::wstring& out, std::uint64_t value, std::size_t min_digits) {
    wchar_t digits[16];
    std::size_t n = 0;
    do {
        digits[n++] = L"0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    for (std::size_t i = n; i < min_digits; ++i) out.push_back(L'0');
    while (n > 0) out.push_back(digits[--n]);
}

}  // namespace win32
