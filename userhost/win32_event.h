#pragma once
// An owned Win32 event. Failed system calls raise std::system_error in the
// Win32 category; callers that may not throw let that end the process.

#include <windows.h>

#include <string>

#include "win32/owners.h"

class Win32Event {
public:
    Win32Event() noexcept = default;
    ~Win32Event();
    Win32Event(const Win32Event&) = delete;
    Win32Event& operator=(const Win32Event&) = delete;

    // Closes any event held before and keeps the new one; raises
    // "CreateEvent failed" when the system refuses.
    void create(bool manual_reset, bool initially_signalled, const wchar_t* name);
    // Raises "SetEvent failed".
    void set();
    // Waits without a time-out; raises "WaitForSingleObject failed".
    void wait();
    void close() noexcept;

    HANDLE get() const noexcept { return handle_.get(); }
    bool manual_reset() const noexcept { return manual_reset_; }
    bool initially_signalled() const noexcept { return initial_state_; }
    const std::wstring& name() const noexcept { return name_; }

private:
    // The event itself; the owner stands where a raw handle would, null when none.
    win32::event_handle handle_;
    bool manual_reset_ = false;
    bool initial_state_ = false;
    std::wstring name_;
};
