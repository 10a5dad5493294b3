#include "userhost/user_process_with_framework.h"

#include <windows.h>

#if defined(__MINGW32__)
#include <pthread.h>
#endif

#include <atomic>
#include <new>
#include <system_error>

#include "agent/interface_ids.h"
#include "bus/component_entries.h"
#include "bus/module_folder.h"
#include "logging/fail_fast.h"
#include "logging/log_record.h"
#include "logging/logger_stream.h"
#include "logging/this_module.h"
#include "logging/trace_scope.h"
#include "win32/module_files.h"

namespace zquserhost {

#define ZQ_UPF L"zquserhost::UserProcessWithFramework::"

namespace {
// One level-4 record composed of the parts, for the named operation.
template <class... Parts>
void error_record(const wchar_t* function, const Parts&... parts) {
    logging::logger_stream record{logging::level_error, function};
    (record << ... << parts);
}

// winpthreads' join does not look at the result of its wait: a failed wait
// returns as if the thread had ended while it still unloads the framework,
// and the caller then frees what the thread uses. So the end is waited for
// here first, and a failed wait raises what a failed join raises.
void wait_for_end(std::thread& thread) {
#if defined(__MINGW32__)
    if (thread.get_id() == std::this_thread::get_id()) return;  // join refuses that itself
    HANDLE handle = pthread_gethandle(thread.native_handle());
    if (handle && ::WaitForSingleObject(handle, INFINITE) == WAIT_FAILED)
        throw std::system_error(std::make_error_code(std::errc::no_such_process));
#else
    (void)thread;
#endif
}
}  // namespace

UserProcessWithFramework::UserProcessWithFramework() { stop_event.create(true, false, nullptr); }

UserProcessWithFramework::~UserProcessWithFramework() { stop_if_running(); }

void UserProcessWithFramework::stop_if_running() noexcept {
    // A host that destroys a running object must not end the host process:
    // the thread is stopped here, before the event it waits on is closed.
    if (!thread.joinable()) return;
    error_record(ZQ_UPF L"stop_if_running", L"Destroyed while the framework thread runs; stopping it first.");
    stop_framework_thread();
}

void* UserProcessWithFramework::GetInterface(InterfaceId id) noexcept {
    if (id == ids::IZqBaseInterface || id == ids::IUserProcessImplementation)
        return static_cast<IUserProcessImplementation*>(this);
    return nullptr;
}

std::int32_t UserProcessWithFramework::OnStarting() noexcept {
    logging::trace_scope scope(ZQ_UPF L"OnStarting");
    // A second start while the thread runs would replace a running
    // std::thread, which ends the process; it is refused and changes nothing.
    // So is one that overlaps a start still under way, which would find no
    // thread yet and start a second one.
    if (starting.exchange(true)) {
        error_record(ZQ_UPF L"OnStarting", L"The framework thread runs already.");
        return ERROR_ALREADY_INITIALIZED;
    }
    struct end_of_start {
        std::atomic<bool>& flag;
        ~end_of_start() { flag = false; }
    } end{starting};
    if (thread.joinable()) {
        error_record(ZQ_UPF L"OnStarting", L"The framework thread runs already.");
        return ERROR_ALREADY_INITIALIZED;
    }
    // A retry after a refused start: what that start took is given back
    // first, so that the library handle is not overwritten and leaked.
    framework.Unload();
    if (!initialize_current_directory()) return ERROR_BAD_ENVIRONMENT;

    // The folder ends with a backslash and the name begins with one: the
    // system is handed the path with both, as it always was.
    const std::wstring library_path = module_folder + L"\\framework.dll";
    framework.set_library(win32::load_library(library_path.c_str()));

    bool created = false;
    if (HMODULE library = framework.library()) {
        auto create = win32::get_proc<ZqCreateObject_fn>(library, "ZqCreateObject");
        // Without its destroy entry "ServMain" could never be given back.
        if (create && framework.destroy_entry()) {
            void* main_object = nullptr;
            // An answer of 0 without an object is no "ServMain" either.
            if (create(fwktools::CFramework::main_object_name, ids::FrameworkMainObject, &main_object) == 0 &&
                main_object) {
                framework.set_main_object(static_cast<fwk::IMainObject*>(main_object));
                created = true;
            }
        }
    }
    if (!created) {
        error_record(ZQ_UPF L"OnStarting", L"Could not initialize servmain.");
        return ERROR_INVALID_STATE;
    }

    on_framework_created();
    return start_framework_thread();
}

void UserProcessWithFramework::OnStopping() noexcept {
    logging::trace_scope scope(ZQ_UPF L"OnStopping");
    stop_framework_thread();
}

void UserProcessWithFramework::OnCrash() noexcept { logging::trace_scope scope(ZQ_UPF L"OnCrash"); }

void UserProcessWithFramework::OnEndSession() noexcept {
    logging::trace_scope scope(ZQ_UPF L"OnEndSession");
    stop_framework_thread();
}

bool UserProcessWithFramework::initialize_current_directory() {
    HMODULE module = logging::this_module();
    std::error_code error;
    std::wstring folder = dll::get_foldername(module, error);
    if (!dll::succeeded(error)) {
        error_record(ZQ_UPF L"initialize_current_directory", L"dll::get_foldername failed; err=", error.value());
        return false;
    }
    module_folder = std::move(folder);
    return true;
}

std::int32_t UserProcessWithFramework::start_framework_thread() noexcept {
    logging::trace_scope scope(ZQ_UPF L"start_framework_thread");
    try {
        thread = std::thread(&UserProcessWithFramework::framework_thread, this);
    } catch (const std::system_error& error) {
        error_record(ZQ_UPF L"start_framework_thread", L"Could not start the Framework thread. Error ", error.what());
        return ERROR_SERVICE_NO_THREAD;
    } catch (const std::bad_alloc&) {
        error_record(ZQ_UPF L"start_framework_thread", L"Could not allocate memory for the Framework thread.");
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

void UserProcessWithFramework::stop_framework_thread() noexcept {
    logging::trace_scope scope(ZQ_UPF L"stop_framework_thread");
    try {
        stop_event.set();
        if (thread.joinable()) {
            wait_for_end(thread);
            thread.join();
        }
    } catch (...) {
        // Without the stop signal, or with a thread that cannot be joined,
        // the framework thread never ends and the host hangs in its stop.
        logging::fail_fast(ZQ_UPF L"stop_framework_thread", L"The framework thread cannot be stopped");
    }
    on_framework_thread_stopped();
}

void UserProcessWithFramework::framework_thread(UserProcessWithFramework* self) noexcept {
    logging::trace_scope scope(ZQ_UPF L"framework_thread");
    self->initialize_framework();
    try {
        self->stop_event.wait();
    } catch (...) {
        // Unloading now would pull the framework from under its running
        // plug-ins; waiting on would never end.
        logging::fail_fast(ZQ_UPF L"framework_thread", L"The stop event cannot be waited for");
    }
    self->uninitialize_framework();
}

void UserProcessWithFramework::initialize_framework() {
    logging::trace_scope scope(ZQ_UPF L"initialize_framework");
    // Two backslashes at the join, as with the library path.
    const std::wstring xml_path = module_folder + get_plugins_xml_path();
    if (framework.Initialize(xml_path.c_str(), framework_mode)) {
        on_framework_initialized();
        return;
    }
    error_record(ZQ_UPF L"initialize_framework",
                 L"Could not load Framework even after resolving symbolic links. Framework XML path: ", xml_path);
}

void UserProcessWithFramework::uninitialize_framework() {
    logging::trace_scope scope(ZQ_UPF L"uninitialize_framework");
    on_framework_uninitializing();
    framework.Unload();
}

#undef ZQ_UPF

}  // namespace zquserhost
