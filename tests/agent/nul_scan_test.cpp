// The NUL-unit scan of MemoryStream::ReadWideString at every alignment of
// its units and every tail length after the 32-, 16- and 8-unit steps.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "agent/nul_scan.h"

namespace {

// Units whose zero bytes pair up across unit borders ("A\0" then "\0A"): a
// scan that compared bytes, or units at the wrong offset, would find a NUL.
std::uint16_t filler(std::size_t i) { return i % 2 ? 0x4100 : 0x0041; }

void put(std::vector<unsigned char>& bytes, std::size_t at, std::uint16_t unit) {
    bytes[at] = static_cast<unsigned char>(unit & 0xff);
    bytes[at + 1] = static_cast<unsigned char>(unit >> 8);
}

TEST(NulScan, FindsTheFirstNulAtEveryAlignmentAndTailLength) {
    constexpr std::size_t most_units = 104;  // three 32-unit steps, a 16- and an 8-unit step, every tail
    for (std::size_t offset = 0; offset < 16; ++offset) {
        for (std::size_t count = 0; count <= most_units; ++count) {
            // nul == count: none among the counted units.
            for (std::size_t nul = 0; nul <= count; ++nul) {
                // NUL units follow the counted ones: the scan must not look past them.
                std::vector<unsigned char> bytes(offset + 2 * (count + 16), 0);
                const std::size_t first = offset;
                for (std::size_t i = 0; i < count; ++i) put(bytes, first + 2 * i, filler(i));
                if (nul < count) put(bytes, first + 2 * nul, 0);
                if (nul + 1 < count) put(bytes, first + 2 * (nul + 1), 0);  // only the first one counts
                ASSERT_EQ(agent::units_before_nul(bytes.data() + first, count), nul)
                    << "offset " << offset << ", count " << count;
            }
        }
    }
}

TEST(NulScan, OnlyAUnitOfTwoZeroBytesIsNul) {
    const std::uint16_t not_nul[] = {0x0001, 0x0100, 0x8000, 0x0080, 0xffff};
    for (const std::uint16_t unit : not_nul) {
        for (std::size_t count : {std::size_t{1}, std::size_t{9}, std::size_t{17}, std::size_t{33}, std::size_t{65}}) {
            std::vector<unsigned char> bytes(2 * count);
            for (std::size_t i = 0; i < count; ++i) put(bytes, 2 * i, unit);
            EXPECT_EQ(agent::units_before_nul(bytes.data(), count), count) << std::hex << unit;
        }
    }
}

}  // namespace
