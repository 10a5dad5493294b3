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

#include "support/contract.h"
#include "standins/log/log_test_api.h"
#include "standins/msgbus/msgbus_test_api.h"
#include "support/standin_entries.h"
#include "userhost/framework_interfaces.h"

namespace rig {

std::wstring exe_folder();
std::wstring module_path(HMODULE module);

template <class F>
F entry(HMODULE module, const char* name) {
    return standin::log_entries::entry<F>(module, name);
}

// The stand-in bus's test entries, from a msgbus.dll that is loaded already;
// complete when every entry the rig drives is there.
struct bus_api : standin::bus_entries {
    using bus_entries::bus_entries;
    bool complete() const;
};

struct log_api : standin::log_entries {
    using log_entries::log_entries;
    bool complete() const;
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
