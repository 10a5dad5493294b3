#include "logging/log_dll.h"

#include <new>
#include <string>

#include "logging/this_module.h"
#include "win32/module_files.h"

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
        // Only from this library's own folder, never along the search path.
        DWORD error = 0;
        try {
            const std::wstring folder = win32::module_folder(this_module(), error);
            if (!folder.empty()) module = win32::load_library((folder + L"log.dll").c_str());
        } catch (const std::bad_alloc&) {
            // Without the memory for its path the library stays unbound, as without the file.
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
    // These calls run code inside log.dll, so they must come before the member handle frees it.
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
