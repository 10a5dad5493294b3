// The closing line of every GoogleTest program of the tests: what passed,
// what was skipped and what failed. A registration passes on this line
// alone, naming the number of skips it expects, so a test that skips
// without the registration saying so fails it.

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class ClosingLine final : public testing::EmptyTestEventListener {
    void OnTestProgramEnd(const testing::UnitTest& unit) override {
        std::printf("zq-gtest: %d passed, %d skipped, %d failed\n", unit.successful_test_count(),
                    unit.skipped_test_count(), unit.failed_test_count());
        std::fflush(stdout);
    }
};

// Appended before main runs: gtest_main's RUN_ALL_TESTS then reports to it.
const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ClosingLine);
    return true;
}();

}  // namespace
