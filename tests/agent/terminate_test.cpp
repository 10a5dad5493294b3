/*
 * Checks how a thrown type's name becomes readable text and what a process prints when an
 * exception ends it. Names from typeid and hand-written mangled strings go through
 * agent::readable_type_name, including forms it has to refuse and a buffer that is too small. The
 * death tests then let exceptions reach std::terminate in child processes and match the exit code
 * and error output.
 */
#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#include "agent/terminate_handler.h"

namespace {

struct plain_error {};
namespace outer {
namespace inner {
struct nested_error {};
}  // namespace inner
}  // namespace outer
template <class T>
struct templated {};

std::string readable(const std::type_info& type) {
    char out[256];
    return agent::readable_type_name(type.name(), out, sizeof out) ? out : "<unreadable>";
}

// The names as the compiler mangles them, read back as GCC's runtime prints them.
TEST(TerminateHandler, ReadsTheNamesOfThrownTypes) {
    EXPECT_EQ(readable(typeid(std::system_error)), "std::system_error");
    EXPECT_EQ(readable(typeid(std::bad_alloc)), "std::bad_alloc");
    EXPECT_EQ(readable(typeid(std::ios_base::failure)), "std::ios_base::failure[abi:cxx11]");
    EXPECT_EQ(readable(typeid(plain_error)), "(anonymous namespace)::plain_error");
    EXPECT_EQ(readable(typeid(outer::inner::nested_error)), "(anonymous namespace)::outer::inner::nested_error");
    EXPECT_EQ(readable(typeid(int)), "int");
    EXPECT_EQ(readable(typeid(unsigned long long)), "unsigned long long");
    EXPECT_EQ(readable(typeid(const char*)), "char const*");
    EXPECT_EQ(readable(typeid(const wchar_t* const*)), "wchar_t const* const*");
    EXPECT_EQ(readable(typeid(std::runtime_error*)), "std::runtime_error*");
}

TEST(TerminateHandler, LeavesOtherFormsAndOverlongNamesToBePrintedAsTheyAre) {
    char out[8];
    // Besides the template instance, the list has text after the closing E, a length of 99 with
    // one character behind it, and a nested name without its E. Each must be refused, not half
    // read.
    for (const char* mangled : {typeid(templated<int>).name(), "", "N3fooE_trailing", "99x", "N3foo", "Sx"})
        EXPECT_FALSE(agent::readable_type_name(mangled, out, sizeof out)) << mangled;
    EXPECT_FALSE(agent::readable_type_name("St12system_error", out, sizeof out)) << "17 characters in 8";
    EXPECT_STREQ(out, "") << "no half name";
    // The readable name has 17 characters, so 18 bytes, with the terminating null, is the smallest
    // buffer that can succeed.
    char exact[18];
    EXPECT_TRUE(agent::readable_type_name("St12system_error", exact, sizeof exact));
    EXPECT_STREQ(exact, "std::system_error");
}

void raise_system_error() { throw std::system_error(std::make_error_code(std::errc::invalid_argument), "waiting"); }
void raise_plain_error() { throw plain_error{}; }
// So that the test framework cannot catch it.
void through_noexcept(void (*raise)()) noexcept { raise(); }

// The whole handler, in a child process ended by an exception nobody catches.
TEST(TerminateHandlerDeathTest, PrintsTheTypeAndWhatThenAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is a regular expression, hence the escaped parentheses. It ends after the prefix
    // given to the exception, since the error code's own message follows there.
    EXPECT_EXIT(through_noexcept(raise_system_error),
        testing::ExitedWithCode(3),
        "terminate called after throwing an instance of 'std::system_error'\n  what\\(\\):  waiting: ");
    EXPECT_EXIT(std::terminate(), testing::ExitedWithCode(3), "terminate called without an active exception\n");
    // The closing $ proves that no what() line follows for a type that is not derived from
    // std::exception.
    EXPECT_EXIT(through_noexcept(raise_plain_error), testing::ExitedWithCode(3),
                "instance of '\\(anonymous namespace\\)::plain_error'\n$");
}

}  // namespace
