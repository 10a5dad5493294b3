// The program's side of log.dll's event sink: it outlives every load of
// log.dll, so it records the binding calls and the unloading in order.
#include <mutex>
#include <string>

#include "log_test_support.h"

namespace {
std::mutex sink_lock;
std::string sink_text;
}  // namespace

extern "C" __declspec(dllexport) void LogTestEventSink(const char* event) {
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_text += event;
    sink_text += ';';
}

namespace logtest {
std::string sink_events() {
    std::lock_guard<std::mutex> guard(sink_lock);
    return sink_text;
}
void clear_sink_events() {
    std::lock_guard<std::mutex> guard(sink_lock);
    sink_text.clear();
}
}  // namespace logtest
