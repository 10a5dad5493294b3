// The configuration as the bus reads it: through the raw table, object
// first, slot by slot, like the Microsoft-built bus library.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/contract.h"
#include "bus/bus_config.h"
#include "bus/client_settings.h"
#include "support/raw_table.h"

namespace {

using msgbus::qualifier_value;

// Positions in the object's table, used as the index that raw::call jumps through. The numbers are
// the contract: two functions swapped in the table would still compile, and the call would then
// reach the wrong one with the wrong arguments.
enum slot : std::size_t {
    get_interface = 0,
    first_flag = 1,
    next_channel = 2,
    next_plain = 3,
    next_served = 4,
    next_product = 5,
    second_flag = 6
};

// Outputs of one served-channel call. They start at null, false and -1, none of which is expected
// from a successful call here, so an output that was left unwritten fails its comparison.
struct served_out {
    bool ok = false;
    const char* name = nullptr;
    const char* pipe = nullptr;
    std::int32_t flags = -1;
    qualifier_value qualifier;
    const char* again = nullptr;
    const char* server = nullptr;
};

// Makes one step of the served-channel walk. The caller owns the cursor, starts it at 0 and passes
// the same variable again for the next channel, until ok comes back false.
served_out served_at(msgbus::bus_config& config, std::uint64_t& cursor) {
    served_out out;
    // A fill other than zero separates bytes the call wrote as zero from bytes it left alone. A
    // tag that still reads 0xcccccccc means no qualifier was written.
    std::memset(&out.qualifier, 0xcc, sizeof out.qualifier);
    out.ok = raw::call<bool>(&config, next_served, &cursor, &out.name, &out.pipe, &out.flags, &out.qualifier,
                             &out.again, &out.server);
    return out;
}

// Makes one step of the plain-channel walk and returns the name, or null once the call answers
// false. The pipe is passed on after a success alone, so on a false answer the caller's variable
// keeps its old value.
const char* plain_at(msgbus::bus_config& config, std::uint64_t& cursor, const char** pipe = nullptr) {
    const char* name = nullptr;
    const char* pipe_name = nullptr;
    std::int32_t flags = 0;
    qualifier_value qualifier{};
    if (!raw::call<bool>(&config, next_plain, &cursor, &name, &pipe_name, &flags, &qualifier)) return nullptr;
    if (pipe) *pipe = pipe_name;
    return name;
}

TEST(BusConfig, HandsOutTheAgentsSettings) {
    const msgbus::client_settings settings = msgbus::make_client_settings();
    EXPECT_EQ(settings.client_name, "tandrelagent");
    // The configuration gets the address of the settings, which are declared first and so are
    // destroyed after it.
    msgbus::bus_config config(&settings, {});

    EXPECT_TRUE(raw::call<bool>(&config, first_flag));
    EXPECT_TRUE(raw::call<bool>(&config, second_flag));

    std::uint64_t cursor = 0;
    const char* name = nullptr;
    ASSERT_TRUE(raw::call<bool>(&config, next_channel, &cursor, &name));
    EXPECT_STREQ(name, "cl.zqauxsrv.actions");
    EXPECT_EQ(cursor, 1u);
    // EXPECT_EQ on two char pointers compares addresses, not text, so this shows that a call
    // answering false did not write the name at all.
    const char* untouched = "untouched";
    name = untouched;
    EXPECT_FALSE(raw::call<bool>(&config, next_channel, &cursor, &name));
    EXPECT_EQ(name, untouched);
    EXPECT_EQ(cursor, 1u);

    cursor = 0;
    EXPECT_EQ(plain_at(config, cursor), nullptr);  // the only endpoint serves its channels
    EXPECT_EQ(cursor, 0u);

    cursor = 0;
    served_out served = served_at(config, cursor);
    ASSERT_TRUE(served.ok);
    EXPECT_STREQ(served.name, "cl.zqauxsrv.actions");
    EXPECT_STREQ(served.pipe, "\\\\.\\PIPE\\local\\msgbus\\zqauxsrv");
    EXPECT_EQ(std::strlen(served.pipe), 30u);
    EXPECT_EQ(served.flags, 3);
    EXPECT_STREQ(served.again, "cl.zqauxsrv.actions");
    EXPECT_STREQ(served.server, "zqauxsrv");
    EXPECT_EQ(cursor, 1u);

    // Tag 0 with the integer 0 in bytes 8 to 11 and zero in 12 to 15; the
    // padding is not written.
    unsigned char bytes[16];
    // Comparing members would not see the padding, so the whole object is compared as raw bytes.
    // Bytes 4 to 7 must still hold the fill from served_at.
    std::memcpy(bytes, &served.qualifier, 16);
    const unsigned char expected[16] = {0, 0, 0, 0, 0xcc, 0xcc, 0xcc, 0xcc, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);

    // The walk is over after one channel. The false answer leaves the cursor at 1, so asking again
    // would give the same answer.
    EXPECT_FALSE(served_at(config, cursor).ok);
    EXPECT_EQ(cursor, 1u);

    cursor = 0;
    // This configuration was built with an empty product list, so the first request already
    // answers false and the cursor stays at 0.
    const wchar_t* value = nullptr;
    EXPECT_FALSE(raw::call<bool>(&config, next_product, &cursor, &value));
    EXPECT_EQ(cursor, 0u);
}

TEST(BusConfig, WalksEveryEndpointOfEachKindInOrder) {
    msgbus::client_settings settings;
    msgbus::endpoint first{"pipe1", std::int32_t{-5}, std::vector<msgbus::plain_channel>{{"p1", 1}, {"p2", 2}}};
    msgbus::endpoint second{"pipe2", std::string("q2"), std::vector<msgbus::served_channel>{{"s1", 4, "srv1"}}};
    msgbus::endpoint third{"pipe3", std::int32_t{7},
                           std::vector<msgbus::served_channel>{{"s2", 5, "srv2"}, {"s3", 6, "srv3"}}};
    // One plain endpoint comes before two served ones. The served walk must therefore skip pipe1
    // and go on from pipe2 into pipe3, and the plain walk must end after the two channels of
    // pipe1.
    settings.endpoints = {first, second, third};
    msgbus::bus_config config(&settings, {L"Desktop value", L"app value"});

    struct expected_served {
        const char* name;
        const char* pipe;
        std::int32_t flags;
        const char* server;
    };
    const expected_served served_cases[] = {
        {"s1", "pipe2", 4, "srv1"}, {"s2", "pipe3", 5, "srv2"}, {"s3", "pipe3", 6, "srv3"}};
    // The cursor counts channels of the kind asked for, not endpoints: s1 from pipe2 and s2 and s3
    // from pipe3 bring it to 3.
    std::uint64_t cursor = 0;
    for (const auto& c : served_cases) {
        served_out out = served_at(config, cursor);
        ASSERT_TRUE(out.ok) << c.name;
        EXPECT_STREQ(out.name, c.name);
        EXPECT_STREQ(out.again, c.name);
        EXPECT_STREQ(out.pipe, c.pipe);
        EXPECT_EQ(out.flags, c.flags);
        EXPECT_STREQ(out.server, c.server);
        // Only pipe2 carries a text qualifier. The tag tells which union member may be read: 1 for
        // the text, 0 for the integer.
        if (std::strcmp(c.pipe, "pipe2") == 0) {
            EXPECT_EQ(out.qualifier.tag, 1u);
            EXPECT_STREQ(out.qualifier.payload.text, "q2");
        } else {
            EXPECT_EQ(out.qualifier.tag, 0u);
            EXPECT_EQ(out.qualifier.payload.integer.value, 7);
            EXPECT_EQ(out.qualifier.payload.integer.zero, 0u);
        }
    }
    EXPECT_FALSE(served_at(config, cursor).ok);
    EXPECT_EQ(cursor, 3u);

    // The plain walk has its own count from 0. It ends at 2 because the three served channels are
    // not counted.
    cursor = 0;
    const char* pipe = nullptr;
    EXPECT_STREQ(plain_at(config, cursor, &pipe), "p1");
    EXPECT_STREQ(pipe, "pipe1");
    EXPECT_STREQ(plain_at(config, cursor), "p2");
    EXPECT_EQ(plain_at(config, cursor), nullptr);
    EXPECT_EQ(cursor, 2u);

    // A negative integer qualifier keeps bytes 12 to 15 zero.
    cursor = 0;
    qualifier_value qualifier;
    // Called without plain_at, which starts from a zeroed qualifier and drops it. Over this fill,
    // zero in the upper bytes can only have been written by the call. A -5 widened to 64 bits with
    // its sign would put 0xff there.
    std::memset(&qualifier, 0xcc, sizeof qualifier);
    const char *name = nullptr, *pipe_name = nullptr;
    std::int32_t flags = 0;
    ASSERT_TRUE(raw::call<bool>(&config, next_plain, &cursor, &name, &pipe_name, &flags, &qualifier));
    EXPECT_EQ(qualifier.payload.integer.value, -5);
    EXPECT_EQ(qualifier.payload.integer.zero, 0u);

    // Product values come out in the order given to the constructor, and the cursor counts them in
    // the same way as channels.
    cursor = 0;
    const wchar_t* value = nullptr;
    ASSERT_TRUE(raw::call<bool>(&config, next_product, &cursor, &value));
    EXPECT_STREQ(value, L"Desktop value");
    ASSERT_TRUE(raw::call<bool>(&config, next_product, &cursor, &value));
    EXPECT_STREQ(value, L"app value");
    EXPECT_FALSE(raw::call<bool>(&config, next_product, &cursor, &value));
    EXPECT_EQ(cursor, 2u);
}

// The enumerations may not throw: an endpoint whose qualifier holds neither
// alternative hands out its channels with the qualifier untouched. No
// assignment leads there with libstdc++, so the test writes that state into
// the index byte, which libstdc++ keeps after the union.
TEST(BusConfig, AValuelessQualifierThrowsNothing) {
    using qualifier = decltype(msgbus::endpoint::qualifier);
    // The index byte follows the union, and padding fills the rest up to the alignment. With a
    // 32-byte string aligned to 8, the variant takes 40 bytes and the index lies at 40 - 8 = 32.
    constexpr std::size_t index_at = sizeof(qualifier) - alignof(qualifier);
    msgbus::client_settings settings;
    msgbus::endpoint plain{"pipe1", std::int32_t{1}, std::vector<msgbus::plain_channel>{{"p1", 1}}};
    msgbus::endpoint served{"pipe2", std::int32_t{2}, std::vector<msgbus::served_channel>{{"s1", 4, "srv1"}}};
    // The vector holds copies, so the two local endpoints keep a valid qualifier and only the
    // copies need restoring at the end.
    settings.endpoints = {plain, served};
    for (auto& endpoint : settings.endpoints) {
        auto* bytes = reinterpret_cast<unsigned char*>(&endpoint.qualifier);
        // Checks the computed offset before writing there: the integer is alternative 0, so its
        // index byte must read 0. After 0xff is stored, index() must report a value above 1, the
        // last real alternative.
        ASSERT_EQ(bytes[index_at], 0u);
        bytes[index_at] = 0xff;
        ASSERT_GT(endpoint.qualifier.index(), 1u);
    }
    msgbus::bus_config config(&settings, {});
    std::uint64_t cursor = 0;
    const served_out out = served_at(config, cursor);
    EXPECT_TRUE(out.ok);
    EXPECT_STREQ(out.name, "s1");
    // The tag still holds the fill from served_at, so the qualifier was skipped while the name was
    // handed out as usual.
    EXPECT_EQ(out.qualifier.tag, 0xccccccccu);
    cursor = 0;
    EXPECT_STREQ(plain_at(config, cursor), "p1");
    // Back to the integer they held, so that they are destroyed as built.
    for (auto& endpoint : settings.endpoints) reinterpret_cast<unsigned char*>(&endpoint.qualifier)[index_at] = 0;
}

TEST(BusConfig, AnswersItsFourIdsWithOnePointer) {
    const msgbus::client_settings settings = msgbus::make_client_settings();
    msgbus::bus_config config(&settings, {});
    // The expected answer is the object's own address for each of the four ids, so a caller may go
    // on using the pointer it already has.
    void* self = &config;
    for (const contract::id_bytes& bytes :
         {contract::id::IZqBaseInterface, contract::id::ibus_config, contract::id::ibus_config2, contract::id::ibus_config3}) {
        const InterfaceId id = bytes;
        EXPECT_EQ(raw::call<void*>(self, get_interface, id), self) << std::hex << id.first;
    }

    // Both halves count: a mix of two known ids is no known id.
    const InterfaceId others[] = {contract::id::imsgbus,
                                  contract::id::IServPlugin,
                                  {contract::id::ibus_config.half(0), contract::id::ibus_config2.half(8)},
                                  {contract::id::ibus_config3.half(8), contract::id::ibus_config3.half(0)},
                                  {0, 0}};
    // The third entry joins the first half of one known id to the second half of another, and the
    // fourth swaps the halves of a single id. A lookup that compared one half alone, or ignored
    // their order, would answer with a pointer here.
    for (const InterfaceId& id : others) EXPECT_EQ(raw::call<void*>(self, get_interface, id), nullptr) << id.first;
}

}  // namespace
