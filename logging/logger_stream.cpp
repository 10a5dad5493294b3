#include "logging/logger_stream.h"

#include <cwchar>
#include <ostream>

#include "logging/log_record.h"

namespace logging {

logger_stream::logger_stream(std::int32_t record_level, const wchar_t* function)
    : level(record_level), function_name(function) {
    if (logging_on()) {
        // The reference keeps log.dll bound while LogIsEnabled is called, even if another thread
        // gives back the last other one.
        log_reference reference{log_reference::take_now};
        CLogDLL* binding = reference.binding();
        enabled = binding->module && binding->LogIsEnabled && binding->LogIsEnabled();
    }
}

logger_stream::~logger_stream() {
    // Logging may have gone off since construction; taking a reference then would bind log.dll
    // anew for one record.
    if (!enabled || !logging_on()) return;
    log_reference reference{log_reference::take_now};
    // Passing the text through %s keeps percent signs in it from being read as format.
    write_record(reference.binding(), depth_none, level, this_module(), function_name, L"%s", text_.c_str());
}

// Exhausted memory stops the stream as it makes a standard stream bad: the
// record keeps what was collected, and no insertion throws.
void logger_stream::append(const wchar_t* units, std::size_t count) noexcept {
    try {
        text_.append(units, count);
    } catch (...) {
        stopped_ = true;
    }
}

// The standard wide stream widens a char through its classic locale's
// ctype, which is btowc of the byte; ASCII widens to itself.
void logger_stream::append_narrow(const char* text, std::size_t count) noexcept {
    wchar_t units[64];
    // 150 bytes go out as 64, 64 and 22; a failed append ends the loop early.
    while (count > 0 && !stopped_) {
        const std::size_t step = count < 64 ? count : 64;
        for (std::size_t i = 0; i < step; ++i) {
            // Where char is signed, a byte such as 0xE9 is negative and would pass the ASCII test
            // without this cast.
            const unsigned char c = static_cast<unsigned char>(text[i]);
            units[i] = c < 0x80 ? static_cast<wchar_t>(c) : static_cast<wchar_t>(std::btowc(c));
        }
        append(units, step);
        text += step;
        count -= step;
    }
}

void logger_stream::append_integer(unsigned long long magnitude, bool negative) noexcept {
    wchar_t digits[24];  // 64 bits in octal are 22 digits, and a sign
    wchar_t* const end = digits + 24;
    wchar_t* first = end;
    // Digits come out lowest first, so they are stored backwards from the end: 26 in hex gives a,
    // then 1, read as 1a. Testing after the step lets 0 give one digit.
    do {
        *--first = L"0123456789abcdef"[magnitude % base_];
        magnitude /= base_;
    } while (magnitude != 0);
    if (negative) *--first = L'-';
    append(first, static_cast<std::size_t>(end - first));
}

// In hex and octal the standard stream writes a negative value as the
// unsigned value of its own width.
template <class Signed, class Unsigned>
logger_stream& logger_stream::insert_signed(Signed value) noexcept {
    if (!collecting()) return *this;
    const bool negative = base_ == 10 && value < 0;
    // Converting at the type's own width keeps short -1 in hex at ffff rather than 16 digits of f.
    const Unsigned bits = static_cast<Unsigned>(value);
    // Subtracting in unsigned arithmetic gives the magnitude without overflow, even for the lowest
    // long long, which has no positive counterpart.
    append_integer(negative ? 0ull - static_cast<unsigned long long>(value) : bits, negative);
    return *this;
}

logger_stream& logger_stream::operator<<(const wchar_t* text) {
    if (!collecting()) return *this;
    // A null pointer sets stopped_ instead of being measured by wcslen; text collected before it
    // is still recorded.
    if (!text)
        stopped_ = true;
    else
        append(text, std::wcslen(text));
    return *this;
}

logger_stream& logger_stream::operator<<(const std::wstring& text) {
    if (collecting()) append(text.data(), text.size());
    return *this;
}

logger_stream& logger_stream::operator<<(wchar_t c) {
    if (collecting()) append(&c, 1);
    return *this;
}

logger_stream& logger_stream::operator<<(const char* text) {
    if (!collecting()) return *this;
    if (!text)
        stopped_ = true;
    else
        append_narrow(text, std::char_traits<char>::length(text));
    return *this;
}

logger_stream& logger_stream::operator<<(char c) {
    if (collecting()) append_narrow(&c, 1);
    return *this;
}

logger_stream& logger_stream::operator<<(bool value) {
    if (collecting()) append(value ? L"1" : L"0", 1);
    return *this;
}

logger_stream& logger_stream::operator<<(short value) { return insert_signed<short, unsigned short>(value); }
logger_stream& logger_stream::operator<<(int value) { return insert_signed<int, unsigned int>(value); }
logger_stream& logger_stream::operator<<(long value) { return insert_signed<long, unsigned long>(value); }
logger_stream& logger_stream::operator<<(long long value) {
    return insert_signed<long long, unsigned long long>(value);
}

logger_stream& logger_stream::operator<<(unsigned short value) {
    if (collecting()) append_integer(value, false);
    return *this;
}
logger_stream& logger_stream::operator<<(unsigned int value) {
    if (collecting()) append_integer(value, false);
    return *this;
}
logger_stream& logger_stream::operator<<(unsigned long value) {
    if (collecting()) append_integer(value, false);
    return *this;
}
logger_stream& logger_stream::operator<<(unsigned long long value) {
    if (collecting()) append_integer(value, false);
    return *this;
}

// As the standard stream writes a pointer: hex with 0x, a null one as 0.
logger_stream& logger_stream::operator<<(const void* pointer) {
    if (!collecting()) return *this;
    const unsigned saved = base_;
    base_ = 16;
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    if (value != 0) append(L"0x", 2);
    append_integer(value, false);
    base_ = saved;
    return *this;
}

logger_stream& logger_stream::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    // Runs even when nothing is collected. Manipulators other than these three are ignored.
    if (manipulator == &std::hex)
        base_ = 16;
    else if (manipulator == &std::oct)
        base_ = 8;
    else if (manipulator == &std::dec)
        base_ = 10;
    return *this;
}

logger_stream& logger_stream::operator<<(manipulator_stream& (*manipulator)(manipulator_stream&)) {
    if (!collecting()) return *this;
    // std::endl adds only the line break; nothing is written before the destructor.
    if (manipulator == &std::endl<wchar_t, manipulator_traits>)
        append(L"\n", 1);
    else if (manipulator == &std::ends<wchar_t, manipulator_traits>)
        append(L"", 1);
    return *this;
}

}  // namespace logging
