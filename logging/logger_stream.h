#pragma once
// A wide text stream that writes what was inserted as one record when it
// ends. The text passes as the argument of "%s", never as a format.
//
// It composes into a std::wstring with insertions of its own, giving the
// text the standard wide string stream gives for the same insertions: a
// standard stream brings std::locale with every facet into the DLL, two
// thirds of its size, for a few texts and numbers.

#include <cstdint>
#include <ios>
#include <string>

namespace logging {

class logger_stream {
public:
    // Whether the record will be written is decided here, once; a stream
    // that will not be written collects nothing.
    logger_stream(std::int32_t level, const wchar_t* function_name);
    ~logger_stream();
    logger_stream(const logger_stream&) = delete;
    logger_stream& operator=(const logger_stream&) = delete;

    // Text. Narrow text is widened character by character as the standard
    // stream widens it; a null text stops the stream, as it makes a standard
    // one bad.
    logger_stream& operator<<(const wchar_t* text);
    logger_stream& operator<<(const std::wstring& text);
    logger_stream& operator<<(wchar_t c);
    logger_stream& operator<<(const char* text);
    logger_stream& operator<<(char c);

    // Numbers in the current base (decimal unless std::hex or std::oct was
    // inserted); bool as 1 or 0; pointers as 0x and hex digits.
    logger_stream& operator<<(bool value);
    logger_stream& operator<<(short value);
    logger_stream& operator<<(unsigned short value);
    logger_stream& operator<<(int value);
    logger_stream& operator<<(unsigned int value);
    logger_stream& operator<<(long value);
    logger_stream& operator<<(unsigned long value);
    logger_stream& operator<<(long long value);
    logger_stream& operator<<(unsigned long long value);
    logger_stream& operator<<(const void* pointer);

    // std::hex, std::oct and std::dec; other format flags are not kept.
    logger_stream& operator<<(std::ios_base& (*manipulator)(std::ios_base&));
    // std::endl adds a line break, std::ends a NUL unit, std::flush nothing.
    // They are told apart by address, instantiated for traits of this
    // stream's own: the library's std::endl<wchar_t> would bring in the
    // whole standard wide stream.
    struct manipulator_traits : std::char_traits<wchar_t> {};
    using manipulator_stream = std::basic_ostream<wchar_t, manipulator_traits>;
    logger_stream& operator<<(manipulator_stream& (*manipulator)(manipulator_stream&));

    // The text collected so far.
    const std::wstring& str() const noexcept { return text_; }

    bool enabled = false;
    std::int32_t level;
    const wchar_t* function_name;  // not copied: must outlive the stream

private:
    bool collecting() const noexcept { return enabled && !stopped_; }
    void append(const wchar_t* units, std::size_t count) noexcept;
    void append_narrow(const char* text, std::size_t count) noexcept;
    void append_integer(unsigned long long magnitude, bool negative) noexcept;
    template <class Signed, class Unsigned>
    logger_stream& insert_signed(Signed value) noexcept;

    std::wstring text_;
    unsigned base_ = 10;
    // Set by a null text or exhausted memory: later insertions are dropped,
    // what was collected is still written.
    bool stopped_ = false;
};

}  // namespace logging
