#pragma once
// The run-time binding to the suite's log library. The binding exists
// exactly while some part of this library holds a reference: the first
// reference binds log.dll, the last one unbinds it.

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "logging/log_library.h"
#include "win32/owners.h"

namespace logging {

class CLogDLL {
public:
    // Binds log.dll: a module already loaded in the process, else the one in
    // this library's folder, never one along the search path.
    CLogDLL() noexcept;
    // Unbinds: LogDeinit, LogUninitDeskMetrics, LogRemoveModule, FreeLibrary.
    ~CLogDLL();
    CLogDLL(const CLogDLL&) = delete;
    CLogDLL& operator=(const CLogDLL&) = delete;

    // The bound log.dll, freed by the owner after the destructor's calls.
    win32::module_handle module;
    // The seventeen entries the log library's binding looks up, in its
    // order; this library calls LogWrite, LogIsEnabled,
    // LogUninitDeskMetrics and LogRemoveModule, and keeps the rest as found.
    FARPROC LogApplySettings = nullptr;
    FARPROC LogSetSettingsFile = nullptr;
    FARPROC LogEnable = nullptr;
    FARPROC LogSetLevel = nullptr;
    FARPROC LogSetPath = nullptr;
    FARPROC LogSetType = nullptr;
    FARPROC LogSetMode = nullptr;
    FARPROC LogSetMaxSize = nullptr;
    FARPROC LogSetDepth = nullptr;
    LogWrite_fn LogWrite = nullptr;  // never null once constructed
    LogIsEnabled_fn LogIsEnabled = nullptr;
    FARPROC LogMonitorSettings = nullptr;
    LogVoid_fn LogUninitDeskMetrics = nullptr;
    FARPROC LogTrackEvent = nullptr;
    FARPROC LogTrackEventData = nullptr;
    LogRemoveModule_fn LogRemoveModule = nullptr;
    FARPROC LogGetLevel = nullptr;

    // Stands in for a missing LogWrite: writes nothing.
    [[nodiscard]] static std::int32_t fallback_log_write(std::uint16_t, const std::int32_t*, HMODULE, const wchar_t*,
                                                         const wchar_t*, va_list) noexcept;
    static constexpr std::int32_t fallback_result = static_cast<std::int32_t>(0x80004002u);

    // The binding used when no memory is left for a real one: records vanish.
    // Constant-initialised, so handing it out needs neither heap nor guard.
    struct unbound_tag {};
    explicit constexpr CLogDLL(unbound_tag) noexcept : LogWrite(&fallback_log_write) {}

private:
    void bind() noexcept;
};

// Process-wide state of the binding.
extern win32::spin_lock log_dll_lock;
extern std::atomic<std::int32_t> log_dll_references ZQ_GUARDED_BY(log_dll_lock);
extern CLogDLL* log_dll_instance ZQ_GUARDED_BY(log_dll_lock);

// Adds a reference; binds first when there was none. Never null.
CLogDLL* acquire_log_dll() noexcept;
// Gives back a reference; unbinds at the last one. At 0 it changes nothing.
void release_log_dll() noexcept;

// Making and undoing the binding, called with log_dll_lock held.
CLogDLL* make_log_dll_locked() noexcept ZQ_REQUIRES(log_dll_lock);
void undo_log_dll_locked(CLogDLL* binding) noexcept ZQ_REQUIRES(log_dll_lock);

// The bodies of acquire_log_dll and release_log_dll, inline for the record
// writer: every record takes and gives back a reference of its own, and
// the two calls would be most of what it adds to LogWrite itself.
inline CLogDLL* acquire_log_dll_inline() noexcept {
    win32::spin_lock::guard hold{log_dll_lock};
    // Only holders of the lock change the count, so a plain load and store
    // under it suffice; the unlocked logging test still reads it atomically.
    const std::int32_t references = log_dll_references.load(std::memory_order_relaxed);
    if (references == 0) log_dll_instance = make_log_dll_locked();
    log_dll_references.store(references + 1, std::memory_order_relaxed);
    return log_dll_instance;
}
inline void release_log_dll_inline() noexcept {
    win32::spin_lock::guard hold{log_dll_lock};
    const std::int32_t references = log_dll_references.load(std::memory_order_relaxed);
    if (references <= 0) return;
    log_dll_references.store(references - 1, std::memory_order_relaxed);
    if (references == 1 && log_dll_instance) {
        undo_log_dll_locked(log_dll_instance);
        log_dll_instance = nullptr;
    }
}

// The logging test: on while anyone holds a reference. One unlocked read.
inline bool logging_on() noexcept ZQ_NO_THREAD_SAFETY_ANALYSIS {
    return log_dll_references.load(std::memory_order_relaxed) != 0;
}

// A holder of references to the binding.
class log_reference {
public:
    struct take_t {};
    static constexpr take_t take_now{};

    log_reference() noexcept = default;
    explicit log_reference(take_t) noexcept { take(); }
    ~log_reference() { give_back(); }
    log_reference(const log_reference&) = delete;
    log_reference& operator=(const log_reference&) = delete;

    void take() noexcept {
        binding_ = acquire_log_dll();
        ++count_;
    }
    void give_back() noexcept {
        binding_ = nullptr;
        for (; count_ > 0; --count_) release_log_dll();
    }
    // One reference, when there is any.
    void give_back_one() noexcept {
        if (count_ == 0) return;
        if (--count_ == 0) binding_ = nullptr;
        release_log_dll();
    }
    CLogDLL* binding() const noexcept { return binding_; }
    [[nodiscard]] std::int32_t count() const noexcept { return count_; }

private:
    CLogDLL* binding_ = nullptr;
    std::int32_t count_ = 0;
};

}  // namespace logging
