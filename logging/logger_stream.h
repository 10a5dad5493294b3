#pragma once
// A wide text stream that writes what was inserted as one record when it
// ends. The text passes as the argument of "%s", never as a format.

#include <cstdint>
#include <ios>
#include <ostream>
#include <sstream>

namespace logging {

class logger_stream : public std::wostringstream {
public:
    // Whether the record will be written is decided here, once; a stream
    // that will not be written is left bad and collects nothing.
    logger_stream(std::int32_t level, const wchar_t* function_name);
    ~logger_stream() override;
    logger_stream(const logger_stream&) = delete;
    logger_stream& operator=(const logger_stream&) = delete;

    // Insertions go to the standard operators only when the record will be
    // written: the standard narrow-text operator allocates before it looks
    // at the stream's state, and the logging-off path must not.
    template <class T>
    logger_stream& operator<<(const T& value) {
        if (enabled) static_cast<std::wostream&>(*this) << value;
        return *this;
    }
    logger_stream& operator<<(std::wostream& (*manipulator)(std::wostream&)) {
        if (enabled) manipulator(*this);
        return *this;
    }
    logger_stream& operator<<(std::wios& (*manipulator)(std::wios&)) {
        if (enabled) manipulator(*this);
        return *this;
    }
    logger_stream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        if (enabled) manipulator(*this);
        return *this;
    }

    bool enabled = false;
    std::int32_t level;
    const wchar_t* function_name;  // not copied: must outlive the stream
};

}  // namespace logging
