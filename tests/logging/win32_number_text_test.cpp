/*
 * Checks the library's decimal and hexadecimal writers against std::to_wstring and swprintf, so no
 * expected text is typed by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <limits>
#include <string>

#include "win32/number_text.h"

namespace {

// The C runtime's own formatting is the reference the library's must match.
TEST(NumberText, DecimalWritesWhatToWstringWrites) {
    // The values sit where the number of digits or the sign changes, and at both ends of the
    // range. The minimum has no positive counterpart in 64 bits, so plain negation would overflow.
    const std::int64_t values[] = {0,          1,     -1,    9,   10,  -10, 1700000000123, -5,
                                   999999999, 1000000000, std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min()};
    for (const std::int64_t v : values) {
        EXPECT_EQ(win32::decimal(v), std::to_wstring(v)) << v;
        std::wstring appended = L"x=";
        win32::append_decimal(appended, v);
        EXPECT_EQ(appended, L"x=" + std::to_wstring(v)) << "appends, keeps what was there";
    }
}

TEST(NumberText, HexWritesWhatPrintfWritesWithZerosInFront) {
    const struct {
        std::uint64_t value;
        // The least number of digits, not a limit: 0x1f in 4 gives 001f, 0x12345 in 4 keeps all
        // five, and 0 in 0 still gives one 0.
        std::size_t digits;
    } cases[] = {{0, 4}, {0x1f, 4}, {0x9f, 4}, {0x2028, 4}, {0xffff, 4}, {0x12345, 4}, {0xabc, 0}, {0, 0}, {0x7, 2}};
    for (const auto& c : cases) {
        wchar_t expected[32];
        std::swprintf(expected, 32, L"%0*llx", static_cast<int>(c.digits), static_cast<unsigned long long>(c.value));
        std::wstring out;
        win32::append_hex(out, c.value, c.digits);
        EXPECT_EQ(out, expected) << c.value << " in " << c.digits;
    }
}

}  // namespace
