#include "logging/log_dll.h"

#include <memory>
#include <new>

#include "logging/this_module.h"

namespace logging {

std::atomic<std::uint32_t> log_dll_lock{0};
std::atomic<std::int32_t> log_dll_references{0};
CLogDLL* log_dll_instance = nullptr;

namespace {

// Used when the memory for a binding cannot be had; never deleted.
CLogDLL unbound_binding{CLogDLL::unbound_tag{}};

template <class Fn>
Fn entry(HMODULE module, const char* name) noexcept {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

class spin_guard {
public:
    spin_guard() noexcept {
        while (log_dll_lock.exchange(1, std::memory_order_acquire) == 1) ::Sleep(1);
    }
    ~spin_guard() { log_dll_lock.exchange(0, std::memory_order_release); }
    spin_guard(const spin_guard&) = delete;
    spin_guard& operator=(const spin_guard&) = delete;
};

}  // namespace

std::int32_t CLogDLL::fallback_log_write(std::uint16_t, const std::int32_t*, HMODULE, const wchar_t*, const wchar_t*,
                                         va_list) noexcept {
    return fallback_result;
}

CLogDLL::CLogDLL() noexcept { bind(); }

void CLogDLL::bind() noexcept {
    HMODULE loaded = nullptr;
    // No flags: the module gains a reference, which the unbinding gives back.
    if (::GetModuleHandleExW(0, L"log.dll", &loaded) && loaded) {
        module = loaded;
    } else {
        constexpr DWORD path_size = 0x7fff;
        std::unique_ptr<wchar_t[]> path(new (std::nothrow) wchar_t[path_size + 1]);
        if (path) {
            const DWORD length = ::GetModuleFileNameW(this_module(), path.get(), path_size);
            if (length != 0 && length < path_size) {
                path[length] = L'\0';
                wchar_t* last = nullptr;
                for (wchar_t* p = path.get(); *p; ++p)
                    if (*p == L'\\') last = p;
                static const wchar_t file[] = L"\\log.dll";
                if (last && static_cast<DWORD>(last - path.get()) + sizeof(file) / sizeof(wchar_t) <= path_size) {
                    for (std::size_t i = 0; i < sizeof(file) / sizeof(wchar_t); ++i) last[i] = file[i];
                    module = ::LoadLibraryExW(path.get(), nullptr,
                                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
                }
            }
        }
    }
    if (!module) {
        LogWrite = &fallback_log_write;
        return;
    }
    if (auto init = entry<LogVoid_fn>(module, "LogInit")) init();

    LogApplySettings = ::GetProcAddress(module, "LogApplySettings");
    LogSetSettingsFile = ::GetProcAddress(module, "LogSetSettingsFile");
    LogEnable = ::GetProcAddress(module, "LogEnable");
    LogSetLevel = ::GetProcAddress(module, "LogSetLevel");
    LogSetPath = ::GetProcAddress(module, "LogSetPath");
    LogSetType = ::GetProcAddress(module, "LogSetType");
    LogSetMode = ::GetProcAddress(module, "LogSetMode");
    LogSetMaxSize = ::GetProcAddress(module, "LogSetMaxSize");
    LogSetDepth = ::GetProcAddress(module, "LogSetDepth");
    LogWrite = entry<LogWrite_fn>(module, "LogWrite");
    LogIsEnabled = entry<LogIsEnabled_fn>(module, "LogIsEnabled");
    LogMonitorSettings = ::GetProcAddress(module, "LogMonitorSettings");
    LogGetLevel = ::GetProcAddress(module, "LogGetLevel");
    LogUninitDeskMetrics = entry<LogVoid_fn>(module, "LogUninitDeskMetrics");
    LogTrackEvent = ::GetProcAddress(module, "LogTrackEvent");
    LogTrackEventData = ::GetProcAddress(module, "LogTrackEventData");
    LogRemoveModule = entry<LogRemoveModule_fn>(module, "LogRemoveModule");
    if (!LogWrite) LogWrite = &fallback_log_write;
}

CLogDLL::~CLogDLL() {
    if (!module) return;
    if (auto deinit = entry<LogVoid_fn>(module, "LogDeinit")) deinit();
    if (LogUninitDeskMetrics) LogUninitDeskMetrics();
    if (LogRemoveModule) LogRemoveModule("logging::CLogDLL::~CLogDLL");
    ::FreeLibrary(module);
}

CLogDLL* acquire_log_dll() noexcept {
    spin_guard guard;
    if (log_dll_references.load(std::memory_order_relaxed) == 0) {
        CLogDLL* binding = new (std::nothrow) CLogDLL();
        log_dll_instance = binding ? binding : &unbound_binding;
    }
    log_dll_references.fetch_add(1, std::memory_order_relaxed);
    return log_dll_instance;
}

void release_log_dll() noexcept {
    spin_guard guard;
    const std::int32_t references = log_dll_references.load(std::memory_order_relaxed);
    if (references <= 0) return;
    log_dll_references.store(references - 1, std::memory_order_relaxed);
    if (references == 1 && log_dll_instance) {
        if (log_dll_instance != &unbound_binding) delete log_dll_instance;
        log_dll_instance = nullptr;
    }
}

}  // namespace logging
