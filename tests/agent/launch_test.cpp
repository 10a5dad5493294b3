// The optimizer launch: the wizard's command line, this library's folder,
// and StartTandrelOptimizer with the elevated client and the shell.

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <thread>

#include "agent/command_line.h"
#include "dbcs_edges.h"
#include "plugin_fixture.h"
#include "support/request_fields.h"
#include "support/contract_record.h"
#include "support/iat_patch.h"
#include "wizard_record.h"

namespace {

using Lines = std::vector<std::wstring>;
// The function name that lines() expects on each record of a launch.
const wchar_t* const fn = contract::qualified::launch;

agent::optimizer_request all_of(const wchar_t* v, std::int64_t timestamp) {
    agent::optimizer_request o;
    o.type = o.sevents = o.cevents = o.source = o.name = o.id = o.params_b64 = o.user_name = v;
    o.timestamp = timestamp;
    return o;
}

// The options a command line gives a program, as CommandLineToArgvW splits it.
Lines shell_split(const std::wstring& command_line) {
    int argc = 0;
    // CommandLineToArgvW splits the first argument by rules of its own, so a program path stands
    // in front and is skipped below. Without it an empty command line would also yield the path of
    // the running executable.
    const std::wstring whole = L"\"C:\\folder\\zqtpwiz.exe\" " + command_line;
    wchar_t** argv = ::CommandLineToArgvW(whole.c_str(), &argc);
    Lines out;
    for (int i = 1; argv && i < argc; ++i) out.push_back(argv[i]);
    // The array and its strings are one block, freed by a single call. A failed split gives null,
    // and the result is then an empty list.
    if (argv) ::LocalFree(argv);
    return out;
}

// The order is part of the expected text: user_name stands before params.b64, and the timestamp
// comes last. The blank after the final option belongs to it too.
TEST(CommandLine, OptionsInTheirFixedOrderEachFollowedByOneBlank) {
    struct Case {
        const char* what;
        agent::optimizer_request options;
        std::wstring line;
    };
    agent::optimizer_request only_type;
    only_type.type = L"1";
    agent::optimizer_request nine;
    nine.type = L"1";
    nine.sevents = L"se";
    nine.cevents = L"ce";
    nine.source = L"src";
    nine.name = L"nm";
    nine.id = L"42";
    nine.params_b64 = L"eyJ9";
    // Needs more than 32 bits, so a timestamp cut to an int would show.
    nine.timestamp = 1700000000123;
    nine.user_name = L"user1.CORP";
    agent::optimizer_request empties = all_of(L"", 0);
    agent::optimizer_request negative;
    negative.timestamp = -5;
    agent::optimizer_request blank;
    // The quotes go around the whole option, name included, and not around the value alone.
    blank.user_name = L"two words";
    const Case cases[] = {
        {"every value absent", agent::optimizer_request{}, L""},
        {"empty texts as absent as null ones", empties, L""},
        {"only the type", only_type, L"--type=1 "},
        {"all nine, user_name seventh, timestamp last", nine,
         L"--type=1 --sevents=se --cevents=ce --source=src --name=nm --id=42 --user_name=user1.CORP "
         L"--params.b64=eyJ9 --timestamp=1700000000123 "},
        {"negative timestamp", negative, L"--timestamp=-5 "},
        {"a value with a blank", blank, L"\"--user_name=two words\" "},
    };
    for (const auto& c : cases) EXPECT_EQ(agent::make_command_line(c.options), c.line) << c.what;
}

// Values that would add, drop or change options if written as they are.
const wchar_t* const hostile[] = {
    L"a\"b",          L"x\" --source=evil", L"dir\\\\\"q",  L"my dir\\\\", L"tab\there",
    L"   ",           L"\"",                L"\\\"",        L"--id=evil",  L"end\\",
    L"\" \"",         L"a\\\\b c",          L"x\"\" y\\\"",
};

TEST(CommandLine, HostileValuesStayInsideTheirOwnOption) {
    std::vector<const wchar_t*> values(std::begin(hostile), std::end(hostile));
    values.push_back(L"line\nbreak");
    for (const wchar_t* v : values) {
        SCOPED_TRACE(testing::Message() << "value [" << std::wstring(v) << "]");
        const agent::optimizer_request o = all_of(v, 7);
        EXPECT_EQ(shell_split(agent::make_command_line(o)), request_bytes::options_of(wire_fields_of(o)));
    }
}

TEST(CommandLine, QuotingLeavesPlainArgumentsAlone) {
    // Neither a blank nor a quote, so nothing is quoted and the final backslash stays single.
    EXPECT_EQ(agent::quote_argument(L"--id=a\\b\\"), L"--id=a\\b\\");
    // The blank calls for quotes. The final backslash would then escape the closing quote, so it
    // is doubled.
    EXPECT_EQ(agent::quote_argument(L"--id=a b\\"), L"\"--id=a b\\\\\"");
    // A quote inside needs quoting even without a blank. The one backslash before it becomes two
    // and the quote gets one of its own, which makes three backslashes and a quote.
    EXPECT_EQ(agent::quote_argument(L"--id=a\\\"b"), L"\"--id=a\\\\\\\"b\"");
}

TEST(ModuleFolder, IsTheFolderOfTheModuleThisCodeIsIn) {
    EXPECT_EQ(agent::get_module_folder(), fixture::exe_folder());
}

// A plug-in wired to the fake client, with a record file in which each started wizard leaves its
// arguments. A launch can thus be judged from three sides: what Run was given, what was logged and
// what a wizard received.
class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log.ready());
        // Cast to the interface first, since GetPlugin hands the pointer on as void*.
        manager.plugin_to_give = static_cast<IServPlugin*>(&client);
        manager.client = &client;
        context.manager = &manager;
        ASSERT_EQ(plugin->Init(&context), 0);
        // The process id and part of the fixture's address keep test programs that run side by
        // side apart. A file left by an earlier run is deleted, because its entries would be
        // counted as starts.
        record = fixture::exe_folder() + L"wizard_" +
                 std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(reinterpret_cast<std::uintptr_t>(this) & 0xffff) + L".txt";
        ::DeleteFileW(record.c_str());
        ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", record.c_str());
        // Drops what Init logged, so that lines() holds only the records of the launch.
        log.clear();
    }
    void TearDown() override {
        // The client, the manager and the context are members and still alive here, which UnInit
        // needs in order to give the client back. The plug-in is ended through Destroy and not by
        // delete.
        plugin->UnInit();
        plugin->Destroy();
        ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", nullptr);
        ::DeleteFileW(record.c_str());
    }
    // Follows the parameter order of StartTandrelOptimizer, where params_b64 and the timestamp
    // come before user_name; the command line puts user_name ahead of both.
    std::int32_t launch(const agent::optimizer_request& o) {
        return plugin->StartTandrelOptimizer(o.type.c_str(), o.sevents.c_str(), o.cevents.c_str(), o.source.c_str(),
                                             o.name.c_str(), o.id.c_str(), o.params_b64.c_str(), o.timestamp,
                                             o.user_name.c_str());
    }
    Lines lines() const {
        Lines out;
        for (const auto& r : log.records()) {
            EXPECT_STREQ(r.function, fn);
            out.push_back(std::to_wstring(r.level) + L" " + r.text);
        }
        return out;
    }
    std::wstring wizard_path() const { return fixture::exe_folder() + L"zqtpwiz.exe"; }

    probe::Log log;
    fake::ElevatedClient client;
    fake::ComponentManager manager;
    fake::HostContext context;
    TandrelAgentPlugin* plugin = new TandrelAgentPlugin;
    std::wstring record;
};

// When Run succeeds the launch logs nothing beyond its scope and leaves the shell alone. The fake
// only records here, so a start found in the record file could come from nowhere but the shell.
TEST_F(Launch, RunStartingTheWizardIsTheWholeLaunch) {
    agent::optimizer_request o;
    o.type = L"1";
    EXPECT_EQ(launch(o), 0);
    EXPECT_EQ(client.files, Lines{wizard_path()});
    EXPECT_EQ(client.command_lines, Lines{L"--type=1 "});
    EXPECT_EQ(client.reserved_values, std::vector<std::int32_t>{0});
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(log.scopes(), Lines{fn});
    EXPECT_TRUE(wizard::wait_for(record, 1, std::chrono::milliseconds(0)).empty());  // no shell

    // A request without values is launched too, with an empty parameter text.
    EXPECT_EQ(launch(agent::optimizer_request{}), 0);
    EXPECT_EQ(client.command_lines.back(), L"");
}

TEST_F(Launch, ARefusedRunFallsBackToTheShellWhichStartsTheWizard) {
    client.run_result = 5;
    agent::optimizer_request o;
    o.type = L"1";
    o.user_name = L"two words";
    o.timestamp = -5;
    EXPECT_EQ(launch(o), 0);
    // Run's failure is logged as an error with its code 5, then the shell's status 0, which is
    // also what the launch returned.
    EXPECT_EQ(lines(), (Lines{contract::record(4, contract::filled(contract::text::run_failed, 5)),
                              contract::record(16, contract::filled(contract::text::shell_status, 0))}));
    const auto starts = wizard::wait_for(record, 1);
    ASSERT_EQ(starts.size(), 1u);
    const Lines expected{L"--type=1", L"--user_name=two words", L"--timestamp=-5"};
    // The first argument is the program itself, so it is skipped here and checked on its own
    // below.
    EXPECT_EQ(Lines(starts[0].crt.begin() + 1, starts[0].crt.end()), expected);
    EXPECT_EQ(Lines(starts[0].shell.begin() + 1, starts[0].shell.end()), expected);
    EXPECT_EQ(starts[0].crt[0], wizard_path());
}

// A missing client counts as a Run that failed with 31. That code appears only in the log; the
// caller gets the status of the shell, which is tried all the same.
TEST_F(Launch, WithoutISafeElevatedRunClientTheShellAloneDecides) {
    struct Case {
        const char* what;
        bool answers_run;
        bool uninit_first;
    };
    const Case cases[] = {{"the client answers no ISafeElevatedRunClient", false, false},
                          {"after UnInit", true, true}};
    // The record file grows over the cases, so the number of starts to wait for is cumulative.
    std::size_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        client.answers_run = c.answers_run;
        const int asked_before = client.get_interface_calls.load();
        if (c.uninit_first) plugin->UnInit();
        EXPECT_EQ(plugin->StartTandrelOptimizer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
                  0);  // never 31
        EXPECT_EQ(lines(), (Lines{contract::record(4, contract::text::no_run_client),
                                  contract::record(4, contract::filled(contract::text::run_failed, 31)),
                                  contract::record(16, contract::filled(contract::text::shell_status, 0))}));
        EXPECT_TRUE(client.files.empty());
        if (c.uninit_first) {
            EXPECT_EQ(client.get_interface_calls.load(), asked_before);  // the client is gone
            // Wires the plug-in again, so that the UnInit in TearDown has an Init to match.
            ASSERT_EQ(plugin->Init(&context), 0);
        }
        const auto starts = wizard::wait_for(record, ++started);
        ASSERT_EQ(starts.size(), started);
        // Only the program's own name: null texts and a timestamp of 0 give no options.
        EXPECT_EQ(starts.back().crt.size(), 1u);  // empty parameters
    }
}

TEST_F(Launch, TheWizardReceivesHostileValuesAsOneArgumentEach) {
    // A launcher that really starts the program with the parameters given.
    client.start_for_real = true;
    const wchar_t* const names[] = {L"type", L"sevents", L"cevents", L"source", L"name", L"id", L"user_name",
                                    L"params.b64"};
    std::vector<Lines> expected;
    const std::size_t count = sizeof(hostile) / sizeof(hostile[0]);
    for (std::size_t first = 0; first < count; first += 8) {
        const wchar_t* v[8];
        // Thirteen values spread over two launches of eight options: the first takes 0 to 7, the
        // second 8 to 12 and then wraps round to 0 to 2, so no option is left empty.
        for (std::size_t i = 0; i < 8; ++i) v[i] = hostile[(first + i) % count];
        agent::optimizer_request o;
        o.type = v[0];
        o.sevents = v[1];
        o.cevents = v[2];
        o.source = v[3];
        o.name = v[4];
        o.id = v[5];
        o.user_name = v[6];
        o.params_b64 = v[7];
        o.timestamp = -1;
        Lines options;
        // The names stand in command-line order, and v[6] and v[7] were given to user_name and
        // params_b64 to match it.
        for (std::size_t i = 0; i < 8; ++i) options.push_back(std::wstring(L"--") + names[i] + L"=" + v[i]);
        options.push_back(L"--timestamp=-1");
        expected.push_back(options);
        ASSERT_EQ(launch(o), 0);
    }
    // The fake client waits for each wizard to end before Run returns, so the starts are recorded
    // in launch order and starts[i] belongs to expected[i].
    const auto starts = wizard::wait_for(record, expected.size());
    ASSERT_EQ(starts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "command line " << starts[i].command_line);
        ASSERT_FALSE(starts[i].crt.empty());
        EXPECT_EQ(Lines(starts[i].crt.begin() + 1, starts[i].crt.end()), expected[i]);
        ASSERT_FALSE(starts[i].shell.empty());
        EXPECT_EQ(Lines(starts[i].shell.begin() + 1, starts[i].shell.end()), expected[i]);
        // ASCII converts exactly: a narrow main sees the same options, however it splits.
        ASSERT_FALSE(starts[i].crt_ansi.empty());
        // The narrow views must hold the same options as the wide ones, since a wizard may read
        // its ANSI command line instead.
        EXPECT_EQ(Lines(starts[i].crt_ansi.begin() + 1, starts[i].crt_ansi.end()), expected[i]);
        ASSERT_FALSE(starts[i].crt_bytes.empty());
        EXPECT_EQ(Lines(starts[i].crt_bytes.begin() + 1, starts[i].crt_bytes.end()), expected[i]);
    }
}

}  // namespace

namespace {

// The options of a launch as the wizard must receive them, in the order of
// the contract's list.
Lines expected_options(const agent::optimizer_request& o) { return request_bytes::options_of(wire_fields_of(o)); }

// Non-ASCII units as \uXXXX, for failure messages.
std::string printable(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            // A backslash, the letter u, four digits and the NUL take 7 bytes; a Windows wchar_t
            // has 16 bits, so four digits are enough.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(c));
            out += hex;
        }
    }
    return out;
}

// Guards the step past the first element, which an empty list does not have.
Lines after_program(const Lines& argv) { return argv.empty() ? argv : Lines(argv.begin() + 1, argv.end()); }

// Both ways the wizard may be reached: Run starting it, or Run refusing and the shell.
struct Path {
    const char* what;
    bool run_starts;
};
const Path paths[] = {{"through Run", true}, {"through the shell", false}};

}  // namespace

TEST_F(Launch, ACommandLineAboveTheProcessLimitIsNotLaunchedOnEitherPath) {
    // The line the wizard is started with: the quoted path, a blank, the options and a NUL.
    const std::size_t fixed = 1 + wizard_path().size() + 1 + 1 + std::wstring(L"--params.b64= --timestamp=7 ").size() + 1;
    ASSERT_LT(fixed, 32767u);
    struct Case {
        const char* what;
        std::size_t params_units;
        bool launched;
    };
    // The first two cases sit on either side of the limit. The one of 32700 units is over it only
    // while fixed is above 67, that is with a wizard path of more than 35 units.
    const Case cases[] = {
        {"exactly the limit", 32767 - fixed, true},
        {"one unit more", 32767 - fixed + 1, false},
        {"32700 units", 32700, false},
        {"40000 units", 40000, false},
    };
    std::size_t started = 0;
    for (const auto& path : paths) {
        client.start_for_real = path.run_starts;
        // 5 makes Run refuse, which sends the launch to the shell.
        client.run_result = path.run_starts ? 0 : 5;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.what << ", " << c.what);
            log.clear();
            const std::wstring params(c.params_units, L'Q');
            agent::optimizer_request o;
            o.params_b64 = params.c_str();
            o.timestamp = 7;
            // The list keeps growing over the cases. An unchanged size shows that the length was
            // checked before Run was tried, and the single log record shows that the shell was not
            // tried either.
            const std::size_t runs_before = client.files.size();
            const std::int32_t status = launch(o);
            if (!c.launched) {
                EXPECT_EQ(status, ERROR_FILENAME_EXCED_RANGE);
                EXPECT_EQ(client.files.size(), runs_before);
                EXPECT_EQ(lines(), Lines{L"4 Command line too long: " + std::to_wstring(fixed + c.params_units) +
                                         L" units, at most 32767"});
                continue;
            }
            EXPECT_EQ(status, 0);
            // Counted up only for launches that must succeed, so the last check of the test can
            // look for one start too many.
            const auto starts = wizard::wait_for(record, ++started);
            ASSERT_EQ(starts.size(), started);
            EXPECT_EQ(after_program(starts.back().shell), expected_options(o));  // whole, --timestamp last
        }
    }
    // Nothing refused was started later either.
    EXPECT_EQ(wizard::wait_for(record, started + 1, std::chrono::milliseconds(500)).size(), started);
}

// What each code page does to the ANSI line a wizard may read. Forged: a
// value that some reader of GetCommandLineA (one that knows the code page's
// lead bytes, or one that reads byte by byte) splits into options of the
// sender's choosing. Kept: values that reach every reader whole.
struct AnsiCase {
    const char* what;
    std::wstring name;
};
struct CodePageCases {
    unsigned code_page;
    std::vector<AnsiCase> forged;
    std::vector<std::wstring> kept;
};

const CodePageCases& cases_of_code_page(unsigned code_page) {
    static const CodePageCases table[] = {
        {1252,
         {{"fullwidth quote", L"x\uff02 --user_name=evil \uff02"},
          {"modifier double prime", L"x\u02ba --user_name=evil \u02ba"},
          {"fullwidth backslash before a quote", L"a\uff3c\" --user_name=evil"},
          {"fullwidth backslash before the closing quote", L"a b\uff3c"},
          {"ideographic space", L"x\u3000--user_name=evil"},
          {"en space", L"x\u2002--user_name=evil"}},
         {L"a\uff3cb c", L"\u00e9\u00e8 x"}},
        {874,
         {{"white circle, a tab", L"x\u25cb--user_name=evil"},
          {"fullwidth quote", L"x\uff02 --user_name=evil \uff02"}},
         {L"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 \u0e04\u0e23\u0e31\u0e1a", L"a b\u25cbc"}},
        {932,
         {{"second byte 0x5C before a quote", L"\u8868\" --user_name=evil x"},
          {"second byte 0x5C before the closing quote", L"a b\u30bd"},
          {"second byte 0x5C before backslashes and a quote", L"\u8868\\\" --user_name=evil x"},
          {"yen sign, a backslash, before a quote", L"\u00a5\" --user_name=evil x"}},
         {L"\u8868\u793a \u30bd\u30d5\u30c8", L"\u30bd\u30d5\u30c8\u8868", L"\u8868\\x \u8868y"}},
        {936,
         {{"second byte 0x5C before a quote", L"\u4e57\" --user_name=evil x"},
          {"second byte 0x5C before the closing quote", L"a b\u4e57"}},
         {L"\u4e57\u5750 \u4e2d\u6587", L"\u4e57"}},
        {949,
         {{"won sign, a backslash, before a quote", L"\u20a9\" --user_name=evil x"}},
         {L"\ud55c\uad6d\uc5b4 \ud14d\uc2a4\ud2b8", L"a b\u20a9c"}},
        // UTF-8 converts every character exactly: nothing is forged there.
        {65001, {}, {L"\uff02 \u02ba \uff3c\" \u3000", L"\u8868\" \u4e57 \u00e9"}},
        {950,
         {{"second byte 0x5C before a quote", L"\u4e48\" --user_name=evil x"},
          {"second byte 0x5C before the closing quote", L"a b\u4e48"}},
         {L"\u8a31\u529f\u84cbx \u4e48y", L"\u4e48\u529f"}},
    };
    for (const auto& cases : table)
        if (cases.code_page == code_page) return cases;
    static const CodePageCases none{0, {}, {}};
    return none;
}

// The code page this run is for: each code page's registration names it in
// %ZQ_EXPECTED_ACP% beside the locale that selects it; 1252 without one.
// %ZQ_EXPECTED_HOST_ACP% names this program's own where its manifest chose
// another; without it, the same.
unsigned expected_from(const wchar_t* name, unsigned otherwise) {
    wchar_t value[16] = {};
    const DWORD n = ::GetEnvironmentVariableW(name, value, 16);
    return n > 0 && n < 16 ? static_cast<unsigned>(std::wcstoul(value, nullptr, 10)) : otherwise;
}
unsigned intended_code_page() { return expected_from(L"ZQ_EXPECTED_ACP", 1252u); }
unsigned intended_host_code_page() { return expected_from(L"ZQ_EXPECTED_HOST_ACP", intended_code_page()); }

// The code page a wizard without a manifest of its own converts its line
// with: the system's, whatever this program's manifest chose.
unsigned wizard_code_page() {
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    DWORD system = 0;
    if (::GetSystemDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0 &&
        ::GetLocaleInfoEx(locale, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER, reinterpret_cast<LPWSTR>(&system),
                          sizeof(system) / sizeof(wchar_t)) > 0 &&
        system != 0)
        return system;
    return ::GetACP();  // a locale of Unicode alone: UTF-8
}

TEST(AnsiCodePage, IsTheOneTheRegistrationNames) {
    // A locale Wine does not know leaves 1252 in place: that run tests nothing.
    ASSERT_EQ(wizard_code_page(), intended_code_page());
    // A host whose manifest asks for UTF-8 gets it (Windows 10 1903 and
    // later, and Wine), while the system's stays what the locale gives.
    ASSERT_EQ(::GetACP(), intended_host_code_page());
    EXPECT_EQ(cases_of_code_page(wizard_code_page()).code_page, wizard_code_page()) << "no cases for this code page";
}

TEST_F(Launch, ValuesThatSomeAnsiReaderSplitsOtherwiseAreRefused) {
    ASSERT_EQ(wizard_code_page(), intended_code_page());
    const CodePageCases& cases = cases_of_code_page(wizard_code_page());
    ASSERT_TRUE(!cases.forged.empty() || cases.code_page == CP_UTF8);
    std::size_t started = 0;
    for (const auto& path : paths) {
        client.start_for_real = path.run_starts;
        client.run_result = path.run_starts ? 0 : 5;
        for (const auto& c : cases.forged) {
            SCOPED_TRACE(testing::Message() << "code page " << cases.code_page << ", " << path.what << ", " << c.what);
            log.clear();
            agent::optimizer_request o;
            o.type = L"1";
            o.name = c.name.c_str();
            o.user_name = L"user1";
            const std::size_t runs_before = client.files.size();
            const std::int32_t status = launch(o);
            EXPECT_EQ(status, ERROR_INVALID_PARAMETER);
            EXPECT_EQ(client.files.size(), runs_before);
            EXPECT_EQ(lines(), Lines{L"4 Value of --name refused: the ANSI code page turns one of its characters into "
                                     L"a quote, a backslash, a blank or a tab"});
            if (status == 0) {
                // Started after all: show what each reader made of it.
                const auto starts = wizard::wait_for(record, ++started);
                if (starts.size() == started) {
                    ADD_FAILURE() << "ANSI line: " << printable(starts.back().ansi_command_line);
                    for (const auto& arg : after_program(starts.back().crt_ansi))
                        ADD_FAILURE() << "reader knowing lead bytes: " << printable(arg);
                    for (const auto& arg : after_program(starts.back().crt_bytes))
                        ADD_FAILURE() << "byte-by-byte reader: " << printable(arg);
                }
            }
        }
    }
    EXPECT_EQ(wizard::wait_for(record, started + 1, std::chrono::milliseconds(500)).size(), started);
}

TEST_F(Launch, OtherNonAsciiTextReachesEveryAnsiReaderAsOneArgumentPerOption) {
    ASSERT_EQ(wizard_code_page(), intended_code_page());
    // Exact, best-fit letters and the default character of 1252, and what
    // each code page keeps: a second byte 0x5C before anything but a quote
    // is a plain backslash to a byte-by-byte reader.
    std::vector<std::wstring> values = {L"Caf\u00e9 cr\u00e8me", L"\u0100\u0107 \u0141", L"\u4e2d\u6587 \u65e5\u672c",
                                        L"\"\u00e9\" \\\u00e9\\"};
    for (const auto& kept : cases_of_code_page(wizard_code_page()).kept) values.push_back(kept);
    std::size_t started = 0;
    for (const auto& path : paths) {
        client.start_for_real = path.run_starts;
        client.run_result = path.run_starts ? 0 : 5;
        for (const auto& v : values) {
            SCOPED_TRACE(testing::Message() << "code page " << wizard_code_page() << ", " << path.what << ", value "
                                            << printable(v));
            agent::optimizer_request o;
            o.type = L"1";
            o.name = v.c_str();
            o.source = v.c_str();
            o.user_name = L"user1";
            ASSERT_EQ(launch(o), 0);
            const auto starts = wizard::wait_for(record, ++started);
            ASSERT_EQ(starts.size(), started);
            // The system's code page, on the shell's path too.
            EXPECT_EQ(starts.back().code_page, wizard_code_page());
            const Lines expected = expected_options(o);
            EXPECT_EQ(after_program(starts.back().crt), expected);
            // The ANSI views differ in the letters only: the same options, each whole.
            for (const Lines* ansi : {&starts.back().crt_ansi, &starts.back().crt_bytes}) {
                const Lines options = after_program(*ansi);
                ASSERT_EQ(options.size(), expected.size())
                    << "ANSI line: " << printable(starts.back().ansi_command_line) << ", "
                    << (ansi == &starts.back().crt_ansi ? "reader knowing lead bytes" : "byte-by-byte reader");
                for (std::size_t i = 0; i < options.size(); ++i)
                    EXPECT_EQ(options[i].substr(0, options[i].find(L'=') + 1),
                              expected[i].substr(0, expected[i].find(L'=') + 1));
            }
        }
    }
}

TEST_F(Launch, CharactersAtTheEdgesOfTheLeadByteRangesReachEveryAnsiReaderWhole) {
    // The wizard reads its line in the system's code page, which is not the
    // host's own under a UTF-8 manifest.
    ASSERT_EQ(wizard_code_page(), intended_code_page());
    // Each edge character last in an option of its own, once before the
    // option's trailing blank and once before its closing quote: where a
    // reader that lost a lead byte would swallow the blank or the quote.
    std::vector<std::wstring> characters;
    for (const auto& e : dbcs::edges(wizard_code_page()))
        if (e.character) characters.emplace_back(1, e.character);
    if (characters.empty()) return;  // a single-byte code page: no lead bytes to lose
    characters.resize(4, characters.back());
    client.start_for_real = true;
    std::size_t started = 0;
    for (const wchar_t* before : {L"", L"a "}) {
        SCOPED_TRACE(testing::Message() << "code page " << wizard_code_page() << (*before ? ", quoted" : ", unquoted"));
        const std::wstring v[4] = {before + characters[0], before + characters[1], before + characters[2],
                                   before + characters[3]};
        agent::optimizer_request o;
        o.type = L"1";
        o.sevents = v[0].c_str();
        o.cevents = v[1].c_str();
        o.source = v[2].c_str();
        o.id = v[3].c_str();
        o.user_name = L"user1";
        ASSERT_EQ(launch(o), 0);
        const auto starts = wizard::wait_for(record, ++started);
        ASSERT_EQ(starts.size(), started);
        const Lines expected = expected_options(o);
        EXPECT_EQ(after_program(starts.back().crt), expected);
        for (const Lines* ansi : {&starts.back().crt_ansi, &starts.back().crt_bytes})
            EXPECT_EQ(after_program(*ansi).size(), expected.size())
                << "ANSI line: " << printable(starts.back().ansi_command_line) << ", "
                << (ansi == &starts.back().crt_ansi ? "reader knowing lead bytes" : "byte-by-byte reader");
    }
}

TEST_F(Launch, TheShellStartsTheWizardInItsOwnFolder) {
    wchar_t before[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, before);
    wchar_t temp[MAX_PATH];
    ASSERT_NE(::GetTempPathW(MAX_PATH, temp), 0u);
    // Moves away from the program's folder, so that a wizard which merely inherited the current
    // directory would be told apart.
    ASSERT_TRUE(::SetCurrentDirectoryW(temp));
    client.run_result = 5;
    agent::optimizer_request o;
    o.type = L"1";
    // Kept and checked only after the directory is restored: a failed ASSERT returns at once and
    // would leave later tests in the temporary folder.
    const std::int32_t status = launch(o);
    ::SetCurrentDirectoryW(before);
    ASSERT_EQ(status, 0);
    const auto starts = wizard::wait_for(record, 1);
    ASSERT_EQ(starts.size(), 1u);
    std::wstring folder = fixture::exe_folder();
    folder.pop_back();  // the current directory has no backslash at its end
    EXPECT_EQ(starts[0].current_directory, folder);
}

// The apartment the launch's thread is in, as text.
std::wstring apartment_now() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT result = ::CoGetApartmentType(&type, &qualifier);
    if (result == CO_E_NOTINITIALIZED) return L"none";
    if (FAILED(result)) return L"error";
    // The qualifier is not looked at, so a thread that is in the multi-threaded apartment only
    // implicitly is reported as "MTA" too.
    return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? L"STA" : type == APTTYPE_MTA ? L"MTA" : L"other";
}

TEST(ShellApartment, InitialisesOnlyAThreadWithoutAnApartmentAndUndoesExactlyThat) {
    struct Case {
        const char* what;
        DWORD init;  // how the thread is initialised first; ~0u: not at all
        const wchar_t* inside;
        bool initialized;
    };
    const Case cases[] = {
        {"no apartment", ~0u, L"STA", true},
        {"single-threaded already", COINIT_APARTMENTTHREADED, L"STA", false},
        {"multi-threaded already", COINIT_MULTITHREADED, L"MTA", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring before, inside, after, after_own_uninit;
        bool initialized = false;
        // An apartment belongs to a thread, so each case gets a fresh one and the test runner's
        // own thread stays as it is. The results are compared after join, when the thread no
        // longer writes them.
        std::thread([&] {
            if (c.init != ~0u) ::CoInitializeEx(nullptr, c.init);
            before = apartment_now();
            {
                // In a block of its own, so that its destructor has run before the apartment is
                // read again.
                agent::shell_apartment apartment;
                inside = apartment_now();
                initialized = apartment.initialized();
            }
            after = apartment_now();
            if (c.init != ~0u) ::CoUninitialize();
            // COM counts initialisations per thread. If the guard left one behind, the thread
            // would still be in an apartment after its own CoUninitialize.
            after_own_uninit = apartment_now();
        }).join();
        EXPECT_EQ(inside, c.inside);
        EXPECT_EQ(initialized, c.initialized);
        EXPECT_EQ(after, before);
        EXPECT_EQ(after_own_uninit, L"none");  // no count left behind
    }
}

// ShellExecuteExW as the launch calls it, noting the caller's apartment
// while the call runs: what it is after the call says nothing about that.
namespace {
std::wstring apartment_in_shell_call;
// The request as the shell got it: what makes the wizard run elevated and
// shown, with nothing kept of it.
std::wstring shell_request;
// Must be set before a launch reaches the hook, which calls through it without a check.
decltype(&::ShellExecuteExW) real_shell_execute = nullptr;
BOOL WINAPI noting_shell_execute(SHELLEXECUTEINFOW* request) {
    // Read before the real call, while the launch still holds whatever apartment it has set up.
    apartment_in_shell_call = apartment_now();
    shell_request = L"size=" + std::to_wstring(request->cbSize) + L" mask=" + std::to_wstring(request->fMask) +
                    L" window=" + std::to_wstring(reinterpret_cast<std::uintptr_t>(request->hwnd)) + L" verb=" +
                    (request->lpVerb ? request->lpVerb : L"(null)") + L" file=" +
                    (request->lpFile ? request->lpFile : L"(null)") + L" parameters=" +
                    (request->lpParameters ? request->lpParameters : L"(null)") + L" show=" +
                    std::to_wstring(request->nShow);
    // Passes the request on unchanged, so the wizard really starts and the launch sees the shell's
    // own result.
    return real_shell_execute(request);
}
}  // namespace

TEST_F(Launch, TheShellIsAskedForRunasInAnApartmentAndLeavesTheThreadAsItWas) {
    client.run_result = 5;
    iat::scoped_patch noting(::GetModuleHandleW(nullptr), "ShellExecuteExW",
                             reinterpret_cast<void*>(&noting_shell_execute));
    ASSERT_NE(noting.original(), nullptr) << "the launch calls the shell through this program's imports";
    real_shell_execute = reinterpret_cast<decltype(&::ShellExecuteExW)>(noting.original());
    const struct {
        DWORD init;  // ~0u: no apartment before the launch
        const wchar_t* during;
    } cases[] = {{~0u, L"STA"}, {COINIT_MULTITHREADED, L"MTA"}};
    for (const auto& c : cases) {
        const DWORD init = c.init;
        // Reset for each case: if the launch did not pass through the hook, the text of the case
        // before would otherwise still be there.
        apartment_in_shell_call = L"(not called)";
        std::wstring before, after;
        std::int32_t status = -1;
        std::thread([&] {
            if (init != ~0u) ::CoInitializeEx(nullptr, init);
            before = apartment_now();
            agent::optimizer_request o;
            o.type = L"1";
            status = launch(o);
            after = apartment_now();
            if (init != ~0u) ::CoUninitialize();
        }).join();
        EXPECT_EQ(status, 0);
        EXPECT_EQ(apartment_in_shell_call, c.during) << "apartment before: " << before;
        // 112 is the structure's size in a 64-bit build. Mask 0 means that no process handle is
        // asked for, so there is none to close. Of the two blanks before show, one ends "--type=1
        // " and the other comes from the hook's own text.
        EXPECT_EQ(shell_request, L"size=112 mask=0 window=0 verb=runas file=" + wizard_path() +
                                     L" parameters=--type=1  show=1");
        // The shell's apartment must not outlast the launch, nor may one that the caller had set
        // up be taken away.
        EXPECT_EQ(after, before);
    }
    // One start for each case, which shows that both requests went through to the real shell.
    EXPECT_EQ(wizard::wait_for(record, 2).size(), 2u);
}

TEST_F(Launch, ALineTooLongForAnAnsiReaderIsNotLaunchedOnEitherPath) {
    // U+4E00 is three bytes in UTF-8, which the system or the wizard's own
    // manifest may choose: about 21,800 of them fill the 65,535 bytes of an
    // ANSI line while the wide line stays within its 32,767 units.
    const std::size_t path_bytes = static_cast<std::size_t>(
        ::WideCharToMultiByte(CP_UTF8, 0, wizard_path().c_str(), -1, nullptr, 0, nullptr, nullptr) - 1);
    // The quotes, the blank and the NUL; "--type=" and its blank; "--params.b64=" and its blank.
    const std::size_t fixed = 4 + path_bytes + 8 + 14;
    const std::size_t ideographs = (65535 - fixed - 1) / 3;
    const std::size_t type_at_limit = 65535 - fixed - 3 * ideographs;
    struct Case {
        const char* what;
        std::size_t type_units;
        bool launched;
    };
    const Case cases[] = {{"exactly 65535 bytes", type_at_limit, true}, {"one byte more", type_at_limit + 1, false}};
    std::size_t started = 0;
    for (const auto& path : paths) {
        client.start_for_real = path.run_starts;
        client.run_result = path.run_starts ? 0 : 5;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << path.what << ", " << c.what);
            log.clear();
            agent::optimizer_request o;
            o.type = std::wstring(c.type_units, L'1');
            o.params_b64 = std::wstring(ideographs, L'\u4e00');
            ASSERT_LT(agent::process_command_line_units(wizard_path(), agent::make_command_line(o)), 32767u);
            const std::size_t runs_before = client.files.size();
            const std::int32_t status = launch(o);
            if (!c.launched) {
                EXPECT_EQ(status, ERROR_BUFFER_OVERFLOW);
                EXPECT_EQ(client.files.size(), runs_before);
                EXPECT_EQ(lines(), Lines{L"4 Command line too long in code page 65001: 65536 bytes, at most 65535"});
                continue;
            }
            EXPECT_EQ(status, 0);
            const auto starts = wizard::wait_for(record, ++started);
            ASSERT_EQ(starts.size(), started);
            EXPECT_EQ(after_program(starts.back().crt), expected_options(o));
            if (starts.back().code_page == CP_UTF8) {
                // Nothing cut off for the narrow readers either.
                EXPECT_EQ(after_program(starts.back().crt_ansi).size(), 2u);
                EXPECT_EQ(after_program(starts.back().crt_bytes).size(), 2u);
            }
        }
    }
    EXPECT_EQ(wizard::wait_for(record, started + 1, std::chrono::milliseconds(500)).size(), started);
}

TEST(WizardPath, AQuoteMadeByTheCodePageIsFoundInThePath) {
    struct Case {
        const wchar_t* path;
        std::vector<unsigned> code_pages;
        bool forged;
    };
    const Case cases[] = {
        {L"C:\\x\u02ba --elevated=1 \u02bay\\zqtpwiz.exe", {1252}, true},
        {L"C:\\x\uff02 --elevated=1 \uff02y\\zqtpwiz.exe", {932, 1252}, true},  // a refusal under either refuses
        {L"C:\\x\uff02 --elevated=1 \uff02y\\zqtpwiz.exe", {65001}, false},
        {L"C:\\Z\u00fcrich\\\u8868\u793a\\zqtpwiz.exe", {1252, 932, 65001}, false},
        {L"C:\\Program Files\\Suite\\zqtpwiz.exe", {1252}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(agent::path_forged_in_ansi(c.path, c.code_pages), c.forged) << printable(c.path);
}

TEST(WizardPath, EachCodePageTheWizardMayUseIsAsked) {
    // The system's first, then this program's own where it differs.
    const std::vector<unsigned> pages = agent::wizard_code_pages();
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front(), wizard_code_page());
    EXPECT_EQ(pages.size(), wizard_code_page() == ::GetACP() ? 1u : 2u);
    EXPECT_EQ(pages.back(), ::GetACP());
}

// Run again from copies of this program in folders whose names matter
// (%ZQ_FOLDER_CASE% says which); here the folder is a plain one.
TEST_F(Launch, TheWizardsFolderDecidesTheLaunch) {
    wchar_t kind[16] = {};
    ::GetEnvironmentVariableW(L"ZQ_FOLDER_CASE", kind, 16);
    const std::wstring folder_case = *kind ? kind : L"plain";
    std::size_t started = 0;
    for (const auto& path : paths) {
        SCOPED_TRACE(testing::Message() << path.what << ", folder " << printable(wizard_path()));
        client.start_for_real = path.run_starts;
        client.run_result = path.run_starts ? 0 : 5;
        log.clear();
        agent::optimizer_request o;
        o.type = L"1";
        o.user_name = L"user1";
        const std::int32_t status = launch(o);
        if (folder_case == L"forged") {
            // "x\u02ba --elevated=1 \u02bay": U+02BA is a quote in 1252.
            EXPECT_EQ(status, ERROR_BAD_PATHNAME);
            EXPECT_EQ(lines(), Lines{L"4 Wizard path refused: the ANSI code page turns one of its characters into a "
                                     L"quote: " + wizard_path()});
            EXPECT_TRUE(client.files.empty());
            continue;
        }
        if (folder_case == L"percent" && !path.run_starts) {
            // Wine's shell would expand %ZQX% in it and start another folder's wizard.
            EXPECT_EQ(status, ERROR_BAD_PATHNAME);
            EXPECT_EQ(lines().back(), L"4 Wizard path refused for the shell: it holds a %: " + wizard_path());
            continue;
        }
        ASSERT_EQ(status, 0);
        const auto starts = wizard::wait_for(record, ++started);
        ASSERT_EQ(starts.size(), started);
        EXPECT_EQ(starts.back().crt[0], wizard_path());
        EXPECT_EQ(after_program(starts.back().crt), expected_options(o));
        EXPECT_EQ(after_program(starts.back().crt_ansi).size(), 2u);
        EXPECT_EQ(after_program(starts.back().crt_bytes).size(), 2u);
    }
    EXPECT_EQ(wizard::wait_for(record, started + 1, std::chrono::milliseconds(500)).size(), started);
}
