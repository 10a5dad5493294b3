#pragma once
// The stand-ins' test entries, resolved in one place: every entry the
// stand-in log library and the stand-in bus export for tests, from a module
// the caller holds. An entry the module lacks, or every entry when there is
// no module, is null.

#include <windows.h>

#include "win32/owners.h"
#include "standins/log/log_test_api.h"
#include "standins/msgbus/msgbus_test_api.h"

namespace standin {

struct log_entries {
    explicit log_entries(HMODULE module) noexcept
        : record_count(entry<LogTestRecordCount_fn>(module, "LogTestRecordCount")),
          get_record(entry<LogTestGetRecord_fn>(module, "LogTestGetRecord")),
          clear(entry<LogTestClear_fn>(module, "LogTestClear")),
          get_counters(entry<LogTestGetCounters_fn>(module, "LogTestGetCounters")),
          get_events(entry<LogTestGetEvents_fn>(module, "LogTestGetEvents")),
          set_enabled(entry<LogTestSetEnabled_fn>(module, "LogTestSetEnabled")),
          reset_enabled(entry<LogTestResetEnabled_fn>(module, "LogTestResetEnabled")) {}

    // Static, so the member initialisers can call it before the object is complete. Fn appears
    // only in the return type and cannot be deduced, so each call names it.
    template <class Fn>
    static Fn entry(HMODULE module, const char* name) noexcept {
        // With no module get_proc is not reached, so an object built from a failed load is
        // complete and merely holds nulls.
        return module ? win32::get_proc<Fn>(module, name) : nullptr;
    }

    LogTestRecordCount_fn record_count;
    LogTestGetRecord_fn get_record;
    LogTestClear_fn clear;
    LogTestGetCounters_fn get_counters;
    LogTestGetEvents_fn get_events;
    LogTestSetEnabled_fn set_enabled;
    LogTestResetEnabled_fn reset_enabled;
};

// Each initialiser pairs a function type with an export's name by hand. The compiler cannot check
// that the two agree, so a changed signature has to be changed in the type as well.
struct bus_entries {
    explicit bus_entries(HMODULE module) noexcept
        : reset(log_entries::entry<MsgbusTestReset_fn>(module, "MsgbusTestReset")),
          refuse(log_entries::entry<MsgbusTestRefuse_fn>(module, "MsgbusTestRefuse")),
          get_registration(log_entries::entry<MsgbusTestGetRegistration_fn>(module, "MsgbusTestGetRegistration")),
          registered_count(log_entries::entry<MsgbusTestRegisteredCount_fn>(module, "MsgbusTestRegisteredCount")),
          get_events(log_entries::entry<MsgbusTestGetEvents_fn>(module, "MsgbusTestGetEvents")),
          post(log_entries::entry<MsgbusTestPost_fn>(module, "MsgbusTestPost")),
          post_async(log_entries::entry<MsgbusTestPostAsync_fn>(module, "MsgbusTestPostAsync")),
          wait_idle(log_entries::entry<MsgbusTestWaitIdle_fn>(module, "MsgbusTestWaitIdle")),
          get_outcome(log_entries::entry<MsgbusTestGetOutcome_fn>(module, "MsgbusTestGetOutcome")),
          set_delivery_threads(
              log_entries::entry<MsgbusTestSetDeliveryThreads_fn>(module, "MsgbusTestSetDeliveryThreads")),
          set_unsubscribe_waits(
              log_entries::entry<MsgbusTestSetUnsubscribeWaits_fn>(module, "MsgbusTestSetUnsubscribeWaits")),
          running_callbacks(log_entries::entry<MsgbusTestRunningCallbacks_fn>(module, "MsgbusTestRunningCallbacks")) {}

    MsgbusTestReset_fn reset;
    MsgbusTestRefuse_fn refuse;
    MsgbusTestGetRegistration_fn get_registration;
    MsgbusTestRegisteredCount_fn registered_count;
    MsgbusTestGetEvents_fn get_events;
    MsgbusTestPost_fn post;
    MsgbusTestPostAsync_fn post_async;
    MsgbusTestWaitIdle_fn wait_idle;
    MsgbusTestGetOutcome_fn get_outcome;
    MsgbusTestSetDeliveryThreads_fn set_delivery_threads;
    MsgbusTestSetUnsubscribeWaits_fn set_unsubscribe_waits;
    MsgbusTestRunningCallbacks_fn running_callbacks;
};

}  // namespace standin
