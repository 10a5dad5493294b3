// The request's fields as the product decodes them against the contract's
// list of them, and the payload today's senders write, which every later
// build must read as it reads it now.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/command_line.h"
#include "agent/memory_stream.h"
#include "agent/optimizer_request.h"
#include "support/request_fields.h"
#include "support/contract.h"

namespace {

agent::optimizer_request decoded(const std::vector<unsigned char>& bytes) {
    MemoryStream stream;
    EXPECT_TRUE(stream.Attach(bytes.data(), static_cast<std::int32_t>(bytes.size())));
    return agent::read_request(stream);
}

// Each field of the product's table must be the contract's at the same
// payload place, of the same kind and at the same place on the command
// line; a field added to one and not the other fails here.
TEST(RequestFields, TheProductsFieldsAreTheContractsList) {
    struct Seen {
        std::wstring option;
        bool text;
        std::size_t line_place;
    };
    std::vector<Seen> by_place(agent::request_field_count);
    std::size_t line = 0;
    for (const auto& t : agent::request_texts) {
        ASSERT_LT(t.wire_place, by_place.size());
        by_place[t.wire_place] = {t.option, true, line++};
    }
    for (const auto& n : agent::request_numbers) {
        ASSERT_LT(n.wire_place, by_place.size());
        by_place[n.wire_place] = {n.option, false, line++};
    }
    ASSERT_EQ(by_place.size(), contract::request::field_count) << "the tests' field list (tests/support/contract.h) "
                                                                  "and the product's table have different counts";
    for (std::size_t place = 0; place < by_place.size(); ++place) {
        const contract::request::field& expected = contract::request::fields[place];
        SCOPED_TRACE(testing::Message() << "payload place " << place);
        EXPECT_EQ(by_place[place].option, expected.option);
        EXPECT_EQ(by_place[place].text, expected.kind == contract::request::encoding::text);
        EXPECT_EQ(by_place[place].line_place, expected.line_place);
    }
}

// A value in every field the contract lists, through the product's decoder
// and command line: each arrives, under its own name, in its place.
TEST(RequestFields, EveryListedFieldReachesTheCommandLine) {
    request_bytes::request sent;
    int n = 0;
    struct fill {
        int& n;
        void operator()(unsigned, std::wstring& text) const { text = L"v" + std::to_wstring(++n); }
        void operator()(unsigned, std::int64_t& number) const { number = 1000 + ++n; }
    };
    sent.for_each_field(fill{n});
    const agent::optimizer_request got = decoded(request_bytes::encode(sent));
    EXPECT_EQ(request_bytes::options_of(wire_fields_of(got)), request_bytes::options_of(sent));
    std::wstring line;
    for (const std::wstring& option : request_bytes::options_of(sent)) line += option + L" ";
    EXPECT_EQ(agent::make_command_line(got), line);
}

// Today's senders write eight counted strings and the timestamp, nothing
// more, and older ones may stop early. These bytes are written out by hand
// so that no list of fields can move them.
TEST(RequestFields, TodaysPayloadsGiveTodaysCommandLines) {
    const auto text = [](std::vector<unsigned char>& out, const wchar_t* units) {
        const std::wstring s(units);
        request_bytes::put_string(out, s);
    };
    std::vector<unsigned char> today;
    for (const wchar_t* v : {L"me", L"1", L"se", L"ce", L"tray", L"nm", L"42", L"eyJ9"}) text(today, v);
    // 0x0000004100000001: as a count and units it would read "A".
    for (const unsigned char b : {0x01, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}) today.push_back(b);
    const std::wstring full =
        L"--type=1 --sevents=se --cevents=ce --source=tray --name=nm --id=42 --user_name=me --params.b64=eyJ9 "
        L"--timestamp=279172874241 ";

    std::vector<unsigned char> no_timestamp;
    for (const wchar_t* v : {L"me", L"1", L"se", L"ce", L"tray", L"nm", L"42", L"eyJ9"}) text(no_timestamp, v);
    std::vector<unsigned char> trailing = today;
    for (int i = 0; i < 12; ++i) trailing.push_back(0);

    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        std::wstring line;
    };
    const Case cases[] = {
        {"eight strings and the timestamp", today, full},
        {"the timestamp left out", no_timestamp,
         L"--type=1 --sevents=se --cevents=ce --source=tray --name=nm --id=42 --user_name=me --params.b64=eyJ9 "},
        {"zeros after the timestamp", trailing, full},
    };
    for (const auto& c : cases) EXPECT_EQ(agent::make_command_line(decoded(c.bytes)), c.line) << c.what;
}

}  // namespace
