#pragma once
// Win32 error codes as standard error codes.

#include <cstdint>
#include <string>
#include <system_error>

namespace winapi {
namespace details {

class win_error_category final : public std::error_category {
public:
    const char* name() const noexcept override;
    // The system's text for the value, exactly as the system wrote it
    // (line break kept), or "unknown error <unsigned value>".
    std::string message(int value) const override;
    std::error_condition default_error_condition(int value) const noexcept override;
};

}  // namespace details

// The one instance for the whole process.
const details::win_error_category& win_category() noexcept;

inline std::error_code make_win32_error(std::uint32_t code) noexcept {
    return std::error_code(static_cast<int>(code), win_category());
}

// Raises std::system_error with (code, Win32 category) and the description
// "text: <system message>".
[[noreturn]] void throw_win32_error(std::uint32_t code, const char* text);

}  // namespace winapi
