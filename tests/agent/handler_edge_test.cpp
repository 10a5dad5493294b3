// The handler where the own user name is under the test's control (the
// secur32.dll in the system folder answers %ZQ_FAKE_ACCOUNT%, the one
// planted beside this program EVIL\mallory) and no wizard lies beside
// "this library", so that a launch fails.

#include <gtest/gtest.h>

#include <windows.h>

#include "plugin_fixture.h"

namespace {

using Lines = std::vector<std::wstring>;
// Records are picked by an exact match with this function name.
const std::wstring fn = L"TandrelAgentPlugin::message_callback";

class HandlerEdges : public fixture::WiredPlugin {
protected:
    void SetUp() override {
        wchar_t system[MAX_PATH];
        ASSERT_NE(::GetSystemDirectoryW(system, MAX_PATH), 0u);
        // Checked before the plug-in is wired: with another secur32.dll in the system folder the
        // variable would have no effect, and the tests would fail for a reason that is hard to
        // see.
        ASSERT_EQ(loaded_from(::LoadLibraryExW(L"secur32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)),
                  std::wstring(system) + L"\\secur32.dll")
            << "run with WINEDLLOVERRIDES=secur32=n,b and the test's secur32.dll in the system folder";
        fixture::WiredPlugin::SetUp();
    }
    // The file a module was loaded from; frees it.
    static std::wstring loaded_from(HMODULE module) {
        if (!module) return L"(not loaded)";
        std::wstring path(32768, L'\0');
        // The call answers the number of units written, 0 on failure, so a failure leaves an empty
        // path. The name has to be read before the module is freed.
        path.resize(::GetModuleFileNameW(module, &path[0], 32768));
        ::FreeLibrary(module);
        return path;
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"ZQ_FAKE_ACCOUNT", nullptr);
        fixture::WiredPlugin::TearDown();
    }
    // Keeps the order of the log and puts the level before the text: level 16 with "Received
    // message: start" becomes "16 Received message: start".
    Lines lines_of(const std::wstring& function) const {
        Lines out;
        for (const auto& r : log.records())
            if (function == r.function) out.push_back(std::to_wstring(r.level) + L" " + r.text);
        return out;
    }
    static void make_request(fake::Message& m, const std::wstring& user) {
        fake::Request r;
        r.user_name = user;
        r.type = L"1";
        m.data = r.bytes();
        // An arbitrary status that has to turn up in the handler's "returned with status code 3"
        // record.
        m.reply_status = 3;
    }
};

TEST_F(HandlerEdges, TheOwnUserNameUnavailableOrTooLongIsAnswered500) {
    struct Case {
        const char* what;
        const wchar_t* account;  // null: GetUserNameExW fails
        std::wstring lookup_record;
    };
    // One unit above the limit of 256, behind a domain of 4 units, which gives the "domain 4
    // units, user 257 units" of the expected record.
    const std::wstring long_user = L"CORP\\" + std::wstring(257, L'u');
    const Case cases[] = {
        {"GetUserNameExW fails", nullptr, L"32 Fail 2: pfnGetUserNameExW call failed error 1332"},
        {"user part longer than 256", long_user.c_str(), L"4 Account name part too long: domain 4 units, user 257 units"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        ::SetEnvironmentVariableW(L"ZQ_FAKE_ACCOUNT", c.account);
        // Cut to 256 units the name would be this one: it must not match.
        fake::Message message;
        make_request(message, std::wstring(256, L'u') + L".CORP");
        deliver(message);
        EXPECT_EQ(lines_of(fn), (Lines{L"16 Received message: start", L"4 UserNameUtils::GetUserNameForTL failed",
                                       L"16 set reply with value 500 returned with status code 3"}));
        const Lines lookup = lines_of(L"UserNameUtils::GetUserNameForTL");
        ASSERT_FALSE(lookup.empty());
        // Only the last record of the lookup is compared; what it logs before that is left open.
        EXPECT_EQ(lookup.back(), c.lookup_record);
        EXPECT_EQ(message.replies, std::vector<std::int64_t>{500});
        EXPECT_TRUE(client.files.empty());
    }
}

TEST_F(HandlerEdges, AFailedLaunchIsLoggedAndItsStatusReplied) {
    ::SetEnvironmentVariableW(L"ZQ_FAKE_ACCOUNT", L"CORP\\user1");
    client.run_result = 5;  // refused, and the shell finds no wizard
    fake::Message message;
    make_request(message, L"user1.CORP");
    deliver(message);
    ASSERT_EQ(client.command_lines, Lines{L"--type=1 --user_name=user1.CORP "});
    ASSERT_EQ(message.replies.size(), 1u);
    // The shell's error code is not fixed here. The test asks only that it is neither 0 nor 5,
    // then expects that same number in the launch's and the handler's records.
    const std::int64_t status = message.replies[0];
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 5);  // the shell's status, never Run's
    EXPECT_EQ(lines_of(L"TandrelAgentPlugin::StartTandrelOptimizer"),
              (Lines{L"4 ISafeElevatedRunClient::Run failed with error code 5",
                     L"16 ShellExecuteExW returned with status code " + std::to_wstring(status)}));
    EXPECT_EQ(lines_of(fn),
              (Lines{L"16 Received message: start",
                     L"4 TandrelAgentPlugin::StartTandrelOptimizer failed with error code " + std::to_wstring(status),
                     L"16 set reply with value " + std::to_wstring(status) + L" returned with status code 3"}));
}

// The request names the account that the planted copy would answer. If that copy were consulted,
// the names would match and a launch would follow.
TEST_F(HandlerEdges, ASecur32PlantedBesideTheHostIsNotUsed) {
    const std::wstring planted_path = fixture::exe_folder() + L"secur32.dll";
    // A bare-name load would take the planted copy: the scenario is real.
    ASSERT_EQ(loaded_from(::LoadLibraryW(L"secur32.dll")), planted_path);
    ::SetEnvironmentVariableW(L"ZQ_FAKE_ACCOUNT", L"CORP\\user1");
    struct Case {
        const char* what;
        bool host_loaded_it;  // the host holds the planted copy before the agent asks
    };
    const Case cases[] = {{"lying beside the host", false}, {"already loaded by the host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        client.command_lines.clear();
        client.files.clear();
        // A module loaded by full path is also found by its base name afterwards, so in this case
        // a lookup by bare name would get the planted copy without any search.
        HMODULE held = c.host_loaded_it ? ::LoadLibraryW(planted_path.c_str()) : nullptr;
        ASSERT_EQ(held != nullptr, c.host_loaded_it);
        fake::Message planted;
        make_request(planted, L"mallory.EVIL");
        deliver(planted);
        // A name that does not match gets no reply at all, unlike a failed lookup, which is
        // answered with 500.
        EXPECT_TRUE(planted.replies.empty());
        EXPECT_TRUE(client.files.empty());
        EXPECT_EQ(lines_of(fn), (Lines{L"16 Received message: start",
                                       L"16 User names not matching: actual = user1.CORP, request = mallory.EVIL"}));

        // The counterpart: the same lookup accepts the account from the system folder's copy, so
        // the refusal above was not just a lookup that refuses whatever it gets.
        fake::Message real;
        make_request(real, L"user1.CORP");
        deliver(real);
        EXPECT_EQ(client.command_lines, Lines{L"--type=1 --user_name=user1.CORP "});
        if (held) ::FreeLibrary(held);
        // With the test's own reference given back, the planted module must be gone; a handle the
        // agent had taken on it would keep it loaded.
        EXPECT_EQ(::GetModuleHandleW(planted_path.c_str()), nullptr);
    }
}

}  // namespace
