// While logging is off, records, scopes and streams cost no lock and no heap.
#include <gtest/gtest.h>

#include <windows.h>

#include "log_test_support.h"
#include "logging/log_dll.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"
#include "logging/trace_scope.h"
#include "support/alloc_counter.h"

namespace {

// The count of allocations and the stream flag start at values the test rejects, so a thread that
// never ran cannot pass.
struct off_path_result {
    long allocations = -1;
    int arguments_computed = 0;
    bool stream_enabled = true;
};

// The count shows whether the macro evaluated its arguments at all.
int computed(off_path_result& result) { return ++result.arguments_computed; }

DWORD WINAPI write_while_off(void* parameter) {
    auto& result = *static_cast<off_path_result*>(parameter);
    const long before = alloc_counter::allocations();
    ZQ_LOG(16, L"Off::record", L"%d %s", computed(result), L"text");
    { logging::trace_scope scope(L"Off::scope"); }
    {
        logging::logger_stream stream(16, L"Off::stream");
        // Long enough that a string storing it would have to allocate.
        stream << L"a text far longer than any buffer a string keeps inside itself" << 1234567 << " and narrow text";
        result.stream_enabled = stream.enabled;
    }
    // Read after the scope and the stream have ended, so that their destructors are counted too.
    result.allocations = alloc_counter::allocations() - before;
    return 0;
}

TEST(LoggingOff, TakesNoLockAndTouchesNoHeap) {
    ASSERT_FALSE(logging::logging_on());
    // Held by "someone else": a writer that took the lock would wait until
    // the test gives it back.
    off_path_result result;
    win32::handle thread;
    DWORD waited = WAIT_FAILED;
    {
        win32::spin_lock::guard hold{logging::log_dll_lock};
        // The writer needs a thread of its own: on this one, a wait for the held lock would never
        // end.
        thread.reset(::CreateThread(nullptr, 0, &write_while_off, &result, 0, nullptr));
        ASSERT_TRUE(thread);
        waited = ::WaitForSingleObject(thread.get(), 10000);
    }
    // With the lock given back, a writer that was stuck can finish before result, which it writes
    // to, goes away.
    if (waited != WAIT_OBJECT_0) ::WaitForSingleObject(thread.get(), 10000);

    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the logging-off path waited for the binding's lock";
    EXPECT_EQ(result.allocations, 0);
    EXPECT_EQ(result.arguments_computed, 0);
    EXPECT_FALSE(result.stream_enabled);
    EXPECT_EQ(logging::log_dll_references.load(), 0);
    EXPECT_EQ(logging::log_dll_instance, nullptr);
}

}  // namespace
