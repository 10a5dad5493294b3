/*
 * Ties FreeLibrary, CloseHandle and the critical-section calls to object lifetime, so that early
 * returns clean up too. In the two movable owners, the destructor and move assignment go through
 * reset, which releases the old value before storing the new one, while release gives the value up
 * without closing it. The lock lives at one address and is entered only through its nested guard.
 */
#pragma once
// Owners of the Windows resources every folder uses. One owner per
// resource: no copy; a move empties the source; the destructor releases.

#include <windows.h>

#include <utility>

namespace win32 {

class module_handle {
public:
    module_handle() noexcept = default;
    // Takes over one load count; a module from GetModuleHandle carries none and must not be
    // passed.
    explicit module_handle(HMODULE module) noexcept : module_(module) {}
    module_handle(module_handle&& other) noexcept : module_(other.release()) {}
    module_handle& operator=(module_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    module_handle(const module_handle&) = delete;
    module_handle& operator=(const module_handle&) = delete;
    ~module_handle() { reset(); }

    HMODULE get() const noexcept { return module_; }
    explicit operator bool() const noexcept { return module_ != nullptr; }
    [[nodiscard]] HMODULE release() noexcept { return std::exchange(module_, nullptr); }
    // The old module is freed first, so passing the same value again is right only if it carries a
    // load count of its own.
    void reset(HMODULE module = nullptr) noexcept {
        if (module_) ::FreeLibrary(module_);
        module_ = module;
    }

private:
    HMODULE module_ = nullptr;
};

// A CRITICAL_SECTION is bound to its address: no copy, no move.
class critical_section {
public:
    critical_section() noexcept { ::InitializeCriticalSection(&section_); }
    ~critical_section() { ::DeleteCriticalSection(&section_); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

    class [[nodiscard]] guard {
    public:
        explicit guard(critical_section& cs) noexcept : cs_(cs) { ::EnterCriticalSection(&cs_.section_); }
        ~guard() { ::LeaveCriticalSection(&cs_.section_); }
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;

    private:
        // A reference, so the section must outlive the guard.
        critical_section& cs_;
    };

private:
    CRITICAL_SECTION section_;
};

class handle {
public:
    handle() noexcept = default;
    explicit handle(HANDLE h) noexcept : handle_(h) {}
    handle(handle&& other) noexcept : handle_(other.release()) {}
    handle& operator=(handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;
    ~handle() { reset(); }

    HANDLE get() const noexcept { return handle_; }
    // Both values mean empty, because CreateFileW reports failure as INVALID_HANDLE_VALUE and
    // CreateEventW as null.
    explicit operator bool() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, nullptr); }
    void reset(HANDLE h = nullptr) noexcept {
        if (handle_ && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = h;
    }

private:
    HANDLE handle_ = nullptr;
};

}  // namespace win32
