/*
 * Wraps one kernel event that create() must make before set() or wait() can succeed, turning
 * failed calls into exceptions.
 */
#include "userhost/win32_event.h"

#include <utility>

#include "logging/win_error.h"

Win32Event::~Win32Event() { close(); }

void Win32Event::create(bool manual_reset, bool initially_signalled, const wchar_t* name) {
    std::wstring new_name = name ? name : L"";
    // A null and an empty name both give an unnamed event.
    win32::event_handle made{::CreateEventW(nullptr, manual_reset ? TRUE : FALSE, initially_signalled ? TRUE : FALSE,
                                            new_name.empty() ? nullptr : new_name.c_str())};
    if (!made) winapi::throw_win32_error(::GetLastError(), "CreateEvent failed");
    // Nothing from here on throws, so a failed create leaves the earlier event and its recorded
    // settings untouched.
    handle_ = std::move(made);
    manual_reset_ = manual_reset;
    initial_state_ = initially_signalled;
    name_ = std::move(new_name);
}

void Win32Event::set() {
    if (!::SetEvent(handle_.get())) winapi::throw_win32_error(::GetLastError(), "SetEvent failed");
}

void Win32Event::wait() {
    if (::WaitForSingleObject(handle_.get(), INFINITE) == WAIT_FAILED)
        winapi::throw_win32_error(::GetLastError(), "WaitForSingleObject failed");
}

// The name and both flags keep their last values.
void Win32Event::close() noexcept { handle_.reset(); }
