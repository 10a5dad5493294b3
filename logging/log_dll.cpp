#include "logging/log_dll.h"

#include <memory>
#include <new>

#include "logging/this_module.h"

namespace logging {

win32::spin_lock log_dll_lock;
std::atomic<std::int32_t> log_dll_references{0};
CLogDLL* log_dll_instance = nullptr;

namespace {

// Used when the memory for a binding cannot be had; never deleted.
CLogDLL unbound_binding{CLogDLL::unbound_tag{}};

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
        module.reset(loaded);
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
                    module.reset(::LoadLibraryExW(path.get(), nullptr,
                                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
                }
            }
        }
    }
    if (!module) {
        LogWrite = &fallback_log_write;
        return;
    }
    if (auto init = win32::get_proc<LogVoid_fn>(module.get(), "LogInit")) init();

    LogApplySettings = win32::get_proc<FARPROC>(module.get(), "LogApplySettings");
    LogSetSettingsFile = win32::get_proc<FARPROC>(module.get(), "LogSetSettingsFile");
    LogEnable = win32::get_proc<FARPROC>(module.get(), "LogEnable");
    LogSetLevel = win32::get_proc<FARPROC>(module.get(), "LogSetLevel");
    LogSetPath = win32::get_proc<FARPROC>(module.get(), "LogSetPath");
    LogSetType = win32::get_proc<FARPROC>(module.get(), "LogSetType");
    LogSetMode = win32::get_proc<FARPROC>(module.get(), "LogSetMode");
    LogSetMaxSize = win32::get_proc<FARPROC>(module.get(), "LogSetMaxSize");
    LogSetDepth = win32::get_proc<FARPROC>(module.get(), "LogSetDepth");
    LogWrite = win32::get_proc<LogWrite_fn>(module.get(), "LogWrite");
    LogIsEnabled = win32::get_proc<LogIsEnabled_fn>(module.get(), "LogIsEnabled");
    LogMonitorSettings = win32::get_proc<FARPROC>(module.get(), "LogMonitorSettings");
    LogGetLevel = win32::get_proc<FARPROC>(module.get(), "LogGetLevel");
    LogUninitDeskMetrics = win32::get_proc<LogVoid_fn>(module.get(), "LogUninitDeskMetrics");
    LogTrackEvent = win32::get_proc<FARPROC>(module.get(), "LogTrackEvent");
    LogTrackEventData = win32::get_proc<FARPROC>(module.get(), "LogTrackEventData");
    LogRemoveModule = win32::get_proc<LogRemoveModule_fn>(module.get(), "LogRemoveModule");
    if (!LogWrite) LogWrite = &fallback_log_write;
}

CLogDLL::~CLogDLL() {
    if (!module) return;
    if (auto deinit = win32::get_proc<LogVoid_fn>(module.get(), "LogDeinit")) deinit();
    if (LogUninitDeskMetrics) LogUninitDeskMetrics();
    if (LogRemoveModule) LogRemoveModule("logging::CLogDLL::~CLogDLL");
    // module frees log.dll as the object ends.
}

CLogDLL* make_log_dll_locked() noexcept {
    CLogDLL* binding = new (std::nothrow) CLogDLL();
    return binding ? binding : &unbound_binding;
}

void undo_log_dll_locked(CLogDLL* binding) noexcept {
    if (binding != &unbound_binding) delete binding;
}

CLogDLL* acquire_log_dll() noexcept { return acquire_log_dll_inline(); }

void release_log_dll() noexcept { release_log_dll_inline(); }

}  // namespace logging
