// The user name in the form requests carry it.

#include <gtest/gtest.h>

#include <windows.h>

#include "agent/user_name.h"
#include "log_probe.h"

namespace {

using Lines = std::vector<std::wstring>;

// Turns each record into its level, a blank and its text, as in "16 userName = user1", so a whole
// log compares as one list. It also checks that every record names GetUserNameForTL as its
// function, even when the test called user_name_from.
Lines lines(const probe::Log& log) {
    Lines out;
    for (const auto& r : log.records()) {
        EXPECT_STREQ(r.function, L"UserNameUtils::GetUserNameForTL");
        out.push_back(std::to_wstring(r.level) + L" " + r.text);
    }
    return out;
}

TEST(UserName, SplitAndComparisonOnWhatWindowsAnswered) {
    probe::Log log;
    ASSERT_TRUE(log.ready());
    // 257 units is one more than the longest user part that is accepted, and 256 is exactly that
    // limit.
    const std::wstring long_user(257, L'u');
    const std::wstring longest_user(256, L'u');
    struct Case {
        const wchar_t* account;
        const wchar_t* computer;
        bool ok;
        std::wstring result;  // "(kept)" when the caller's text stays
        Lines records;
    };
    const Case cases[] = {
        {L"CORP\\user1", L"DESK7", true, L"user1.CORP",
         {L"32 wzDomainNameAndUserName=CORP\\user1", L"16 domainName = CORP", L"16 userName = user1"}},
        {L"DESK7\\user1", L"DESK7", true, L"user1",
         {L"32 wzDomainNameAndUserName=DESK7\\user1", L"16 domainName = DESK7", L"16 userName = user1",
          L"32 The computer name [DESK7] is identical to the domain name [DESK7]. Removing domain name..."}},
        {L"desk7\\user1", L"DESK7", true, L"user1",
         {L"32 wzDomainNameAndUserName=desk7\\user1", L"16 domainName = desk7", L"16 userName = user1",
          L"32 The computer name [DESK7] is identical to the domain name [desk7]. Removing domain name..."}},
        {L"CORP\\", L"DESK7", true, L"CORP.CORP", {L"32 wzDomainNameAndUserName=CORP\\", L"16 userName = CORP"}},
        {L"CORP", L"DESK7", true, L"CORP.CORP", {L"32 wzDomainNameAndUserName=CORP", L"16 userName = CORP"}},
        {L"CORP", L"corp", true, L"CORP",
         {L"32 wzDomainNameAndUserName=CORP", L"16 userName = CORP",
          L"32 The computer name [corp] is identical to the domain name [CORP]. Removing domain name..."}},
        // Every letter from A to Z folds, and nothing beside them: '@' and '[' are not '`' and '{'.
        {L"ZETA\\user1", L"zeta", true, L"user1",
         {L"32 wzDomainNameAndUserName=ZETA\\user1", L"16 domainName = ZETA", L"16 userName = user1",
          L"32 The computer name [zeta] is identical to the domain name [ZETA]. Removing domain name..."}},
        {L"A@[\\user1", L"a`{", true, L"user1.A@[",
         {L"32 wzDomainNameAndUserName=A@[\\user1", L"16 domainName = A@[", L"16 userName = user1"}},
        {L"\\\\CORP\\a\\b", L"DESK7", true, L"a\\b.CORP",  // leading backslashes skipped; the rest is the user
         {L"32 wzDomainNameAndUserName=\\\\CORP\\a\\b", L"16 domainName = CORP", L"16 userName = a\\b"}},
        {L"", L"DESK7", false, L"", {L"32 wzDomainNameAndUserName="}},
        {L"\\\\\\", L"DESK7", false, L"", {L"32 wzDomainNameAndUserName=\\\\\\"}},
        // Parts too long for their fields: refused rather than cut into another name.
        {L"ABCDEFGHIJKLMNOP\\user1", L"DESK7", false, L"(kept)",
         {L"32 wzDomainNameAndUserName=ABCDEFGHIJKLMNOP\\user1", L"16 domainName = ABCDEFGHIJKLMNOP",
          L"16 userName = user1", L"4 Account name part too long: domain 16 units, user 5 units"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "account [" << std::wstring(c.account) << "] on " << std::wstring(c.computer));
        log.clear();
        // The marker tells two failures apart: an account with no name in it empties the caller's
        // text, while a part that is too long leaves it untouched.
        std::wstring result = L"(kept)";
        EXPECT_EQ(UserNameUtils::user_name_from(c.account, c.computer, 0, result), c.ok);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(lines(log), c.records);
    }

    std::wstring result = L"(kept)";
    // Domain and computer are both C, so only the user is left, at its full 256 units.
    EXPECT_TRUE(UserNameUtils::user_name_from((L"C\\" + longest_user).c_str(), L"C", 0, result));
    EXPECT_EQ(result, longest_user);
    EXPECT_TRUE(UserNameUtils::user_name_from(L"ABCDEFGHIJKLMNO\\u", L"X", 0, result));  // 15 units fit
    EXPECT_EQ(result, L"u.ABCDEFGHIJKLMNO");
    // The calls above succeeded and overwrote the text, so the marker is set again before the
    // refusal is tested.
    result = L"(kept)";
    EXPECT_FALSE(UserNameUtils::user_name_from((L"C\\" + long_user).c_str(), L"C", 0, result));
    EXPECT_EQ(result, L"(kept)");
}

TEST(UserName, AFailedComputerNameKeepsTheCallersText) {
    probe::Log log;
    std::wstring result = L"(kept)";
    // A null computer name stands for a failed query, and the error code beside it, 111, must turn
    // up in the log.
    EXPECT_FALSE(UserNameUtils::user_name_from(L"CORP\\user1", nullptr, ERROR_BUFFER_OVERFLOW, result));
    EXPECT_EQ(result, L"(kept)");
    const Lines records = lines(log);
    ASSERT_FALSE(records.empty());
    // Only the last record is compared, so the lines logged before the failure are free to change.
    EXPECT_EQ(records.back(), L"4 GetComputerNameW failed with error 111");
}

TEST(UserName, TheRealAccountUnderWine) {
    probe::Log log;
    std::wstring result;
    ASSERT_TRUE(UserNameUtils::GetUserNameForTL(result));
    EXPECT_FALSE(result.empty());
    EXPECT_EQ(result.find(L'\\'), std::wstring::npos);
    // What Windows answered is taken from the function's own first log line, since the real
    // account is not known in advance.
    const auto records = log.records();
    ASSERT_FALSE(records.empty());
    const std::wstring first = records[0].text;
    ASSERT_EQ(first.rfind(L"wzDomainNameAndUserName=", 0), 0u) << first;
    // The prefix wzDomainNameAndUserName= has 24 characters, so the account starts right behind
    // it.
    const std::wstring account = first.substr(24);
    const std::size_t slash = account.find(L'\\');
    ASSERT_NE(slash, std::wstring::npos) << account;
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(::GetComputerNameW(computer, &size));
    const std::wstring user = account.substr(slash + 1);
    const std::wstring domain = account.substr(0, slash);
    // Works the expected name out again from the account and the real computer name, by the same
    // rule as the table: the bare user on a local account, otherwise user.domain.
    EXPECT_EQ(result, _wcsicmp(domain.c_str(), computer) == 0 ? user : user + L"." + domain);
}

}  // namespace
