/*
 * Checks the error category for Win32 codes: its texts, its rules of equality, and the exception
 * that carries such a code. The expected texts come from FormatMessageA itself, so they follow the
 * language of the system the test runs on.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "logging/win_error.h"

namespace {

TEST(WinErrorCategory, NameAndMessages) {
    const auto& category = winapi::win_category();
    EXPECT_STREQ(category.name(), "win_error");
    // The code is read as unsigned 32 bits, so -1 becomes 4294967295; with no system text for it,
    // the number itself is reported.
    EXPECT_EQ(category.message(-1), "unknown error 4294967295");

    char expected[512] = {};
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                     ERROR_ACCESS_DENIED, 0, expected, sizeof expected, nullptr);
    ASSERT_GT(n, 0u);
    const std::string text = category.message(ERROR_ACCESS_DENIED);
    EXPECT_EQ(text, std::string(expected, n));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the system text keeps its line break";
}

TEST(WinErrorCategory, IdentityRules) {
    const auto& category = winapi::win_category();
    const std::error_condition condition = category.default_error_condition(5);
    EXPECT_EQ(condition.value(), 5);
    EXPECT_EQ(&condition.category(), &category);
    EXPECT_TRUE(category.equivalent(5, condition));
    // The same number under another category is a different error, so 5 here does not match the
    // generic 5.
    EXPECT_FALSE(category.equivalent(5, std::error_condition(5, std::generic_category())));
    EXPECT_NE(winapi::make_win32_error(2), std::error_code(2, std::system_category()));
    EXPECT_EQ(winapi::make_win32_error(2), winapi::make_win32_error(2));
    EXPECT_EQ(&winapi::win_category(), &category) << "one instance for the process";
}

TEST(WinErrorCategory, ThrownSystemErrorCarriesCodeAndText) {
    try {
        winapi::throw_win32_error(ERROR_INVALID_HANDLE, "SetEvent failed");
        FAIL() << "nothing raised";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), winapi::make_win32_error(ERROR_INVALID_HANDLE));
        // std::system_error joins the caller's words and the category's message with a colon and a
        // space.
        EXPECT_EQ(std::string(error.what()),
                  "SetEvent failed: " + winapi::win_category().message(ERROR_INVALID_HANDLE));
    }
}

}  // namespace
