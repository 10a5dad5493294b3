// A host may load and free the agent again and again: each round must give
// back all the heap the library took, including the exception pool of the
// statically linked C++ runtime.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>

#include "support/heap_probe.h"

namespace {

TEST(DllUnload, LoadingAndFreeingTheLibraryKeepsNoHeap) {
    constexpr int rounds = 20;
    for (int i = 0; i < 3; ++i) {
        HMODULE dll = ::LoadLibraryW(ZQ_AGENT_DLL);
        ASSERT_NE(dll, nullptr) << "error " << ::GetLastError();
        ::FreeLibrary(dll);
    }
    const std::uint64_t before = heap_probe::bytes_in_use();
    for (int i = 0; i < rounds; ++i) {
        HMODULE dll = ::LoadLibraryW(ZQ_AGENT_DLL);
        ASSERT_NE(dll, nullptr);
        ::FreeLibrary(dll);
    }
    const std::uint64_t after = heap_probe::bytes_in_use();
    // The runtime's pool alone is 73 KB per round; a few hundred bytes in
    // all are Wine's own.
    EXPECT_LE(after, before + 1024) << (after - before) / rounds << " bytes kept per round";
}

}  // namespace
