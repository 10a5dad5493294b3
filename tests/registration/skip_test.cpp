// A program that skips one of its two cases, for the registrations that
// must tell an expected skip from one nobody asked for.

#include <gtest/gtest.h>

TEST(Registration, Runs) { SUCCEED(); }

TEST(Registration, Skips) { GTEST_SKIP() << "this case always skips"; }
