// The action handler, driven through the plug-in's registered callback on a
// thread of its own, as the bus delivers.

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

#include "agent/user_name.h"
#include "support/alloc_counter.h"
#include "support/contract_status.h"
#include "support/iat_patch.h"
#include "support/delivery_thread.h"
#include "plugin_fixture.h"

namespace {

using Lines = std::vector<std::wstring>;
// Records carry the name of the function that wrote them; handler_lines compares that name with
// this one to pick out the handler's.
const std::wstring fn = L"TandrelAgentPlugin::message_callback";

// EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. A failed
// lookup leaves its mark here, and SetUp stops on the empty name.
std::wstring own_user_name() {
    std::wstring name;
    EXPECT_TRUE(UserNameUtils::GetUserNameForTL(name));
    return name;
}

class Handler : public fixture::WiredPlugin {
protected:
    // The base wires and starts the plug-in first. The log is cleared last, so that what the name
    // lookup wrote cannot spoil a test that expects an empty log.
    void SetUp() override {
        fixture::WiredPlugin::SetUp();
        own = own_user_name();
        ASSERT_FALSE(own.empty());
        log.clear();
    }
    // The handler's own records, without the user-name lookup's.
    Lines handler_lines() const {
        // Each kept record becomes its level, a blank and its text, as in "16 Received message:
        // start". The order of writing is kept, so a comparison of whole lists also checks the
        // sequence.
        Lines out;
        for (const auto& r : log.records())
            if (fn == r.function) out.push_back(std::to_wstring(r.level) + L" " + r.text);
        return out;
    }
    // status is the value put into the reply and sent is the code that sending it returned. With
    // 87 and 7 the record reads "16 set reply with value 87 returned with status code 7".
    static std::wstring reply_record(std::int64_t status, std::int32_t sent) {
        return L"16 set reply with value " + std::to_wstring(status) + L" returned with status code " +
               std::to_wstring(sent);
    }
    // Fields other than the user name keep their defaults, which add no option to the command
    // line: a launch from this request gets just --user_name.
    fake::Request request_for(const std::wstring& user) const {
        fake::Request r;
        r.user_name = user;
        return r;
    }
    std::wstring own;
};

// Every case carries a readable payload for the right user, so the module or the method is the one
// possible reason for silence. The empty log shows that the match is made before "Received
// message" is written.
TEST_F(Handler, NearMissesOfModuleAndMethodAreLeftAlone) {
    struct Case {
        const char* what;
        bool has_module;
        // A property that is present with null text is a different case from a property that is
        // absent, although both must be passed over.
        bool module_null;
        const char* module;
        bool has_method;
        const char* method;
    };
    const Case cases[] = {
        {"module in other case", true, false, "TuneUp", true, "start"},
        {"module with a trailing blank", true, false, "tuneup ", true, "start"},
        {"method in other case", true, false, "tuneup", true, "Start"},
        {"longer method", true, false, "tuneup", true, "started"},
        {"no module", false, false, "tuneup", true, "start"},
        {"module text null", true, true, "tuneup", true, "start"},
        {"no method", true, false, "tuneup", false, "start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::Message message;
        message.has_module = c.has_module;
        message.module_null = c.module_null;
        message.module = c.module;
        message.has_method = c.has_method;
        message.method = c.method;
        message.data = request_for(own).bytes();
        // The message is new for each case, while the log, the core and the client are shared. A
        // record, reply or launch from one case would therefore fail the later ones as well.
        deliver(message);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(message.replies.empty());
        EXPECT_EQ(core().made_count(), 0u);
        EXPECT_TRUE(client.files.empty());
    }
}

TEST_F(Handler, PayloadsThatCannotBeReadAreAnsweredWithTheirStatus) {
    struct Case {
        const char* what;
        bool has_data;
        // When set, the message reports the length given in reported instead of the real size of
        // its data.
        bool override_length;
        std::int64_t reported;
        // Array allocations larger than this fail during the delivery; SIZE_MAX lets them all
        // through.
        std::size_t refuse_above;
        std::int64_t status;
        std::wstring record;
    };
    // Absent data and negative lengths give 87, a failed allocation gives 31. The length is judged
    // by its low 32 bits: 0x180000000 is positive as a 64-bit number, but its low half 0x80000000
    // reads as -2147483648.
    const Case cases[] = {
        {"no data", false, false, 0, SIZE_MAX, 87, L"4 Message property not found: data"},
        {"negative length", true, true, -2, SIZE_MAX, 87, L"4 Message property data has a negative length: -2"},
        {"negative low half", true, true, 0x180000000ll, SIZE_MAX, 87,
         L"4 Message property data has a negative length: -2147483648"},
        {"no heap block", true, false, 0, 1024, 31, L"4 MemoryStream::Attach failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        fake::Message message;
        message.has_data = c.has_data;
        message.data = request_for(own).bytes();
        // One byte more than fits without a heap block, so the limit of 1024 in the last case hits
        // the allocation for the payload.
        message.data.resize(1025);
        message.override_length = c.override_length;
        message.reported_length = c.reported;
        // An arbitrary nonzero send code, which must turn up at the end of the reply record and is
        // not the status inside the reply.
        message.reply_status = 7;
        {
            // The limit holds for this block alone, so the comparisons below can allocate freely.
            alloc_counter::array_watch watch{c.refuse_above};
            deliver(message);
        }
        // The order matters: receipt, then the reason for the failure, then the outcome of the
        // reply.
        EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start", c.record, reply_record(c.status, 7)}));
        EXPECT_EQ(message.replies, std::vector<std::int64_t>{c.status});
        ASSERT_NE(core().last_made(), nullptr);
        // The reply is filled, prepared, sent and then released, once each. The handler gives up
        // the reply it made but must leave the received message alone.
        EXPECT_EQ(core().last_made()->calls, "set_int64:data;prepare;sent;release;");
        EXPECT_FALSE(message.released) << "the received message belongs to the bus";
        EXPECT_TRUE(client.files.empty());
    }
    // The core is not reset between cases, so this counts over the whole loop: four deliveries
    // made four messages, all of kind 0.
    EXPECT_EQ(core().kinds, std::vector<std::int32_t>(4, 0));
}

// With no message to put the status in, the handler stops after logging why the payload failed. A
// "set reply" record would claim a send that did not happen.
TEST_F(Handler, NoReplyMessageMeansNoReplyAndNoFurtherRecord) {
    core().refuse_message = true;
    fake::Message message;
    message.has_data = false;
    deliver(message);
    EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start", L"4 Message property not found: data"}));
    EXPECT_TRUE(message.replies.empty());
}

// Unlike an unreadable payload, a readable one for somebody else is not answered: no reply message
// is even created, and the mismatch shows in the log alone.
TEST_F(Handler, RequestsForAnotherUserGetNoReplyAndNoLaunch) {
    std::wstring other_case = own;
    // Flips the case of every letter, so "Ab1" becomes "aB1". A name without letters would come
    // out unchanged and match, which the assertion below rules out.
    for (auto& c : other_case) c = static_cast<wchar_t>(::iswupper(c) ? ::towlower(c) : ::towupper(c));
    ASSERT_NE(other_case, own);
    struct Case {
        const char* what;
        std::vector<unsigned char> data;
        std::wstring request_user;
    };
    // Data of zero bytes counts as present: its strings read as empty, so it ends as a mismatch
    // with an empty name and not as the 87 that absent data gets.
    const Case cases[] = {
        {"0-byte payload", {}, L""},
        {"user name in other case", request_for(other_case).bytes(), other_case},
        {"user name with a suffix", request_for(own + L"x").bytes(), own + L"x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        fake::Message message;
        message.data = c.data;
        deliver(message);
        EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start", L"16 User names not matching: actual = " +
                                                                              own + L", request = " + c.request_user}));
        EXPECT_TRUE(message.replies.empty());
        EXPECT_EQ(core().made_count(), 0u);
        EXPECT_TRUE(client.files.empty());
    }
}

// Each field has a text of its own, so two swapped fields would show. The user name comes first in
// the payload but seventh on the command line, after the id.
TEST_F(Handler, AWellFormedRequestReachesTheLaunchInItsOrder) {
    fake::Request r = request_for(own);
    r.type = L"T";
    r.sevents = L"SE";
    r.cevents = L"CE";
    r.source = L"SRC";
    r.name = L"N";
    r.id = L"I";
    r.params_b64 = L"P64";
    // A negative value shows that the timestamp is read and printed as a signed number.
    r.timestamp = -42;
    fake::Message message;
    message.data = r.bytes();
    message.data.push_back(0xAB);  // bytes after the timestamp are ignored
    deliver(message);
    ASSERT_EQ(client.command_lines.size(), 1u);
    // The comparison includes the blank that follows the last option.
    EXPECT_EQ(client.command_lines[0], L"--type=T --sevents=SE --cevents=CE --source=SRC --name=N --id=I --user_name=" +
                                           own + L" --params.b64=P64 --timestamp=-42 ");
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{0});
    EXPECT_FALSE(message.released) << "the received message belongs to the bus";
    EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start", reply_record(0, 0)}));
}

// A shell that fails with the code the test names: no test otherwise sees
// a status above 0x7fffffff, where the reply's sign and width show.
namespace {
DWORD shell_error = 0;
BOOL WINAPI failing_shell_execute(SHELLEXECUTEINFOW*) {
    ::SetLastError(shell_error);
    return FALSE;
}
}  // namespace

TEST_F(Handler, ANegativeLaunchStatusIsRepliedWithItsSignIn64Bits) {
    iat::scoped_patch failing(::GetModuleHandleW(nullptr), "ShellExecuteExW",
                              reinterpret_cast<void*>(&failing_shell_execute));
    ASSERT_NE(failing.original(), nullptr) << "the launch calls the shell through this program's imports";
    client.run_result = 5;  // refused, so the shell is asked
    for (const unsigned int code : contract::status::negative_codes) {
        SCOPED_TRACE(testing::Message() << "shell error 0x" << std::hex << code);
        log.clear();
        shell_error = code;
        const long long status = contract::status::of_bits(code);
        ASSERT_LT(status, 0);
        fake::Request r = request_for(own);
        r.type = L"1";
        fake::Message message;
        message.data = r.bytes();
        message.reply_status = -7;
        deliver(message);
        EXPECT_EQ(message.replies, std::vector<std::int64_t>{contract::status::reply_data(code)});
        EXPECT_EQ(reply_calls().back().rfind("set_int64:data;", 0), 0u) << reply_calls().back();
        const std::wstring text = std::to_wstring(status);
        EXPECT_EQ(handler_lines(),
                  (Lines{L"16 Received message: start",
                         L"4 TandrelAgentPlugin::StartTandrelOptimizer failed with error code " + text,
                         reply_record(status, -7)}));
        Lines launch;
        for (const auto& rec : log.records())
            if (std::wstring(L"TandrelAgentPlugin::StartTandrelOptimizer") == rec.function && rec.level == 16)
                launch.push_back(rec.text);
        EXPECT_EQ(launch, Lines{L"ShellExecuteExW returned with status code " + text});
    }
}

TEST_F(Handler, PayloadsUpTo1024BytesNeedNoHeapBlock) {
    // The two sizes on either side of the limit: 1024 is the last that needs no heap block, 1025
    // the first that does.
    for (std::size_t size : {std::size_t{1024}, std::size_t{1025}}) {
        SCOPED_TRACE(size);
        fake::Message message;
        message.data = request_for(own).bytes();
        // The padding lies after the timestamp, so it changes the size of the payload but not the
        // request.
        message.data.resize(size, 0xCD);
        std::vector<std::size_t> sizes;
        {
            alloc_counter::array_watch watch;
            deliver(message);
            // Copied out while the watch is still alive, because it ends with this block.
            sizes = watch.sizes();
        }
        // Above the limit there is one array allocation, of exactly the payload's size.
        EXPECT_EQ(sizes, size == 1024 ? std::vector<std::size_t>{} : std::vector<std::size_t>{1025});
        EXPECT_EQ(message.replies, std::vector<std::int64_t>{0});
    }
    // Both deliveries launched with the same line, so the request reads alike from either kind of
    // buffer.
    EXPECT_EQ(client.command_lines, (std::vector<std::wstring>(2, L"--user_name=" + own + L" ")));
}

// The name and the type are read before the bad count and survive. The text "late" and the number
// 99 must not slip into later fields, and the request still launches and is answered with 0.
TEST_F(Handler, ACountBeyondThePayloadEmptiesThatFieldAndEveryLaterOne) {
    std::vector<unsigned char> data;
    fake::put_string(data, own);
    fake::put_string(data, L"1");  // type
    // Written by hand as a bare count, since put_string would write one that fits its text.
    fake::put_int32(data, 1000);   // sevents claims more than there is
    fake::put_units(data, L"abc");
    fake::put_string(data, L"late");
    fake::put_int64(data, 99);
    fake::Message message;
    message.data = data;
    deliver(message);
    EXPECT_EQ(client.command_lines, std::vector<std::wstring>{L"--type=1 --user_name=" + own + L" "});
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{0});
}

// The callback is held inside Run while the plug-in is destroyed. Destroy must not return before
// the callback has replied, as the callback still uses the plug-in.
TEST_F(Handler, DestructionWaitsForACallbackStillRunning) {
    // The fake bus's unsubscribe returns at once; Run takes a while.
    client.run_delay_ms = 300;
    // A manual-reset event, initially unset: once Run has signalled it, it stays set.
    client.entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> destroyed{false};
    std::atomic<bool> replied_after_destruction{false};
    fake::Message message;
    message.data = request_for(own).bytes();
    // Runs at the moment of the reply and notes whether Destroy had already returned by then.
    message.on_reply = [&] { replied_after_destruction = destroyed.load(); };
    auto* s = subscriber;
    delivery_thread bus_thread([s, &message] { s->callback(&message, s->context); });
    // Without this wait Destroy could come before the callback starts, and nothing would overlap.
    ASSERT_EQ(::WaitForSingleObject(client.entered, 10000), WAIT_OBJECT_0);
    plugin->Destroy();  // UnInit is not called first: the client stays
    destroyed = true;
    // Keeps TearDown from calling UnInit and Destroy on an object that is gone.
    plugin = nullptr;
    EXPECT_EQ(channel().unsubscribed_now().size(), 1u);
    EXPECT_FALSE(replied_after_destruction);
    // Read before the thread is joined: the reply is there because Destroy waited for it.
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{0});
    EXPECT_TRUE(bus_thread.finish());
    ::CloseHandle(client.entered);
    client.entered = nullptr;
}

// UnInit hands the client back to the component manager, so it has to let a launch that is using
// the client end first.
TEST_F(Handler, UnInitWaitsForALaunchUsingTheClient) {
    client.run_delay_ms = 300;
    client.entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    fake::Message message;
    message.data = request_for(own).bytes();
    auto* s = subscriber;
    delivery_thread bus_thread([s, &message] { s->callback(&message, s->context); });
    ASSERT_EQ(::WaitForSingleObject(client.entered, 10000), WAIT_OBJECT_0);
    plugin->UnInit();
    // Checked straight after UnInit, while Run takes 300 ms: a return without waiting would find 0
    // here.
    EXPECT_EQ(client.runs_finished.load(), 1);
    EXPECT_FALSE(manager.freed_while_running);
    EXPECT_EQ(manager.freed, std::vector<std::wstring>{L"ElevatedOperationsClient"});
    EXPECT_TRUE(bus_thread.finish());
    // Checked after the thread has ended, because the reply follows the launch and UnInit waits
    // for the launch.
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{0});
    Lines uninit;
    for (const auto& r : log.records())
        if (std::wstring(r.function) == L"TandrelAgentPlugin::UnInit") uninit.push_back(std::to_wstring(r.level) + L" " + r.text);
    // The first record is written before the wait and the second after it, so a long UnInit can be
    // explained from the log.
    EXPECT_EQ(uninit, (Lines{L"16 Waiting for the launch in progress", L"16 The launch in progress has ended"}));
    ::CloseHandle(client.entered);
    client.entered = nullptr;
    ASSERT_EQ(plugin->Init(&context), 0);  // for the fixture's UnInit
}

// The largest request that can still give a valid command line.
constexpr std::int64_t request_bound = contract::request::max_bytes;

// The limit is inclusive. Every string is allowed 4 + 65536 = 65540 bytes, and the timestamp adds
// 8. One byte beyond the total is refused with 87 before memory for a copy is requested.
TEST_F(Handler, APayloadAboveTheBoundIsRefusedBeforeItIsCopied) {
    struct Case {
        const char* what;
        std::int64_t size;
        bool refused;
    };
    const Case cases[] = {
        {"exactly the bound", request_bound, false},
        {"one byte more", request_bound + 1, true},
        {"128 MiB", 128ll << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        fake::Message message;
        fake::Request r = request_for(own);
        r.type = L"1";
        message.data = r.bytes();
        message.data.resize(static_cast<std::size_t>(c.size));  // bytes after the timestamp
        message.reply_status = 2;
        // Launches add up over the cases, so each case compares with the count before its own
        // delivery.
        const std::size_t runs_before = client.files.size();
        std::vector<std::size_t> sizes;
        {
            alloc_counter::array_watch watch;
            deliver(message);
            sizes = watch.sizes();
        }
        // Assigning a new vector releases the memory, up to 128 MiB, which clear() would keep.
        message.data = std::vector<unsigned char>();
        if (c.refused) {
            EXPECT_EQ(message.replies, std::vector<std::int64_t>{87});
            EXPECT_EQ(handler_lines(),
                      (Lines{L"16 Received message: start",
                             L"4 Message property data too long: " + std::to_wstring(c.size) + L" bytes, at most " +
                                 std::to_wstring(request_bound),
                             reply_record(87, 2)}));
            // No array allocation exceeded 1024 bytes, so the payload was refused by its reported
            // size and not copied first.
            EXPECT_TRUE(std::none_of(sizes.begin(), sizes.end(), [](std::size_t s) { return s > 1024; }));
            EXPECT_EQ(client.files.size(), runs_before);
        } else {
            EXPECT_EQ(message.replies, std::vector<std::int64_t>{0});
            EXPECT_EQ(client.files.size(), runs_before + 1);
        }
    }
}

TEST_F(Handler, RunningOutOfMemoryAfterTheCopyIsAnswered14) {
    fake::Message message;
    fake::Request r = request_for(own);
    // 40000 units are 80000 bytes, above the 65536 set as the limit below. The payload is larger
    // still, but a failed copy would be answered with 31, so 14 shows that the copy succeeded and
    // a later allocation threw.
    r.params_b64 = std::wstring(40000, L'A');  // its string needs 80 KB
    message.data = r.bytes();
    message.reply_status = 4;
    {
        alloc_counter::refuse_throwing refuse{64 * 1024};
        deliver(message);
    }
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{14});
    EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start", L"4 Out of memory while handling the request",
                                      reply_record(14, 4)}));
    EXPECT_TRUE(client.files.empty());
}

TEST_F(Handler, AnExceptionInsideTheLaunchIsAnsweredAsAFailedStart) {
    client.run_throws = true;
    fake::Message message;
    fake::Request r = request_for(own);
    r.type = L"1";
    message.data = r.bytes();
    deliver(message);
    EXPECT_EQ(message.replies, std::vector<std::int64_t>{31});
    EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start",
                                      L"4 Exception while handling the request: Run broke down", reply_record(31, 0)}));
    EXPECT_EQ(client.files.size(), 1u);
}

TEST_F(Handler, RequestTextReachesTheLogBoundedAndEscaped) {
    struct Case {
        const char* what;
        std::wstring user;
        std::wstring shown;
    };
    const Case cases[] = {
        {"line breaks", L"x\r\n2026-12-22 17:40:14.890 [   276] 4 | forged",
         L"x\\u000d\\u000a2026-12-22 17:40:14.890 [   276] 4 | forged"},
        {"other controls", std::wstring(L"a\tb\x1b[2J\x7f\x85\u2028", 10), L"a\\u0009b\\u001b[2J\\u007f\\u0085\\u2028"},
        // Format characters would make a viewer show another name: escaped too.
        {"bidi overrides", L"bidi\u202eresu.nimda\u202c end", L"bidi\\u202eresu.nimda\\u202c end"},
        {"invisible characters", L"ad\u200bmin\u2066\u2069\ufeff\u061c\ufff9x",
         L"ad\\u200bmin\\u2066\\u2069\\ufeff\\u061c\\ufff9x"},
        {"a tag character", L"a\U000E0041b", L"a\\udb40\\udc41b"},
        // Unpaired halves would be written as U+FFFD, which a name may hold itself.
        {"a lone high surrogate", L"root\xd800", L"root\\ud800"},
        {"a lone low surrogate", L"\xdc00root", L"\\udc00root"},
        {"U+FFFD itself and a pair", L"root\ufffd\U0001F600", L"root\ufffd\U0001F600"},
        // Format characters reorder or hide what is around them where a record is shown.
        {"format characters", L"a\u202eb\u200bc\ufeffd\ufffb", L"a\\u202eb\\u200bc\\ufeffd\\ufffb"},
        // A backslash the text brings before "u" and four hexadecimal digits
        // is escaped itself, so that no text reads as another one's escape.
        {"a backslash before what reads as an escape", L"x\\u000a\\U00AB\\n CORP\\user \\u12",
         L"x\\u005cu000a\\U00AB\\n CORP\\user \\u12"},
        {"exactly 256 units", std::wstring(256, L'u'), std::wstring(256, L'u')},
        {"100000 units", std::wstring(100000, L'u'), std::wstring(256, L'u') + L"... (100000 units)"},
        // A pair across the cut goes whole to the part left out; one before it stays whole.
        {"a pair across the cut", std::wstring(255, L'u') + L"\U0001F600tail",
         std::wstring(255, L'u') + L"... (261 units)"},
        {"a pair ending at the cut", std::wstring(254, L'u') + L"\U0001F600tail",
         std::wstring(254, L'u') + L"\U0001F600... (260 units)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        fake::Message message;
        message.data = request_for(c.user).bytes();
        deliver(message);
        EXPECT_TRUE(message.replies.empty());
        EXPECT_EQ(handler_lines(), (Lines{L"16 Received message: start",
                                          L"16 User names not matching: actual = " + own + L", request = " + c.shown}));
    }
}

}  // namespace
