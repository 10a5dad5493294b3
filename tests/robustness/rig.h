#pragma once
// What the robustness programs share: the stand-in bus's and log's test
// entries, an in-process framework context whose elevated operations client
// only records what it is asked to run, and the probes that show leaks
// under Wine (the value of a fresh event handle, the pagefile usage).

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "agent/interface_ids.h"
#include "standins/log/log_test_api.h"
#include "standins/msgbus/msgbus_test_api.h"
#include "userhost/framework_interfaces.h"

namespace rig {

std::wstring exe_folder();
std::wstring module_path(HMODULE module);

template <class F>
F entry(HMODULE module, const char* name) {
    return module ? reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

// The stand-in bus's test entries, from a msgbus.dll that is loaded already.
struct bus_api {
    explicit bus_api(HMODULE module);
    bool complete() const;

    MsgbusTestReset_fn reset = nullptr;
    MsgbusTestPost_fn post = nullptr;
    MsgbusTestPostAsync_fn post_async = nullptr;
    MsgbusTestWaitIdle_fn wait_idle = nullptr;
    MsgbusTestGetOutcome_fn get_outcome = nullptr;
    MsgbusTestSetDeliveryThreads_fn set_delivery_threads = nullptr;
    MsgbusTestSetUnsubscribeWaits_fn set_unsubscribe_waits = nullptr;
    MsgbusTestRunningCallbacks_fn running_callbacks = nullptr;
    MsgbusTestRegisteredCount_fn registered_count = nullptr;
    MsgbusTestGetEvents_fn get_events = nullptr;
};

struct log_api {
    explicit log_api(HMODULE module);
    bool complete() const;

    LogTestRecordCount_fn record_count = nullptr;
    LogTestGetRecord_fn get_record = nullptr;
    LogTestClear_fn clear = nullptr;
    LogTestGetCounters_fn get_counters = nullptr;
    LogTestGetEvents_fn get_events = nullptr;
    LogTestSetEnabled_fn set_enabled = nullptr;
};

// The "ElevatedOperationsClient": Run records (file, parameters, third
// argument) and answers run_result, so that no process is started.
class recording_client final : public IServPlugin {
public:
    struct call {
        std::wstring file;
        std::wstring parameters;
        std::int32_t reserved;
    };

    void* GetInterface(InterfaceId id) noexcept override;
    std::int32_t Init(IPlgHostContext*) noexcept override { return 0; }
    void UnInit() noexcept override {}
    std::int32_t Start() noexcept override { return 0; }
    void Stop() noexcept override {}

    std::vector<call> take_calls();
    std::size_t call_count();

    std::int32_t run_result = 0;
    DWORD run_delay_ms = 0;

private:
    class run_client final : public ISafeElevatedRunClient {
    public:
        explicit run_client(recording_client& outer) : outer_(outer) {}
        std::int32_t Run(const wchar_t* file, const wchar_t* parameters, std::int32_t reserved) noexcept override;

    private:
        recording_client& outer_;
    };

    run_client run_{*this};
    std::mutex lock_;
    std::vector<call> calls_;
};

class component_manager final : public IPlgComponentManager {
public:
    explicit component_manager(recording_client& client) : client_(client) {}
    std::int32_t GetPlugin(const wchar_t* name, InterfaceId id, void** plugin) noexcept override;
    std::int32_t FreePlugin(const wchar_t* name) noexcept override;

    int given = 0;
    int freed = 0;

private:
    recording_client& client_;
};

class host_context final : public IPlgHostContext {
public:
    explicit host_context(IPlgComponentManager* manager) : manager_(manager) {}
    void reserved0() noexcept override {}
    IPlgComponentManager* GetComponentManager() noexcept override { return manager_; }

private:
    IPlgComponentManager* manager_;
};

// The value of a freshly created and closed event handle: handles are
// reused lowest first, so every handle leaked below it raises it.
std::uintptr_t event_handle_probe();

struct memory_figures {
    std::uint64_t pagefile_usage = 0;
    std::uint64_t working_set = 0;
};
memory_figures memory_now();

// Bytes in use in every heap of the process (HeapWalk): exact where the
// pagefile figure moves in whole heap segments.
std::uint64_t heap_bytes_in_use();

std::string narrow(const std::wstring& text);

}  // namespace rig
