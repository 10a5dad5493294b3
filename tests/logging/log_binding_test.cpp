// Binding and unbinding log.dll: counts, call order, where it is looked for,
// exhausted memory.
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "log_test_support.h"
#include "logging/log_dll.h"
#include "support/spin_lock_peer.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"
#include "logging/trace_scope.h"
#include "support/alloc_counter.h"

namespace {

using logging::CLogDLL;

// What one unbinding adds to the sink. The sink joins events in the order they came, so comparing
// the whole text checks their number and their order at once.
const std::string unbound_calls = "deinit;uninit;remove:logging::CLogDLL::~CLogDLL;";

// The binding is one per process, so each test must begin unbound and leave nothing bound for the
// next.
class LogBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here keeps the test body from running on a binding that another test
        // left behind.
        ASSERT_EQ(logging::log_dll_references.load(), 0);
        ASSERT_EQ(logging::log_dll_instance, nullptr);
        ASSERT_EQ(::GetModuleHandleW(L"log.dll"), nullptr) << "an earlier test left log.dll loaded";
        logtest::clear_sink_events();
    }
    void TearDown() override {
        EXPECT_FALSE(testpeer::held(logging::log_dll_lock));
        EXPECT_EQ(logging::log_dll_references.load(), 0);
        EXPECT_EQ(::GetModuleHandleW(L"log.dll"), nullptr);
    }
};

TEST_F(LogBinding, BindsOnceFromThisFolderAndUnbindsInOrder) {
    // Two references share one binding: the count goes to 2, while log.dll is loaded and
    // initialised once.
    CLogDLL* first = logging::acquire_log_dll();
    CLogDLL* second = logging::acquire_log_dll();
    EXPECT_EQ(first, second);
    EXPECT_EQ(logging::log_dll_references.load(), 2);
    ASSERT_NE(first->module.get(), nullptr);
    EXPECT_EQ(first->module.get(), ::GetModuleHandleW(L"log.dll"));
    EXPECT_EQ(logtest::lower(logtest::module_path(first->module.get())), logtest::lower(logtest::exe_folder() + L"log.dll"));
    EXPECT_EQ(logtest::sink_events(), "attach;init;") << "loaded once, LogInit once";

    // Every field holds the export of its own name.
    const struct {
        // Comparing addresses finds a field filled from another export, which a mere test for null
        // would let through. LogInit and LogDeinit are not in the table; the sink's events show
        // their calls.
        const char* name;
        const void* field;
    } fields[] = {
        {"LogApplySettings", reinterpret_cast<const void*>(first->LogApplySettings)},
        {"LogSetSettingsFile", reinterpret_cast<const void*>(first->LogSetSettingsFile)},
        {"LogEnable", reinterpret_cast<const void*>(first->LogEnable)},
        {"LogSetLevel", reinterpret_cast<const void*>(first->LogSetLevel)},
        {"LogSetPath", reinterpret_cast<const void*>(first->LogSetPath)},
        {"LogSetType", reinterpret_cast<const void*>(first->LogSetType)},
        {"LogSetMode", reinterpret_cast<const void*>(first->LogSetMode)},
        {"LogSetMaxSize", reinterpret_cast<const void*>(first->LogSetMaxSize)},
        {"LogSetDepth", reinterpret_cast<const void*>(first->LogSetDepth)},
        {"LogWrite", reinterpret_cast<const void*>(first->LogWrite)},
        {"LogIsEnabled", reinterpret_cast<const void*>(first->LogIsEnabled)},
        {"LogMonitorSettings", reinterpret_cast<const void*>(first->LogMonitorSettings)},
        {"LogUninitDeskMetrics", reinterpret_cast<const void*>(first->LogUninitDeskMetrics)},
        {"LogTrackEvent", reinterpret_cast<const void*>(first->LogTrackEvent)},
        {"LogTrackEventData", reinterpret_cast<const void*>(first->LogTrackEventData)},
        {"LogRemoveModule", reinterpret_cast<const void*>(first->LogRemoveModule)},
        {"LogGetLevel", reinterpret_cast<const void*>(first->LogGetLevel)},
    };
    for (const auto& f : fields) {
        const void* exported = reinterpret_cast<const void*>(win32::get_proc<FARPROC>(first->module.get(), f.name));
        // If the export itself were missing, the comparison below would be against null and say
        // nothing about the binding.
        EXPECT_NE(exported, nullptr) << f.name;
        EXPECT_EQ(f.field, exported) << f.name;
    }

    // One of two references: the binding stays, and no event is added.
    logging::release_log_dll();
    EXPECT_EQ(logging::log_dll_references.load(), 1);
    EXPECT_EQ(logging::log_dll_instance, first);
    EXPECT_EQ(logtest::sink_events(), "attach;init;");

    // The last reference: LogDeinit, LogUninitDeskMetrics, LogRemoveModule, then FreeLibrary.
    logging::release_log_dll();
    // From here on first and second point to a destroyed binding, so they are not used again.
    EXPECT_EQ(logging::log_dll_references.load(), 0);
    EXPECT_EQ(logging::log_dll_instance, nullptr);
    EXPECT_EQ(logtest::sink_events(), "attach;init;" + unbound_calls + "detach;");

    // A release at 0 changes nothing.
    logging::release_log_dll();
    // The count must stop at 0; at -1 the next acquire would no longer look like the first one.
    EXPECT_EQ(logging::log_dll_references.load(), 0);
    EXPECT_EQ(logging::log_dll_instance, nullptr);
    EXPECT_EQ(logtest::sink_events(), "attach;init;" + unbound_calls + "detach;");

    // The next reference binds anew.
    CLogDLL* again = logging::acquire_log_dll();
    EXPECT_NE(again->module.get(), nullptr);
    EXPECT_EQ(logtest::sink_events(), "attach;init;" + unbound_calls + "detach;attach;init;");
    logging::release_log_dll();
    EXPECT_EQ(logtest::sink_events(), "attach;init;" + unbound_calls + "detach;attach;init;" + unbound_calls + "detach;");
    // Each of them while the spin lock was held, as log.dll saw it.
    EXPECT_EQ(logtest::sink_events_outside_the_lock(), "");
}

TEST_F(LogBinding, UsesALogDllAlreadyLoadedAndGivesBackOnlyItsOwnReference) {
    // Another log.dll than the one beside this program: the variant without LogWrite.
    logtest::standin_log other(ZQ_NOWRITE_LOG_DLL);
    ASSERT_TRUE(other.loaded());
    // Drops the attach event of the load just made, so the texts below start with the binding's
    // own init.
    logtest::clear_sink_events();

    CLogDLL* binding = logging::acquire_log_dll();
    EXPECT_EQ(binding->module.get(), other.module());
    // This variant has no LogWrite, so the fallback in that field shows which log.dll was bound.
    EXPECT_EQ(binding->LogWrite, &CLogDLL::fallback_log_write) << "bound the wrong log.dll";
    EXPECT_EQ(::GetModuleHandleW(L"log.dll"), other.module()) << "a second log.dll was loaded";
    logging::release_log_dll();

    // Neither attach nor detach: the module was there before the binding and stays after it.
    EXPECT_EQ(logtest::sink_events(), "init;" + unbound_calls);
    EXPECT_EQ(::GetModuleHandleW(L"log.dll"), other.module()) << "the unbinding took the other component's reference";
    other.unload();
    EXPECT_EQ(logtest::sink_events(), "init;" + unbound_calls + "detach;");
}

TEST_F(LogBinding, LogDllBesideTheProgramButNotBesideTheLibraryIsNotUsed) {
    // Without a log.dll beside the program, finding none from the library would prove nothing.
    ASSERT_NE(::GetFileAttributesW((logtest::exe_folder() + L"log.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    // The probe has its own copy of the binding, with a count and an instance apart from this
    // program's, so its references must be given back through ProbeRelease.
    win32::module_handle probe(::LoadLibraryW(ZQ_PROBE_DLL));
    ASSERT_TRUE(probe);
    auto acquire = win32::get_proc<HMODULE (*)()>(probe.get(), "ProbeAcquire");
    auto release = win32::get_proc<void (*)()>(probe.get(), "ProbeRelease");
    auto write = win32::get_proc<void (*)(const wchar_t*)>(probe.get(), "ProbeWrite");
    ASSERT_TRUE(acquire && release && write);

    // ProbeAcquire reads the module through the binding, so null here means a binding without a
    // log.dll. It still counts as a reference and needs its release.
    EXPECT_EQ(acquire(), nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"log.dll"), nullptr);
    write(L"vanishes");
    release();

    // Once another component has loaded one, the library uses it, and its
    // records carry the library's own module handle.
    logtest::standin_log log;
    ASSERT_TRUE(log.loaded());
    log.clear();
    EXPECT_EQ(acquire(), log.module());
    write(L"from the probe");
    release();
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u);
    // The handle is the library's and not the program's, although both run in one process.
    EXPECT_EQ(records[0].module, probe.get());
    EXPECT_STREQ(records[0].function, L"Probe::write");
    EXPECT_STREQ(records[0].text, L"from the probe");
}

TEST_F(LogBinding, ConcurrentFirstAndLastReferencesKeepTheBindingWhole) {
    logtest::standin_log log;  // keeps the records across the many unbindings
    ASSERT_TRUE(log.loaded());
    log.clear();
    constexpr int threads = 4;
    constexpr int per_thread = 250;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) {
                // The reference lasts for one turn of the loop. Whenever no other thread holds
                // one, the count falls to 0 and the next turn binds again.
                logging::log_reference reference{logging::log_reference::take_now};
                ZQ_LOG(16, L"Churn::run", L"thread %d record %d", t, i);
            }
        });
    for (auto& w : workers) w.join();

    EXPECT_EQ(logging::log_dll_references.load(), 0);
    EXPECT_EQ(logging::log_dll_instance, nullptr);
    const LogTestCounters c = log.counters();
    // How often the binding was made depends on the scheduling, from once up to 1000 times, so
    // only the pairing of the calls can be checked exactly.
    EXPECT_GE(c.init, 1);
    EXPECT_EQ(c.deinit, c.init);
    EXPECT_EQ(c.uninit_desk_metrics, c.init);
    EXPECT_EQ(c.remove_module, c.init);
    // All 4 * 250 = 1000 records arrive, since each thread holds its own reference while it
    // writes.
    EXPECT_EQ(c.writes, threads * per_thread);
    std::vector<int> next(threads, 0);
    // Threads may interleave freely, but each thread's records must come in its own order: next[t]
    // is the number expected from thread t.
    for (const auto& r : log.records()) {
        int t = -1, i = -1;
        ASSERT_EQ(::swscanf(r.text, L"thread %d record %d", &t, &i), 2) << r.text;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(i, next[static_cast<std::size_t>(t)]++) << "records of one thread out of order or lost";
    }
}

// Exhausted memory while binding: the binding that results drops records and
// the lock is free again.
TEST_F(LogBinding, ExhaustedMemoryLeavesTheLockFreeAndRecordsVanish) {
    const struct {
        const char* what;
        // Counted from 0 among the allocations that report failure by null. The path buffer is the
        // second, and is needed only when log.dll is not loaded yet, hence the flag beside it.
        int failing_allocation;
        bool log_dll_loaded;
    } cases[] = {
        {"the binding object", 0, true},
        {"the path buffer", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Optional, because the path case must run with no log.dll in the process.
        std::optional<logtest::standin_log> log;
        if (c.log_dll_loaded) {
            log.emplace();
            ASSERT_TRUE(log->loaded());
            log->clear();
        }
        alloc_counter::fail_nothrow_at(c.failing_allocation);
        CLogDLL* binding = logging::acquire_log_dll();
        // Switched off before the checks, so that only the binding meets the failure.
        alloc_counter::fail_nothrow_at(-1);

        EXPECT_FALSE(testpeer::held(logging::log_dll_lock));
        // Even when the object itself cannot be allocated, acquire gives a usable binding, so
        // callers need no null check.
        ASSERT_NE(binding, nullptr);
        EXPECT_EQ(binding->module.get(), nullptr);
        EXPECT_EQ(binding->LogWrite, &CLogDLL::fallback_log_write);
        // Logging counts as on because a reference is held; the records below therefore take the
        // whole path and end in the fallbacks.
        EXPECT_TRUE(logging::logging_on());
        ZQ_LOG(16, L"Oom::record", L"vanishes %d", 1);
        { logging::trace_scope scope(L"Oom::scope"); }
        {
            logging::logger_stream stream(16, L"Oom::stream");
            stream << L"vanishes";
            EXPECT_FALSE(stream.enabled);
        }
        if (log) {
            EXPECT_EQ(log->count(), 0);
            // The binding did not get as far as LogInit, though log.dll was loaded.
            EXPECT_EQ(log->counters().init, 0);
        } else {
            EXPECT_EQ(::GetModuleHandleW(L"log.dll"), nullptr);
        }
        logging::release_log_dll();
        EXPECT_EQ(logging::log_dll_references.load(), 0);
        EXPECT_EQ(logging::log_dll_instance, nullptr);
        EXPECT_FALSE(testpeer::held(logging::log_dll_lock));

        // Memory back: the next reference makes a real binding.
        EXPECT_NE(logging::acquire_log_dll()->module.get(), nullptr);
        logging::release_log_dll();
    }
}

}  // namespace
