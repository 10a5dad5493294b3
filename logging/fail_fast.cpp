/*
 * Logs the reason and the text of the exception being handled, then ends the process.
 */
#include "logging/fail_fast.h"

#include <exception>

#include "logging/log_record.h"

namespace logging {

void fail_fast(const wchar_t* function, const wchar_t* reason) noexcept {
    const char* what = "no exception";
    // A bare throw with no exception would call std::terminate before the record is written.
    if (std::current_exception()) {
        try {
            throw;
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
            what = "an exception of another type";
        }
    }
    ZQ_LOG(level_error, function, L"%s; ending the process (%S)", reason, what);
    std::terminate();
}

}  // namespace logging
