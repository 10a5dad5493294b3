// What reaches log.dll: printf-style records, trace scopes, logger streams,
// and the stand-in's readable file.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <ios>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "logging/log_dll.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"
#include "logging/trace_scope.h"

namespace {

// log.dll is loaded by the test, so its records can be read after the binding is gone.
class LoadedLog : public ::testing::Test {
protected:
    // The count must be 0 first, since records written through a binding left over from another
    // test would mix with this one's.
    void SetUp() override {
        ASSERT_EQ(logging::log_dll_references.load(), 0);
        ASSERT_TRUE(log.loaded());
        log.clear();
    }
    // Undoes set_enabled, so that a test that switched the log off does not affect the next.
    void TearDown() override { log.reset_enabled(); }
    // As a member of the base class it outlives the holder in LoggingOn, so log.dll is still
    // loaded when the last reference goes.
    logtest::standin_log log;
};

// And someone holds a reference: logging is on.
class LoggingOn : public LoadedLog {
protected:
    void SetUp() override {
        LoadedLog::SetUp();
        // Taken after the base has checked that nothing is bound, and given back before the base's
        // TearDown.
        holder.take();
    }
    void TearDown() override {
        holder.give_back();
        LoadedLog::TearDown();
    }
    logging::log_reference holder;
};

const HMODULE this_program = ::GetModuleHandleW(nullptr);

// depth_step is 0 for a plain record, 1 for a scope's entry and 0xFFFF, which is -1 in 16 bits,
// for its exit. The text goes into the messages to tell which record failed.
void expect_record(const LogTestRecord& r, std::uint16_t depth_step, std::int32_t level, const std::wstring& function,
                   const std::wstring& format, const std::wstring& text) {
    EXPECT_EQ(r.depth_step, depth_step) << r.text;
    EXPECT_EQ(r.level, level) << r.text;
    EXPECT_EQ(r.module, this_program) << r.text;
    EXPECT_EQ(r.function, function);
    EXPECT_EQ(r.format, format);
    EXPECT_EQ(r.text, text);
}

TEST_F(LoggingOn, PrintfRecordsUseTheWindowsWideFormats) {
    ZQ_LOG(16, L"Fmt::wide", L"[%s]", L"wide text");
    ZQ_LOG(16, L"Fmt::narrow", L"[%S]", "narrow text");
    ZQ_LOG(32, L"Fmt::signed", L"[%d]", -42);
    // 4000000000 is above the signed 32-bit range; read as signed it would come out as -294967296.
    ZQ_LOG(16, L"Fmt::unsigned", L"[%lu]", 4000000000ul);
    // Needs more than 32 bits, so a format that took only the low half would show.
    ZQ_LOG(16, L"Fmt::wide64", L"[%I64d]", -1234567890123ll);
    // Mixed widths in one record: an argument read with the wrong size would spoil those after it.
    ZQ_LOG(4, L"Fmt::mixed", L"%s|%S|%d|%lu|100%%", L"w", "n", 7, 8ul);
    const struct {
        std::int32_t level;
        const wchar_t* function;
        const wchar_t* format;
        const wchar_t* text;
    } expected[] = {
        {16, L"Fmt::wide", L"[%s]", L"[wide text]"},
        {16, L"Fmt::narrow", L"[%S]", L"[narrow text]"},
        {32, L"Fmt::signed", L"[%d]", L"[-42]"},
        {16, L"Fmt::unsigned", L"[%lu]", L"[4000000000]"},
        {16, L"Fmt::wide64", L"[%I64d]", L"[-1234567890123]"},
        {4, L"Fmt::mixed", L"%s|%S|%d|%lu|100%%", L"w|n|7|8|100%"},
    };
    const auto records = log.records();
    // Must stop the test on a mismatch, because the loop indexes expected by the number of
    // records.
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < records.size(); ++i)
        expect_record(records[i], 0, expected[i].level, expected[i].function, expected[i].format, expected[i].text);
}

TEST_F(LoggingOn, RecordArgumentsAreComputedOnlyWhileLoggingIsOn) {
    int computed = 0;
    auto argument = [&computed] { return ++computed; };
    ZQ_LOG(16, L"Args::on", L"%d", argument());
    holder.give_back();
    // The macro has to ask whether logging is on before it evaluates its arguments, so computed
    // stays at 1.
    ZQ_LOG(16, L"Args::off", L"%d", argument());
    EXPECT_EQ(computed, 1);
    holder.take();
    // The record is still there after the unbinding, because the fixture keeps log.dll loaded.
    ASSERT_EQ(log.count(), 1);
    EXPECT_STREQ(log.records()[0].text, L"1");
}

TEST_F(LoggingOn, ScopeWritesEntryAndExitRecords) {
    std::uint32_t start = 0, before_exit = 0;
    {
        logging::trace_scope scope(L"TandrelAgentPlugin::Init");
        start = scope.start_time;
        ::Sleep(15);
        // The exit record's own clock reading falls between this one and after_exit, so the
        // elapsed time has both a lower and an upper bound. An exact value cannot be expected, as
        // the tick count moves in coarse steps.
        before_exit = ::GetTickCount();
    }
    const std::uint32_t after_exit = ::GetTickCount();

    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    expect_record(records[0], 1, 32, L"TandrelAgentPlugin::Init", L"-> %s", L"-> TandrelAgentPlugin::Init()");
    unsigned elapsed = 0;
    // The scan only fetches the number; it does not check what follows it. The comparison below
    // rebuilds the whole text with that number and so covers the closing bracket too.
    ASSERT_EQ(::swscanf(records[1].text, L"<- TandrelAgentPlugin::Init() [%u]", &elapsed), 1) << records[1].text;
    expect_record(records[1], 0xFFFF, 32, L"TandrelAgentPlugin::Init", L"<- %s [%d]",
                  L"<- TandrelAgentPlugin::Init() [" + std::to_wstring(elapsed) + L"]");
    EXPECT_GE(elapsed, before_exit - start);
    EXPECT_LE(elapsed, after_exit - start);
    // The steps cancel out: the stand-in's running depth is back where it was.
    EXPECT_EQ(records[0].depth, 1);
    EXPECT_EQ(records[1].depth, 0);
}

TEST(ElapsedTime, UnsignedArithmeticIgnoresTheClockWrap) {
    EXPECT_EQ(logging::elapsed_ms(1000u, 1015u), 15u);
    // 16 ticks up to the wrap and 5 after it make 21; a signed or widened difference would not.
    EXPECT_EQ(logging::elapsed_ms(0xFFFFFFF0u, 5u), 21u);
}

TEST_F(LoggingOn, ScopeNamesAreCutToTheirFields) {
    const struct {
        std::size_t length, call_units, plain_units;
    } cases[] = {{0, 0, 0}, {257, 257, 257}, {258, 257, 258}, {259, 257, 259}, {260, 257, 259}, {300, 257, 259}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        log.clear();
        std::wstring name;
        // A running alphabet instead of one repeated letter, so that a cut which drops or shifts
        // units shows in the comparison.
        for (std::size_t i = 0; i < c.length; ++i) name += static_cast<wchar_t>(L'a' + i % 26);
        const std::wstring call = name.substr(0, c.call_units) + L"()";
        const std::wstring plain = name.substr(0, c.plain_units);
        // Checks the cutting by itself first, then below as it arrives in the records.
        const logging::trace_scope::names cut(name.c_str());
        EXPECT_EQ(cut.call_name, call);
        EXPECT_EQ(cut.plain_name, plain);
        { logging::trace_scope scope(name.c_str()); }
        const auto records = log.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].function, plain);
        EXPECT_EQ(records[0].text, L"-> " + call);
        EXPECT_EQ(records[1].function, plain);
        // The elapsed time varies, so only the start is compared: three units of arrow and blank,
        // the call name and one blank, hence 4 + call.size().
        EXPECT_EQ(std::wstring(records[1].text).substr(0, 4 + call.size()), L"<- " + call + L" ");
    }
}

// A scope keeps only the name's address while logging is off; the record
// written after logging came on inside it still carries the whole texts.
TEST_F(LoadedLog, ScopeDecidesEachRecordWhenItIsWritten) {
    // The scope takes no decision for good at its entry: the entry record depends on logging at
    // that moment, the exit record on logging when the scope ends.
    const struct {
        bool on_at_entry, on_at_exit;
        std::vector<std::wstring> texts;
    } cases[] = {
        {false, true, {L"<- Op::switched()"}},
        {true, false, {L"-> Op::switched()"}},
        {false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.on_at_entry) + std::to_string(c.on_at_exit));
        log.clear();
        // This fixture holds no reference of its own, so this one alone turns logging on and off.
        logging::log_reference holder;
        {
            if (c.on_at_entry) holder.take();
            logging::trace_scope scope(L"Op::switched");
            if (c.on_at_exit && !c.on_at_entry) holder.take();
            // Comes before the scope's end, so the exit record finds logging off.
            if (!c.on_at_exit) holder.give_back();
        }
        // May be the second give_back in a row, or one without a take. It must then do nothing, or
        // the count would be wrong for the next test.
        holder.give_back();
        std::vector<std::wstring> texts;
        for (const auto& r : log.records()) {
            EXPECT_EQ(std::wstring(r.function), L"Op::switched");
            const std::wstring text = r.text;
            // An entry text has no " [", so find gives npos and substr keeps the whole text.
            texts.push_back(text.substr(0, text.find(L" [")));  // without the elapsed time
        }
        EXPECT_EQ(texts, c.texts);
    }
}

int leaves_early(bool early) {
    logging::trace_scope scope(L"Op::leaves_early");
    // Returns past the record below, so only the scope's destructor can write the exit record.
    if (early) return 1;
    ZQ_LOG(32, L"Op::leaves_early", L"the long way");
    return 2;
}

void throws() {
    logging::trace_scope scope(L"Op::throws");
    throw std::runtime_error("passes through");
}

TEST_F(LoggingOn, ScopeWritesItsExitRecordOnEveryWayOut) {
    const struct {
        const wchar_t* name;
        std::function<void()> run;
    } cases[] = {
        {L"Op::leaves_early", [] { EXPECT_EQ(leaves_early(true), 1); }},
        {L"Op::throws", [] { EXPECT_THROW(throws(), std::runtime_error); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.run();
        const auto records = log.records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].depth_step, 1);
        EXPECT_EQ(records[1].depth_step, 0xFFFF);
        EXPECT_STREQ(records[1].function, c.name);
        EXPECT_STREQ(records[1].format, L"<- %s [%d]");
    }
}

TEST_F(LoggingOn, StreamWritesOneRecordWithItsTextAsArgument) {
    const struct {
        const char* what;
        std::function<void(logging::logger_stream&)> insert;
        const wchar_t* text;
    } cases[] = {
        {"percent signs", [](logging::logger_stream& s) { s << L"100% sure: %s %d %n"; }, L"100% sure: %s %d %n"},
        {"nothing", [](logging::logger_stream&) {}, L""},
        {"narrow text and numbers",
         [](logging::logger_stream& s) { s << "narrow " << 42 << L' ' << -7 << L" " << 4000000000ul; },
         L"narrow 42 -7 4000000000"},
        {"manipulators", [](logging::logger_stream& s) { s << std::hex << 255 << std::dec << L' ' << 255 << std::flush; },
         L"ff 255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        {
            logging::logger_stream stream(16, L"Stream::write");
            EXPECT_TRUE(stream.enabled);
            c.insert(stream);
            // The record is written by the destructor, once the text is complete.
            EXPECT_EQ(log.count(), 0) << "written before its end";
        }
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        expect_record(records[0], 0, 16, L"Stream::write", L"%s", c.text);
    }
}

// The standard wide string stream is the oracle: every insertion the
// library's streams may make gives exactly its text, in the record too.
#define ZQ_INSERT(...)                                                           \
    {                                                                            \
        #__VA_ARGS__, [](logging::logger_stream& s) { s __VA_ARGS__; },         \
            [](std::wostringstream& s) { s __VA_ARGS__; }                        \
    }
TEST_F(LoggingOn, StreamComposesWhatTheStandardWideStreamComposes) {
    int object = 0;
    // Static, because the lambdas the macro makes have no captures and could not name a local
    // variable otherwise.
    static int* const some_pointer = &object;
    static wchar_t mutable_text[] = L"mutable";
    const struct {
        const char* insertions;
        std::function<void(logging::logger_stream&)> ours;
        std::function<void(std::wostringstream&)> standard;
    } cases[] = {
        ZQ_INSERT(<< L"wide " << "narrow " << L'w' << 'n' << std::wstring(L"string") << mutable_text),
        ZQ_INSERT(<< std::wstring(L"a\0b", 3) << L"" << ""),
        // Bytes above 0x7F widen through the classic locale, as the stream does.
        ZQ_INSERT(<< "\x7f\x80\x9f\xa0\xe9\xff" << '\xe9' << '\x80'),
        ZQ_INSERT(<< 0 << L' ' << -1 << L' ' << INT_MIN << L' ' << INT_MAX << L' ' << 4000000000u),
        ZQ_INSERT(<< short{-32768} << L' ' << static_cast<unsigned short>(65535) << L' ' << -5l << L' '
                  << 4000000000ul << L' ' << LLONG_MIN << L' ' << LLONG_MAX << L' ' << ULLONG_MAX),
        ZQ_INSERT(<< static_cast<unsigned char>(65) << L' ' << static_cast<signed char>(-3) << L' ' << true
                  << false),
        // Negative values in hex and octal: the unsigned value of their own width.
        ZQ_INSERT(<< std::hex << 255 << L' ' << -1 << L' ' << short{-1} << L' ' << -1l << L' ' << LLONG_MIN
                  << L' ' << 0ull << L' ' << 0xABCDEFu << std::dec << L' ' << 10),
        ZQ_INSERT(<< std::oct << 8 << L' ' << -8 << L' ' << ULLONG_MAX << L' ' << short{-1} << std::dec << -8),
        ZQ_INSERT(<< std::hex << 31 << L' ' << true << L' ' << 'x' << L' ' << 31u),
        // Pointers in hex with 0x whatever the base, which they leave as it was.
        ZQ_INSERT(<< static_cast<const void*>(nullptr) << L' ' << reinterpret_cast<const void*>(0x1234)
                  << L' ' << some_pointer << L' ' << reinterpret_cast<void*>(~std::uintptr_t{0})),
        ZQ_INSERT(<< std::oct << reinterpret_cast<const void*>(0x1f) << L' ' << 9),
        ZQ_INSERT(<< L"line" << std::endl << L"end" << std::ends << L"after" << std::flush << L"!"),
        // A null text stops the standard stream; nothing after it is kept.
        ZQ_INSERT(<< L"kept " << static_cast<const wchar_t*>(nullptr) << L"dropped" << 5),
        ZQ_INSERT(<< "kept " << static_cast<const char*>(nullptr) << "dropped" << 5),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.insertions);
        // A fresh oracle for each case, so that a base or an error state set by one case does not
        // reach the next.
        std::wostringstream oracle;
        c.standard(oracle);
        log.clear();
        {
            logging::logger_stream stream(16, L"Stream::oracle");
            ASSERT_TRUE(stream.enabled);
            c.ours(stream);
            // Compared while the stream lives, and as whole strings, zero units included.
            EXPECT_EQ(stream.str(), oracle.str());
        }
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        // The record's text ends at the first zero unit, so the oracle is cut there too by
        // c_str(): from "a", a zero and "b" only "a" is left.
        EXPECT_EQ(std::wstring(records[0].text), oracle.str().c_str());
    }
}
#undef ZQ_INSERT

TEST_F(LoadedLog, StreamMadeWhileLoggingIsOffWritesNothing) {
    // Optional, so that the test chooses when the stream begins and when it ends.
    std::optional<logging::logger_stream> stream;
    stream.emplace(16, L"Stream::late");
    EXPECT_FALSE(stream->enabled);
    logging::log_reference reference{logging::log_reference::take_now};
    *stream << L"inserted once logging is on";
    // Ends the stream while logging is on. The decision made at its construction still holds, so
    // nothing is written.
    stream.reset();
    EXPECT_EQ(log.count(), 0);
    EXPECT_EQ(log.counters().is_enabled, 0) << "LogIsEnabled asked while logging was off";
}

TEST_F(LoggingOn, StreamEndingWhileLoggingIsOffWritesNothing) {
    {
        logging::logger_stream stream(16, L"Stream::early");
        EXPECT_TRUE(stream.enabled);
        stream << L"text";
        // The stream was enabled and has text, but its end finds logging off, so the record is
        // dropped.
        holder.give_back();
    }
    // Turning logging on again does not bring the dropped record back.
    holder.take();
    EXPECT_EQ(log.count(), 0);
}

TEST_F(LoggingOn, StreamFollowsLogIsEnabled) {
    const struct {
        const wchar_t* setting;  // ZQ_LOG_ENABLED; null: unset
        bool enabled;
    } cases[] = {{nullptr, true}, {L"0", false}, {L"off", false}, {L"1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : L"(unset)");
        log.clear();
        ::SetEnvironmentVariableW(L"ZQ_LOG_ENABLED", c.setting);
        {
            logging::logger_stream stream(16, L"Stream::setting");
            stream << L"text";
            // Each stream is made after the setting was changed, and takes the setting as it
            // stands then.
            EXPECT_EQ(stream.enabled, c.enabled);
        }
        ZQ_LOG(16, L"Record::setting", L"written anyway");
        // ZQ_LOG does not ask LogIsEnabled, so its record is there in each case: 2 records with
        // the stream's, 1 without.
        EXPECT_EQ(log.count(), c.enabled ? 2 : 1);
    }
    ::SetEnvironmentVariableW(L"ZQ_LOG_ENABLED", nullptr);

    log.clear();
    log.set_enabled(false);
    { logging::logger_stream stream(16, L"Stream::setting"); }
    EXPECT_EQ(log.count(), 0);
}

TEST_F(LoggingOn, ThreadsWritingAtOnceKeepEveryRecordWhole) {
    // The fixture's own reference. Scopes, records and streams must leave the count as they found
    // it.
    const std::int32_t before = logging::log_dll_references.load();
    constexpr int threads = 4;
    constexpr int per_thread = 150;
    // Long enough that a record overwritten by another thread would show in its text.
    const std::wstring payload(300, L'x');
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, &payload] {
            for (int i = 0; i < per_thread; ++i) {
                logging::trace_scope scope(L"Worker::run");
                ZQ_LOG(16, L"Worker::run", L"thread %d record %d %s", t, i, payload.c_str());
                // Made after the scope and so destroyed before it: the stream's record comes ahead
                // of the exit record.
                logging::logger_stream stream(16, L"Worker::run");
                stream << L"stream " << t << L' ' << i << L' ' << payload;
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(logging::log_dll_references.load(), before);

    const auto records = log.records();
    // Four records a turn (entry, printf, stream, exit): 4 * 150 * 4 = 2400.
    ASSERT_EQ(records.size(), static_cast<std::size_t>(threads * per_thread * 4));
    // Points into records, which therefore must not change while the map is in use.
    std::map<std::uint32_t, const LogTestRecord*> last_of_thread;
    std::vector<int> next_record(threads, 0), next_stream(threads, 0);
    for (const auto& r : records) {
        last_of_thread[r.thread_id] = &r;
        const std::wstring text = r.text;
        int t = -1, i = -1;
        // The text tells the kind of record: a scan that fills both numbers is a match, and scope
        // records fall through to the depth step.
        if (::swscanf(r.text, L"thread %d record %d", &t, &i) == 2) {
            ASSERT_TRUE(t >= 0 && t < threads);
            EXPECT_EQ(i, next_record[static_cast<std::size_t>(t)]++);
            EXPECT_EQ(text, L"thread " + std::to_wstring(t) + L" record " + std::to_wstring(i) + L" " + payload);
        } else if (::swscanf(r.text, L"stream %d %d", &t, &i) == 2) {
            ASSERT_TRUE(t >= 0 && t < threads);
            EXPECT_EQ(i, next_stream[static_cast<std::size_t>(t)]++);
            EXPECT_EQ(text, L"stream " + std::to_wstring(t) + L" " + std::to_wstring(i) + L" " + payload);
        } else if (r.depth_step == 1) {
            EXPECT_EQ(text, L"-> Worker::run()");
        } else {
            EXPECT_EQ(r.depth_step, 0xFFFF) << r.text;
            // rfind from position 0 asks only whether the text starts this way; the elapsed time
            // after it varies.
            EXPECT_EQ(text.rfind(L"<- Worker::run() [", 0), 0u) << r.text;
        }
    }
    EXPECT_EQ(last_of_thread.size(), static_cast<std::size_t>(threads));
    // The depth is kept per thread. A single running depth for all threads would leave other
    // values on the last records.
    for (const auto& [thread, last] : last_of_thread) EXPECT_EQ(last->depth, 0) << thread;
}

std::string read_file(const std::wstring& path) {
    // Shares writing as well, so that the file can be read while a writer still has it open.
    win32::handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
    // A file that does not exist reads as empty, which the size comparison at the end of the last
    // test relies on.
    if (!file) return {};
    std::string text(::GetFileSize(file.get(), nullptr), '\0');
    DWORD read = 0;
    ::ReadFile(file.get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr);
    // Keeps only the bytes really read; after a failed read that is none.
    text.resize(read);
    return text;
}

TEST_F(LoggingOn, LogFileHasOneReadableLinePerRecord) {
    // The file is deleted before use, since lines left by an earlier run would be counted with
    // these.
    const std::wstring path = logtest::exe_folder() + L"record_test_lines.log";
    ::DeleteFileW(path.c_str());
    ::SetEnvironmentVariableW(L"ZQ_LOG_FILE", path.c_str());
    {
        // The scope ends before the setting is removed, so its exit record still goes to this
        // file.
        logging::trace_scope scope(L"Outer::run");
        ZQ_LOG(16, L"Outer::run", L"value %d of %S", 7, "seven");
    }
    ::SetEnvironmentVariableW(L"ZQ_LOG_FILE", nullptr);

    const std::string text = read_file(path);
    // The groups are the time, the thread, the level, the indent, the function and the message.
    // Lines end in CR LF, and a message may contain neither.
    const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[ *(\d+)\] +(\d+) \| ( *)(\S+): ([^\r\n]*)\r\n)");
    const struct {
        const char* level;
        const char* indent;
        const char* message;
    } expected[] = {
        {"32", "", "-> Outer::run()"},
        {"16", "  ", "value 7 of seven"},
        {"32", "", "<- Outer::run() ["},
    };
    auto it = std::sregex_iterator(text.begin(), text.end(), line);
    std::size_t n = 0;
    std::size_t consumed = 0;
    for (; it != std::sregex_iterator() && n < std::size(expected); ++it, ++n) {
        const std::smatch& m = *it;
        SCOPED_TRACE(m.str(0));
        // Each match must begin where the one before it ended, because the search would otherwise
        // skip over text that fits no line.
        EXPECT_EQ(static_cast<std::size_t>(m.position(0)), consumed) << "text between lines";
        consumed += static_cast<std::size_t>(m.length(0));
        EXPECT_EQ(std::stoul(m.str(2)), ::GetCurrentThreadId());
        EXPECT_EQ(m.str(3), expected[n].level);
        EXPECT_EQ(m.str(4), expected[n].indent);
        EXPECT_EQ(m.str(5), "Outer::run");
        EXPECT_EQ(m.str(6).rfind(expected[n].message, 0), 0u);
    }
    // The loop also stops when the file has too few lines; this finds that, and the next check
    // finds anything left after the last line.
    EXPECT_EQ(n, std::size(expected));
    EXPECT_EQ(consumed, text.size()) << text;
    ::DeleteFileW(path.c_str());

    // Without the setting, the file lies beside log.dll.
    const std::wstring beside = logtest::exe_folder() + L"tandrel_agent.log";
    // This file is not deleted and may hold lines of other tests, so only its growth is checked.
    const std::size_t size_before = read_file(beside).size();
    ZQ_LOG(16, L"Outer::run", L"to the default file");
    EXPECT_GT(read_file(beside).size(), size_before);
}

}  // namespace
