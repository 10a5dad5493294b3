#include "logging/logger_stream.h"

#include "logging/log_record.h"

namespace logging {

logger_stream::logger_stream(std::int32_t record_level, const wchar_t* function)
    : level(record_level), function_name(function) {
    if (logging_on()) {
        log_reference reference{log_reference::take_now};
        CLogDLL* binding = reference.binding();
        enabled = binding->module && binding->LogIsEnabled && binding->LogIsEnabled();
    }
    // A stream whose record will not be written builds no text: a bad stream
    // ignores every insertion, so the logging-off path stays off the heap.
    if (!enabled) setstate(std::ios_base::badbit);
}

logger_stream::~logger_stream() {
    if (!enabled || !logging_on()) return;
    try {
        log_reference reference{log_reference::take_now};
        const std::wstring text = str();
        write_record(reference.binding(), depth_none, level, this_module(), function_name, L"%s", text.c_str());
    } catch (...) {
        // A record never fails the operation that writes it.
    }
}

}  // namespace logging
