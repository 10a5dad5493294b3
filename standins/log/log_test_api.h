#pragma once
// The stand-in log library's own exports, beside the entries a suite
// library calls: they let a test read back exactly what was written.

#include <windows.h>

#include <cstdint>

struct LogTestRecord {
    std::uint16_t depth_step;
    std::int32_t level;
    HMODULE module;
    std::uint32_t thread_id;
    std::int32_t depth;  // running depth of the writing thread, after the step
    wchar_t function[260];
    wchar_t format[260];
    wchar_t text[4096];  // the formatted message, cut to fit
};

struct LogTestCounters {
    std::int32_t init;
    std::int32_t deinit;
    std::int32_t uninit_desk_metrics;
    std::int32_t remove_module;
    std::int32_t is_enabled;
    std::int32_t writes;
};

extern "C" {
// Number of records kept since the last clear.
using LogTestRecordCount_fn = std::int32_t (*)();
// Copies record index; false when there is none.
using LogTestGetRecord_fn = bool (*)(std::int32_t index, LogTestRecord* record);
// Forgets records, counters and events.
using LogTestClear_fn = void (*)();
using LogTestGetCounters_fn = void (*)(LogTestCounters* counters);
// The binding calls since the last clear, in order, as text:
// "init;deinit;uninit;remove:<name>;". Returns the full length.
using LogTestGetEvents_fn = std::int32_t (*)(char* buffer, std::int32_t size);
// Turns LogIsEnabled's answer on or off at run time.
using LogTestSetEnabled_fn = void (*)(bool enabled);
// Forgets LogTestSetEnabled: LogIsEnabled answers from ZQ_LOG_ENABLED again.
using LogTestResetEnabled_fn = void (*)();

// Optional, exported by the program (exe), not by log.dll: when the program
// exports "LogTestEventSink", log.dll also calls it with "attach", "init",
// "deinit", "uninit", "remove:<name>" and "detach", so a test sees the
// binding calls and the unloading even across a reload of log.dll.
using LogTestEventSink_fn = void (*)(const char* event);
}
