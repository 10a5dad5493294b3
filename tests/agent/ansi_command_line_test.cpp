// The ANSI view of the wizard's command line, for each code page passed in:
// whether a reader that knows lead bytes and one that reads byte by byte
// both get every option whole, whatever the process's own code page.

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "agent/ansi_command_line.h"
#include "agent/command_line.h"
#include "dbcs_edges.h"

namespace {

constexpr std::size_t none = std::wstring::npos;

TEST(AnsiCommandLine, ValuesReadOtherwiseInACodePageAreFoundByTheirArgument) {
    struct Case {
        unsigned code_page;
        const char* what;
        std::wstring value;  // of the second of three options
        std::size_t first;   // the first argument read otherwise
    };
    const Case cases[] = {
        {1252, "plain ASCII, quoted", L"a \"b\" c\\", none},
        {1252, "best-fit quote", L"x\uff02y", 1},
        {1252, "best-fit blank, unquoted", L"x\u3000--id=evil", 1},
        {1252, "best-fit blank inside quotes", L"a b\u3000c", none},
        {1252, "best-fit backslash before a quote", L"a\uff3c\"", 1},
        {1252, "best-fit backslash before the closing quote", L"a b\uff3c", 1},
        {1252, "best-fit backslash elsewhere", L"a\uff3cb", none},
        {874, "best-fit tab, unquoted", L"x\u25cb--id=evil", 1},
        {874, "best-fit tab inside quotes", L"a b\u25cbc", none},
        {874, "Thai letters", L"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", none},
        {932, "second byte 0x5C before a quote", L"\u8868\" x", 1},
        {932, "second byte 0x5C before the closing quote", L"a b\u30bd", 1},
        {932, "second byte 0x5C before backslashes and a quote", L"\u8868\\\"", 1},
        {932, "second byte 0x5C before a blank, unquoted", L"\u30bd\u30d5\u30c8\u8868", none},
        {932, "second byte 0x5C before a letter, quoted", L"\u8868\u793a x", none},
        {932, "yen sign, a backslash, before a quote", L"\u00a5\"", 1},
        {936, "second byte 0x5C before a quote", L"\u4e57\" x", 1},
        {936, "second byte 0x5C before a letter", L"\u4e57\u5750 \u4e2d", none},
        {949, "no second byte 0x5C in this code page", L"\ud55c\uad6d\uc5b4 \"x\"", none},
        {949, "won sign, a backslash, before a quote", L"\u20a9\"", 1},
        {950, "second byte 0x5C before the closing quote", L"a b\u4e48", 1},
        {950, "second byte 0x5C before a letter", L"\u8a31\u529f\u84cb x", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "code page " << c.code_page << ", " << c.what);
        const std::vector<std::wstring> arguments{L"--type=1", L"--name=" + c.value, L"--user_name=user1"};
        EXPECT_EQ(agent::first_argument_read_otherwise(arguments, c.code_page), c.first);
        // The value alone, as the last option, is found just the same.
        EXPECT_EQ(agent::first_argument_read_otherwise({L"--name=" + c.value}, c.code_page), c.first == none ? none : 0);
    }
    EXPECT_EQ(agent::first_argument_read_otherwise({}, 932), none);
}

TEST(AnsiCommandLine, CharactersAtTheEdgesOfTheLeadByteTablesAreKept) {
    for (const unsigned code_page : {932u, 936u, 949u, 950u}) {
        SCOPED_TRACE(testing::Message() << "code page " << code_page);
        // The system's tables are the ones the code page defines; Wine's are
        // its own, so this is checked rather than assumed.
        CPINFO info{};
        ASSERT_TRUE(::GetCPInfo(code_page, &info));
        std::vector<std::pair<unsigned, unsigned>> reported;
        for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
            reported.emplace_back(info.LeadByte[i], info.LeadByte[i + 1]);
        std::vector<std::pair<unsigned, unsigned>> defined;
        for (const auto& r : dbcs::lead_ranges(code_page)) defined.emplace_back(r.first, r.last);
        ASSERT_EQ(reported, defined);

        std::size_t trail_is_lead = 0;
        for (const auto& e : dbcs::edges(code_page)) {
            EXPECT_NE(e.character, 0) << "no character led by 0x" << std::hex << unsigned(e.lead);
            trail_is_lead += e.trail >= 0x81;
        }
        EXPECT_GT(trail_is_lead, 0u) << "no edge character whose trail byte is a lead-byte value";
        for (const auto& value : dbcs::edge_values(code_page)) {
            SCOPED_TRACE(testing::Message() << "value of " << value.size() << " units");
            const std::vector<std::wstring> arguments{L"--type=1", L"--name=" + value, L"--user_name=user1"};
            EXPECT_EQ(agent::first_argument_read_otherwise(arguments, code_page), none);
            EXPECT_EQ(agent::first_argument_read_otherwise({L"--name=" + value}, code_page), none);
            // Each edge character alone, last before the blank and before the closing quote.
            for (const wchar_t c : value)
                if (c >= 0x80)
                    for (const std::wstring& alone : {std::wstring(1, c), L"a " + std::wstring(1, c)})
                        EXPECT_EQ(agent::first_argument_read_otherwise({L"--name=" + alone, L"--id=1"}, code_page), none)
                            << "U+" << std::hex << unsigned(c);
        }
    }
}

TEST(AnsiCommandLine, ASplitOfASCIIAgreesWithCommandLineToArgvW) {
    // Not "" inside quotes: there the shell ends the quotes and msvcrt does
    // not, and quote_argument never writes it.
    const std::wstring lines[] = {
        L"a b\tc",  L"\"a b\" c",       L"a\\\\\"b c\" d", L"\\\\\\\"x",
        L"  x  ",   L"a\\b\\ \"c\\\\\"", L"\"\" x",         L"\"unclosed quote",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(testing::Message() << "line [" << line << "]");
        int argc = 0;
        wchar_t** argv = ::CommandLineToArgvW((L"program " + line).c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        std::vector<std::string> shell;
        for (int i = 1; i < argc; ++i) shell.push_back(agent::to_ansi(argv[i], 1252));
        ::LocalFree(argv);
        for (const bool knows_lead_bytes : {true, false})
            EXPECT_EQ(agent::split_ansi_arguments(agent::to_ansi(line, 1252), 1252, knows_lead_bytes), shell);
    }
}

TEST(AnsiCommandLine, TheTwoReadersDifferOnlyInTheSecondByte) {
    // U+8868 is 0x95 0x5C in code page 932.
    const std::string line = agent::to_ansi(L"\"\u8868\" x", 932);
    ASSERT_EQ(line, std::string("\"\x95\\\" x"));
    EXPECT_EQ(agent::split_ansi_arguments(line, 932, true), (std::vector<std::string>{"\x95\\", "x"}));
    EXPECT_EQ(agent::split_ansi_arguments(line, 932, false), (std::vector<std::string>{"\x95\" x"}));
}

}  // namespace
