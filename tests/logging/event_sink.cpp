// The program's side of log.dll's event sink: it outlives every load of
// log.dll, so it records the binding calls and the unloading in order, and
// notes each that came while the binding's spin lock was free.
#include <mutex>
#include <string>

#include "log_test_support.h"
#include "logging/log_dll.h"
#include "support/spin_lock_peer.h"

namespace {
std::mutex sink_lock;
std::string sink_text;
std::string outside_text;
}  // namespace

extern "C" __declspec(dllexport) void LogTestEventSink(const char* event) {
    const bool held = testpeer::held(logging::log_dll_lock);
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_text += event;
    sink_text += ';';
    if (!held) outside_text += std::string(event) + ';';
}

namespace logtest {
std::string sink_events() {
    std::lock_guard<std::mutex> guard(sink_lock);
    return sink_text;
}
void clear_sink_events() {
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_text.clear();
    outside_text.clear();
}
std::string sink_events_outside_the_lock() {
    std::lock_guard<std::mutex> guard(sink_lock);
    return outside_text;
}
}  // namespace logtest
