// The real plug-in driven through the stand-in bus, on the bus's own thread:
// the agent's client registration makes the action channel, the plug-in
// finds the bus and subscribes, and every message of the channel is
// answered (or not) as the handler decides.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "agent/exports.h"
#include "support/contract.h"
#include "agent/memory_stream.h"
#include "agent/user_name.h"
#include "bus/bus_binding.h"
#include "bus/client_settings.h"
#include "fakes.h"
#include "msgbus_test_api.h"
#include "support/standin_entries.h"
#include "wizard_record.h"

namespace {

// Order matters here: the client registration must exist before the plug-in starts, because it
// creates the channel the plug-in subscribes to. TearDown goes the other way, stopping the plug-in
// while the bus is still loaded.
class ThroughStandinBus : public ::testing::Test {
protected:
    void SetUp() override {
        binding = msgbus::create_bus_binding(msgbus::make_client_settings());
        ASSERT_TRUE(binding.registered()) << "msgbus.dll beside the test registers the agent";
        // The entry is looked up in the library the binding has already loaded, so no extra
        // reference is taken. It is usable only until TearDown gives the binding up.
        post = standin::bus_entries(::GetModuleHandleW(L"msgbus.dll")).post;
        ASSERT_NE(post, nullptr);

        manager.plugin_to_give = static_cast<IServPlugin*>(&client);
        manager.client = &client;
        context.manager = &manager;
        ASSERT_EQ(ZqCreateObject(L"tandrelagent", contract::id::IServPlugin, &object), 0);
        plugin = static_cast<IServPlugin*>(object);
        ASSERT_EQ(plugin->Init(&context), 0);
        ASSERT_EQ(plugin->Start(), 0);
        // The same function the agent uses names the current account, so a request can be made
        // that counts as the user's own on whatever machine runs the test.
        ASSERT_TRUE(UserNameUtils::GetUserNameForTL(own_user));
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT in SetUp has failed, when the plug-in may not have
        // been created yet.
        if (plugin) {
            plugin->Stop();
            plugin->UnInit();
            ZqDestroyObject(L"tandrelagent", plugin->GetInterface(contract::id::IZqBaseInterface));
        }
        // Assigning an empty binding releases the registration and the library. A module handle
        // that is still found afterwards would mean that something else kept a reference.
        binding = msgbus::bus_binding();
        EXPECT_EQ(::GetModuleHandleW(L"msgbus.dll"), nullptr) << "the binding let the bus go";
    }

    // A null data pointer sends a message without the data property, while an empty vector sends
    // the property with length 0. The handler treats the two differently: the first is answered
    // with an error, the second gets no reply.
    MsgbusTestOutcome send(const char* module, const char* method, const std::vector<unsigned char>* data,
                           bool negative_length = false) {
        MsgbusTestAction action{};
        action.channel = "cl.zqauxsrv.actions";
        action.module = module;
        action.method = method;
        action.has_data = data != nullptr;
        action.data = data && !data->empty() ? data->data() : nullptr;
        action.data_length = data ? static_cast<std::int64_t>(data->size()) : 0;
        action.override_length = negative_length;
        action.reported_length = -4;
        MsgbusTestOutcome outcome{};
        EXPECT_EQ(post(&action, &outcome, 20000), 0);
        return outcome;
    }

    msgbus::bus_binding binding;
    MsgbusTestPost_fn post = nullptr;
    fake::ElevatedClient client;
    fake::ComponentManager manager;
    fake::HostContext context;
    void* object = nullptr;
    IServPlugin* plugin = nullptr;
    std::wstring own_user;
};

TEST_F(ThroughStandinBus, EveryOutcomeOfAnActionMessage) {
    fake::Request mine;
    mine.user_name = own_user;
    mine.type = L"1";
    mine.name = L"Disk Cleanup";
    mine.timestamp = 1766400000;
    fake::Request theirs = mine;
    theirs.user_name = L"someone.else";
    fake::Request upper = mine;
    for (auto& c : upper.user_name) c = static_cast<wchar_t>(::towupper(c));
    const auto mine_bytes = mine.bytes(), theirs_bytes = theirs.bytes(), upper_bytes = upper.bytes();
    const std::vector<unsigned char> empty;

    struct Case {
        const char* what;
        const char* module;
        const char* method;
        const std::vector<unsigned char>* data;
        bool negative_length;
        bool replied;
        std::int64_t status;
        std::size_t runs;
    };
    // Missing data and a negative length are answered with ERROR_INVALID_PARAMETER. Another user's
    // request, an empty payload and a module or method that does not match exactly get no reply at
    // all, and none of these starts a run.
    const Case cases[] = {
        {"own user", "tuneup", "start", &mine_bytes, false, true, 0, 1},
        {"no data", "tuneup", "start", nullptr, false, true, ERROR_INVALID_PARAMETER, 0},
        {"negative length", "tuneup", "start", &mine_bytes, true, true, ERROR_INVALID_PARAMETER, 0},
        {"another user", "tuneup", "start", &theirs_bytes, false, false, 0, 0},
        {"user differing in case", "tuneup", "start", &upper_bytes, upper_bytes == mine_bytes, upper_bytes == mine_bytes,
         0, upper_bytes == mine_bytes ? 1u : 0u},
        {"empty payload", "tuneup", "start", &empty, false, false, 0, 0},
        {"module in other case", "TuneUp", "start", &mine_bytes, false, false, 0, 0},
        {"module with a blank", "tuneup ", "start", &mine_bytes, false, false, 0, 0},
        {"method in other case", "tuneup", "Start", &mine_bytes, false, false, 0, 0},
        {"no module", nullptr, "start", &mine_bytes, false, false, 0, 0},
    };
    for (const auto& c : cases) {
        // The fake client keeps its command lines across the cases, so each case counts only what
        // it added.
        const std::size_t runs_before = client.command_lines.size();
        const MsgbusTestOutcome outcome = send(c.module, c.method, c.data, c.negative_length);
        // Delivery is expected even where no reply is, which shows that the silence is the
        // handler's choice and not a missing subscriber.
        EXPECT_EQ(outcome.delivered, 1) << c.what;
        EXPECT_EQ(outcome.replied, c.replied) << c.what;
        if (c.replied) {
            EXPECT_EQ(outcome.reply_data, c.status) << c.what;
            EXPECT_STREQ(outcome.reply_calls, "set_int64:data;prepare;sent;release;") << c.what;
        }
        EXPECT_EQ(client.command_lines.size() - runs_before, c.runs) << c.what;
    }
    ASSERT_FALSE(client.command_lines.empty());
    // The first case made this line. The argument with a blank is quoted as a whole, option name
    // included, and the line ends in a blank.
    EXPECT_EQ(client.command_lines.front(),
              L"--type=1 \"--name=Disk Cleanup\" --user_name=" + own_user + L" --timestamp=1766400000 ");
}

TEST_F(ThroughStandinBus, RefusedRunFallsBackToTheShellWhichStartsTheWizard) {
    wchar_t folder[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring record_path = std::wstring(folder) + L"\\through_bus_wizard.txt";
    ::DeleteFileW(record_path.c_str());
    ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", record_path.c_str());
    // The fake client now refuses to run the command, which sends the handler down its second
    // path.
    client.run_result = ERROR_ACCESS_DENIED;

    fake::Request mine;
    mine.user_name = own_user;
    mine.type = L"2";
    // The blank forces quotes around this argument, and its last backslash then stands before the
    // closing quote. Left single there, it would escape the quote and draw --user_name into the
    // same argument.
    mine.source = L"C:\\Program Files\\x\\";
    const auto bytes = mine.bytes();
    const MsgbusTestOutcome outcome = send("tuneup", "start", &bytes);
    EXPECT_TRUE(outcome.replied);
    EXPECT_EQ(outcome.reply_data, 0) << "the shell's status, not Run's";

    // The wizard is a separate process that writes its record in its own time, so the test polls
    // for the first complete block.
    const auto starts = wizard::wait_for(record_path, 1);
    ASSERT_EQ(starts.size(), 1u);
    const std::vector<std::wstring> expected = {L"--type=2", L"--source=C:\\Program Files\\x\\",
                                                L"--user_name=" + own_user};
    // Entry 0 is the program, hence the one extra. The sizes are asserted before the loop indexes
    // both lists, which come from two different command line splitters that must agree.
    ASSERT_EQ(starts[0].crt.size(), expected.size() + 1);
    ASSERT_EQ(starts[0].shell.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(starts[0].crt[i + 1], expected[i]);
        EXPECT_EQ(starts[0].shell[i + 1], expected[i]);
    }
    ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", nullptr);
}

// Registered on its own and run alone: it needs about 4 GiB.
TEST_F(ThroughStandinBus, PayloadOfExactly0x7fffffffBytes) {
    // This is the largest length a signed 32-bit integer can hold, so one more byte, or a position
    // past the end, no longer fits in 32 bits.
    constexpr std::int32_t size = 0x7fffffff;
    std::vector<unsigned char> payload;
    fake::put_string(payload, own_user);
    // 0x3fffffff units of two bytes need 0x7ffffffe bytes, just one less than the whole payload.
    // The user name and this count have already used more than that one byte.
    fake::put_int32(payload, 0x3fffffff);  // the type's count runs past the end
    payload.resize(static_cast<std::size_t>(size));
    {
        // The stream itself holds the whole payload and stays within it.
        MemoryStream stream;
        ASSERT_TRUE(stream.Attach(payload.data(), size));
        EXPECT_EQ(stream.ReadWideString(), own_user);
        EXPECT_EQ(stream.ReadWideString(), L"");
        // One past the size marks the stream as failed. The value is 0x80000000, which is why the
        // comparison is made in 64 bits.
        EXPECT_EQ(stream.position, static_cast<std::int64_t>(size) + 1);
        // Reads after the failure give empty strings and zeros and leave the position alone, so a
        // run of them cannot carry it back into the payload.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(stream.ReadWideString(), L"");
        EXPECT_EQ(stream.ReadInt64(), 0);
        EXPECT_EQ(stream.ReadInt32(), 0);
        EXPECT_EQ(stream.position, static_cast<std::int64_t>(size) + 1);
    }
    // The handler refuses it before it makes a copy.
    const MsgbusTestOutcome outcome = send("tuneup", "start", &payload);
    // Gives the 2 GiB back before the results are checked.
    payload = std::vector<unsigned char>();
    EXPECT_EQ(outcome.delivered, 1);
    EXPECT_TRUE(outcome.replied);
    EXPECT_EQ(outcome.reply_data, ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(client.command_lines.empty());
}

}  // namespace
