// The payload stream: inline copies up to 1024 bytes, and reads that never
// go past what is there.

#include <gtest/gtest.h>

#include "agent/memory_stream.h"
#include "agent/optimizer_request.h"
#include "support/alloc_counter.h"
#include "fakes.h"

namespace {

// 1024 and 1025 stand on either side of the inline limit. Length 0 must attach as well, although
// an empty vector may give a null data pointer.
TEST(MemoryStream, InlineUpTo1024BytesHeapBlockOfExactlyTheSizeAbove) {
    for (std::int32_t length : {0, 1, 1024, 1025, 4096}) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(length), 0x5A);
        MemoryStream stream;
        std::vector<std::size_t> sizes;
        {
            // The watch lives only around Attach, and its sizes are copied out before the closing
            // brace ends it.
            alloc_counter::array_watch watch;
            ASSERT_TRUE(stream.Attach(bytes.data(), length));
            sizes = watch.sizes();
        }
        const bool inline_copy = length <= 1024;
        EXPECT_EQ(stream.owns_buffer, !inline_copy);
        EXPECT_EQ(stream.buffer == stream.inline_buffer, inline_copy);
        // Capacity describes the heap block alone: 0 for 1024 bytes held inline, 1025 for 1025
        // bytes.
        EXPECT_EQ(stream.capacity, inline_copy ? 0 : length);
        EXPECT_EQ(sizes, inline_copy ? std::vector<std::size_t>{} : std::vector<std::size_t>{std::size_t(length)});
        EXPECT_EQ(stream.size, length);
        EXPECT_EQ(stream.position, 0);
    }
}

TEST(MemoryStream, AttachRefusesWhatItCannotHold) {
    MemoryStream stream;
    unsigned char byte = 1;
    EXPECT_FALSE(stream.Attach(&byte, -1));
    std::vector<unsigned char> big(2000);
    {
        // 2000 bytes do not fit inline, so Attach depends on a heap block here and has to report
        // failure when it gets none.
        alloc_counter::array_watch watch{1024};
        EXPECT_FALSE(stream.Attach(big.data(), 2000));
    }
    // A refused Attach leaves an empty stream that owns nothing, so reading from it is still
    // allowed and gives 0.
    EXPECT_EQ(stream.size, 0);
    EXPECT_FALSE(stream.owns_buffer);
    EXPECT_EQ(stream.ReadInt32(), 0);
}

TEST(MemoryStream, CountedStringsAndIntegers) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::vector<std::wstring> strings;  // read first
        std::int64_t then_int64;
        // Position after the strings and the int64 have been read. One past the size is the
        // exhausted mark: the count of 7 has 4 + 4 + 8 = 16 bytes in all, so it ends at 17.
        std::int32_t position;
    };
    auto make = [](auto fill) {
        std::vector<unsigned char> b;
        fill(b);
        return b;
    };
    // A good string moves the position by 4 bytes of count and 2 per unit, even when the text
    // stops at a NUL: count 4 takes 4 + 8, and the int64 brings it to 20. A bad count exhausts the
    // stream, so the int64 behind it reads as 0 although its bytes are there. 2^30 units would be
    // 2^31 bytes, one more than a signed 32-bit integer can hold.
    const Case cases[] = {
        {"count 4 with a NUL inside", make([](auto& b) { fake::put_int32(b, 4); fake::put_units(b, std::wstring(L"abc\0", 4)); fake::put_int64(b, -7); }),
         {L"abc"}, -7, 20},
        {"count 3 without a NUL", make([](auto& b) { fake::put_int32(b, 3); fake::put_units(b, L"abc"); fake::put_int64(b, 9); }),
         {L"abc"}, 9, 18},
        {"count 0", make([](auto& b) { fake::put_int32(b, 0); fake::put_int64(b, 1); }), {L""}, 1, 12},
        {"count beyond the bytes", make([](auto& b) { fake::put_int32(b, 7); fake::put_units(b, L"ab"); fake::put_int64(b, 1); }),
         {L"", L""}, 0, 17},
        {"negative count", make([](auto& b) { fake::put_int32(b, -1); fake::put_int64(b, 1); }), {L"", L""}, 0, 13},
        {"count of 2^30", make([](auto& b) { fake::put_int32(b, 1 << 30); fake::put_int64(b, 1); }), {L""}, 0, 13},
        {"int64 one byte short", make([](auto& b) { fake::put_int32(b, 0); b.resize(11); }), {L""}, 0, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream;
        ASSERT_TRUE(stream.Attach(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())));
        for (const auto& expected : c.strings) EXPECT_EQ(stream.ReadWideString(), expected);
        EXPECT_EQ(stream.ReadInt64(), c.then_int64);
        EXPECT_EQ(stream.position, c.position);
        if (stream.position > stream.size) {  // once exhausted, always exhausted
            EXPECT_EQ(stream.ReadInt32(), 0);
            EXPECT_EQ(stream.position, stream.size + 1);
        }
    }
}

// The arithmetic at the largest size the bus can hand over, without 2 GiB:
// the fields say 0x7fffffff bytes, and no read here may touch them.
TEST(MemoryStream, AtTheLargestSizeTheExhaustedMarkDoesNotWrap) {
    unsigned char bytes[8] = {};
    MemoryStream stream;
    ASSERT_TRUE(stream.Attach(bytes, sizeof bytes));
    stream.size = 0x7fffffff;
    // With one byte left and then none, an int64 cannot be read, so both passes must set the mark
    // to size + 1 = 0x80000000.
    for (std::int64_t at : {std::int64_t{0x7ffffffe}, std::int64_t{0x7fffffff}}) {
        SCOPED_TRACE(at);
        stream.position = static_cast<decltype(stream.position)>(at);
        EXPECT_EQ(stream.ReadInt64(), 0);
        // Widening to 64 bits exposes a wrap: a signed 32-bit position would show up here as
        // -2147483648.
        EXPECT_EQ(static_cast<std::int64_t>(stream.position), 0x80000000ll);
        EXPECT_EQ(stream.ReadInt32(), 0);  // the mark, not a position 2 GiB below the bytes
        EXPECT_EQ(stream.ReadWideString(), L"");
        EXPECT_EQ(static_cast<std::int64_t>(stream.position), 0x80000000ll);
    }
    stream.size = sizeof bytes;  // the destructor frees nothing: the bytes are inline
}

}  // namespace

namespace {

// The decoding step alone: each text lands in its own field whatever the
// command line's order is, and a stream cut short leaves the rest absent.
TEST(ReadRequest, EachFieldFromItsPlaceAndACutStreamLeavesTheRestEmpty) {
    // Every text is different, so two swapped fields cannot go unnoticed, and the negative
    // timestamp shows that the sign survives.
    fake::Request sent;
    sent.user_name = L"u";
    sent.type = L"t";
    sent.sevents = L"se";
    sent.cevents = L"ce";
    sent.source = L"src";
    sent.name = L"n";
    sent.id = L"i";
    sent.params_b64 = L"p";
    sent.timestamp = -3;
    const std::vector<unsigned char> bytes = sent.bytes();

    MemoryStream whole;
    ASSERT_TRUE(whole.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    const agent::optimizer_request got = agent::read_request(whole);
    EXPECT_EQ(got.user_name, L"u");
    EXPECT_EQ(got.type, L"t");
    EXPECT_EQ(got.sevents, L"se");
    EXPECT_EQ(got.cevents, L"ce");
    EXPECT_EQ(got.source, L"src");
    EXPECT_EQ(got.name, L"n");
    EXPECT_EQ(got.id, L"i");
    EXPECT_EQ(got.params_b64, L"p");
    EXPECT_EQ(got.timestamp, -3);

    // Up to the end of "src": name, id, params.b64 and the timestamp are missing.
    const std::size_t through_source = (4 + 2) + (4 + 2) + (4 + 4) + (4 + 4) + (4 + 6);
    // Each text takes a 4-byte count and 2 bytes per unit, so the five kept texts fill 6 + 6 + 8 +
    // 8 + 10 = 38 bytes. The cut falls exactly between two fields: the read of name finds no
    // count, and everything from there on comes back empty or 0.
    MemoryStream cut;
    ASSERT_TRUE(cut.Attach(bytes.data(), static_cast<std::int32_t>(through_source)));
    const agent::optimizer_request short_one = agent::read_request(cut);
    EXPECT_EQ(short_one.source, L"src");
    EXPECT_EQ(short_one.name, L"");
    EXPECT_EQ(short_one.id, L"");
    EXPECT_EQ(short_one.params_b64, L"");
    EXPECT_EQ(short_one.timestamp, 0);
}

}  // namespace
