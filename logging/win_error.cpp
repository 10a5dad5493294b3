/*
 * Turns Win32 codes into std::system_error exceptions: the thrower pairs the code with the one
 * shared category, which looks up the system's text when asked.
 */
#include "logging/win_error.h"

#include <windows.h>

namespace winapi {
namespace details {

const char* win_error_category::name() const noexcept { return "win_error"; }

std::string win_error_category::message(int value) const {
    std::string text(32767, '\0');
    // System texts may hold inserts such as %1; no arguments are passed, so they must stay
    // unexpanded.
    const DWORD count = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                         static_cast<DWORD>(value), 0, &text[0], 32767, nullptr);
    if (count > 0) {
        text.resize(count);
        text.shrink_to_fit();
        return text;
    }
    // Unsigned, so that 0x80004005 reads 2147500037 and not -2147467259.
    return "unknown error " + std::to_string(static_cast<std::uint32_t>(value));
}

std::error_condition win_error_category::default_error_condition(int value) const noexcept {
    return std::error_condition(value, *this);
}

}  // namespace details

const details::win_error_category& win_category() noexcept {
    // Constant-initialised: it exists before any code of the library runs.
    static const details::win_error_category category;
    return category;
}

void throw_win32_error(std::uint32_t code, const char* text) {
    // A null text must not reach the std::system_error constructor.
    if (!text || !*text) throw std::system_error(make_win32_error(code));
    throw std::system_error(make_win32_error(code), text);
}

}  // namespace winapi
