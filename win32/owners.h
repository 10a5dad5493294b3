#pragma once
// The toolkit for Windows resources every folder uses: one owner template
// for whatever closes with one call, locks whose guards release them, and a
// typed GetProcAddress. One owner per resource: no copy; a move empties the
// source; the destructor releases. Nothing outside this file pairs a
// release with its acquire by hand.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>

#include "win32/thread_safety.h"

namespace win32 {

template <typename T, T Invalid>
constexpr bool differs_from(T value) noexcept {
    return value != Invalid;
}

// Owns one T that Close gives back. Invalid is the value that means "none"
// (what the owner holds when empty); IsValid says which values are owned,
// for handle kinds that know more than one "none".
template <typename T, auto Close, T Invalid = T{}, auto IsValid = &differs_from<T, Invalid>>
class unique_owner {
public:
    constexpr unique_owner() noexcept = default;
    explicit unique_owner(T value) noexcept : value_(value) {}
    unique_owner(unique_owner&& other) noexcept : value_(other.release()) {}
    unique_owner& operator=(unique_owner&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_owner(const unique_owner&) = delete;
    unique_owner& operator=(const unique_owner&) = delete;
    ~unique_owner() { reset(); }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return IsValid(value_); }
    [[nodiscard]] T release() noexcept { return std::exchange(value_, Invalid); }
    // Keeps the thread's last error across the close: a caller that frees
    // what a failed step made still reads that step's GetLastError.
    void reset(T value = Invalid) noexcept {
        if (IsValid(value_)) {
            const DWORD error = ::GetLastError();
            Close(value_);
            ::SetLastError(error);
        }
        value_ = value;
    }

private:
    T value_ = Invalid;
};

// CreateFile answers INVALID_HANDLE_VALUE, most other calls null: neither is
// closed.
inline bool is_open_handle(HANDLE value) noexcept { return value != nullptr && value != INVALID_HANDLE_VALUE; }

// The system's functions are imported, so their addresses are no constants:
// the owners name these instead.
inline void free_library(HMODULE module) noexcept { ::FreeLibrary(module); }
inline void close_handle(HANDLE value) noexcept { ::CloseHandle(value); }

using module_handle = unique_owner<HMODULE, &free_library>;
using handle = unique_owner<HANDLE, &close_handle, nullptr, &is_open_handle>;
// Events are closed like every other handle; the name says what is held.
using event_handle = handle;

// GetProcAddress with the entry's type said once, where it is looked up. Fn
// is the pointer type of the entry.
template <typename Fn>
Fn get_proc(HMODULE module, const char* name) noexcept {
    static_assert(std::is_pointer_v<Fn> && std::is_function_v<std::remove_pointer_t<Fn>>,
                  "get_proc takes a function pointer type");
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// A CRITICAL_SECTION is bound to its address: no copy, no move. Held for
// a scope by a guard made on the spot (critical_section::guard hold{cs}),
// which the compiler's analysis follows.
class ZQ_CAPABILITY("critical section") critical_section {
public:
    critical_section() noexcept { ::InitializeCriticalSection(&section_); }
    ~critical_section() { ::DeleteCriticalSection(&section_); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;

    class [[nodiscard]] ZQ_SCOPED_CAPABILITY guard {
    public:
        explicit guard(critical_section& cs) noexcept ZQ_ACQUIRE(cs) : cs_(cs) {
            ::EnterCriticalSection(&cs_.section_);
        }
        ~guard() ZQ_RELEASE() { ::LeaveCriticalSection(&cs_.section_); }
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;

    private:
        critical_section& cs_;
    };

    // For the system calls that take the section itself (TryEnterCriticalSection).
    CRITICAL_SECTION* native() noexcept { return &section_; }

private:
    CRITICAL_SECTION section_;
};

// A slim reader/writer lock. Constant-initialised, so a static one is ready
// before any constructor runs; like the critical section it is bound to its
// address, and held by guards made on the spot.
class ZQ_CAPABILITY("SRW lock") srw_lock {
public:
    constexpr srw_lock() noexcept = default;
    srw_lock(const srw_lock&) = delete;
    srw_lock& operator=(const srw_lock&) = delete;

    class [[nodiscard]] ZQ_SCOPED_CAPABILITY exclusive_guard {
    public:
        explicit exclusive_guard(srw_lock& lock) noexcept ZQ_ACQUIRE(lock) : lock_(lock) {
            ::AcquireSRWLockExclusive(&lock_.lock_);
        }
        // For a lock try_acquire_exclusive has taken.
        exclusive_guard(srw_lock& lock, std::adopt_lock_t) noexcept ZQ_REQUIRES(lock) : lock_(lock) {}
        ~exclusive_guard() ZQ_RELEASE() { ::ReleaseSRWLockExclusive(&lock_.lock_); }
        exclusive_guard(const exclusive_guard&) = delete;
        exclusive_guard& operator=(const exclusive_guard&) = delete;

    private:
        srw_lock& lock_;
    };

    class [[nodiscard]] ZQ_SCOPED_CAPABILITY shared_guard {
    public:
        explicit shared_guard(srw_lock& lock) noexcept ZQ_ACQUIRE_SHARED(lock) : lock_(lock) {
            ::AcquireSRWLockShared(&lock_.lock_);
        }
        ~shared_guard() ZQ_RELEASE() { ::ReleaseSRWLockShared(&lock_.lock_); }
        shared_guard(const shared_guard&) = delete;
        shared_guard& operator=(const shared_guard&) = delete;

    private:
        srw_lock& lock_;
    };

    // False when another holds the lock: for a caller that says so before it
    // waits. On true an exclusive_guard with std::adopt_lock takes it over.
    [[nodiscard]] bool try_acquire_exclusive() noexcept ZQ_TRY_ACQUIRE(true) {
        return ::TryAcquireSRWLockExclusive(&lock_) != 0;
    }

    // For SleepConditionVariableSRW, which releases and retakes the lock
    // held by an exclusive guard while it waits.
    SRWLOCK* native() noexcept { return &lock_; }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};

// A spin lock in one 32-bit word, 0 free and 1 held, that backs off with
// Sleep(1): for state that must be guarded before any constructor or heap
// can be relied on. Constant-initialised and bound to its address; held by
// a guard made on the spot.
class ZQ_CAPABILITY("spin lock") spin_lock {
public:
    constexpr spin_lock() noexcept = default;
    spin_lock(const spin_lock&) = delete;
    spin_lock& operator=(const spin_lock&) = delete;

    class [[nodiscard]] ZQ_SCOPED_CAPABILITY guard {
    public:
        explicit guard(spin_lock& lock) noexcept ZQ_ACQUIRE(lock) : lock_(lock) {
            if (lock_.word_.exchange(1, std::memory_order_acquire) == 1) wait(lock_);
        }
        // A release store is a spin lock's standard unlock: it orders
        // everything the holder wrote before the lock is seen free, as an
        // exchange would, without a locked instruction.
        ~guard() ZQ_RELEASE() { lock_.word_.store(0, std::memory_order_release); }
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;

    private:
        // The back-off, out of line, so that the usual path is one exchange
        // and keeps no registers across a call.
        [[gnu::noinline, gnu::cold]] static void wait(spin_lock& lock) noexcept {
            do ::Sleep(1);
            while (lock.word_.exchange(1, std::memory_order_acquire) == 1);
        }
        spin_lock& lock_;
    };

private:
    // The tests read the word unlocked to see whether the lock is held.
    friend struct spin_lock_peer;
    std::atomic<std::uint32_t> word_{0};
};
static_assert(sizeof(spin_lock) == 4, "one 32-bit word");

}  // namespace win32
