#pragma once
// The reusable part of a user-process implementation: runs the suite's
// plug-in framework on a thread of its own between the host's start and stop.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "logging/log_dll.h"
#include "userhost/framework.h"
#include "userhost/host_interfaces.h"
#include "userhost/win32_event.h"

namespace zquserhost {

class UserProcessWithFramework : public IUserProcessImplementation {
public:
    void* GetInterface(InterfaceId id) noexcept override;
    // 0, or ERROR_BAD_ENVIRONMENT, ERROR_INVALID_STATE,
    // ERROR_SERVICE_NO_THREAD, ERROR_OUTOFMEMORY; ERROR_ALREADY_INITIALIZED
    // while the framework thread runs or another start is under way.
    [[nodiscard]] std::int32_t OnStarting() noexcept override;
    // Both return once the framework thread has unloaded the framework.
    // A stop whose SetEvent or join fails ends the process (fail_fast).
    void OnStopping() noexcept override;
    void OnCrash() noexcept override;
    void OnEndSession() noexcept override;

protected:
    // Creates the stop event; raises "CreateEvent failed" when it cannot.
    UserProcessWithFramework();
    // Stops a framework thread the host left running (stop_if_running).
    ~UserProcessWithFramework();

    // The four hooks are slots of the class's fixed table for a derived
    // class; the agent's own implementation overrides none of them.
    // Host thread, after "ServMain" was created, before the thread starts.
    virtual void on_framework_created() {}
    // Framework thread, after a successful initialisation.
    virtual void on_framework_initialized() {}
    // Framework thread, after the stop was seen, before the unload.
    virtual void on_framework_uninitializing() {}
    // Host thread, at the end of every stop, whether a thread ran or not.
    virtual void on_framework_thread_stopped() {}
    // The plug-ins file, relative to this library's folder, with a leading backslash.
    virtual const wchar_t* get_plugins_xml_path() = 0;

    [[nodiscard]] bool initialize_current_directory();
    [[nodiscard]] std::int32_t start_framework_thread() noexcept;
    void stop_framework_thread() noexcept;
    // Signals, joins and unloads as OnStopping does, with an error record,
    // when a thread still runs. A derived class calls it first in its
    // destructor, before it lets go of what the framework's plug-ins use.
    void stop_if_running() noexcept;
    static void framework_thread(UserProcessWithFramework* self) noexcept;
    void initialize_framework();
    void uninitialize_framework();

    std::wstring module_folder;
    std::int32_t framework_mode = 4;
    fwktools::CFramework framework;
    logging::log_reference log{logging::log_reference::take_now};
    std::thread thread;
    // Set while an OnStarting runs, so that an overlapping one is refused.
    std::atomic<bool> starting{false};
    Win32Event stop_event;
};

}  // namespace zquserhost
