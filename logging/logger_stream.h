#pragma once
// A wide text stream that writes what was inserted as one record when it
// ends. The text passes as the argument of "%s", never as a format.

#include <cstdint>
#include <sstream>

namespace logging {

class logger_stream : public std::wostringstream {
public:
    // Whether the record will be written is decided here, once.
    logger_stream(std::int32_t level, const wchar_t* function_name);
    ~logger_stream() override;
    logger_stream(const logger_stream&) = delete;
    logger_stream& operator=(const logger_stream&) = delete;

    bool enabled = false;
    std::int32_t level;
    const wchar_t* function_name;  // not copied: must outlive the stream
};

}  // namespace logging
