// The number texts (win32/number_text.h): the decimal text of every signed
// 64-bit value parses back to it in its one form (a minus sign only when
// negative, no leading zero), and the hexadecimal text to the value, in
// lowercase, with zeros in front up to the digits asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "win32/number_text.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

std::int64_t parse_decimal(const std::wstring& text) {
    check(!text.empty());
    const bool negative = text[0] == L'-';
    const std::size_t first = negative ? 1 : 0;
    check(text.size() > first && text.size() - first <= 19);
    check(text[first] != L'0' || text.size() == first + 1);  // no leading zero
    std::uint64_t magnitude = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        check(text[i] >= L'0' && text[i] <= L'9');
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - L'0');
    }
    check(!negative || magnitude != 0);  // no "-0"
    check(magnitude <= (negative ? 0x8000000000000000ull : 0x7fffffffffffffffull));
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, data, 8);
    const std::size_t min_digits = data[8] % 24;
    const auto value = static_cast<std::int64_t>(bits);

    const std::wstring decimal = win32::decimal(value);
    check(parse_decimal(decimal) == value);
    std::wstring appended = L"x";
    win32::append_decimal(appended, value);
    check(appended == L"x" + decimal);

    std::wstring hex;
    win32::append_hex(hex, bits, min_digits);
    check(hex.size() >= min_digits && hex.size() >= 1 && hex.size() <= (min_digits > 16 ? min_digits : 16));
    std::uint64_t back = 0;
    std::size_t significant = 0;
    for (const wchar_t c : hex) {
        const bool digit = c >= L'0' && c <= L'9';
        check(digit || (c >= L'a' && c <= L'f'));
        back = (back << 4) | static_cast<std::uint64_t>(digit ? c - L'0' : c - L'a' + 10);
        if (back != 0) ++significant;
    }
    check(back == bits);
    // Zeros in front only up to the digits asked for.
    check(hex.size() == (min_digits > significant ? min_digits : (significant ? significant : 1)));
    return 0;
}
