/*
 * Supplies the in-process framework objects and the measurements the robustness programs use.
 * component_manager hands out the recording client, whose GetInterface yields the run client; Run
 * then appends to the list that take_calls empties, both under the same lock. The probes return
 * plain readings, so a caller takes one before and one after its work and compares them.
 */
#include "rig.h"

#include <psapi.h>

#include <utility>

#include "support/heap_probe.h"

namespace rig {

std::wstring module_path(HMODULE module) {
    std::wstring path(32768, L'\0');
    // Cuts the buffer to the length returned; a failed call returns 0 and so gives an empty path.
    path.resize(::GetModuleFileNameW(module, &path[0], 32768));
    return path;
}

std::wstring exe_folder() {
    const std::wstring path = module_path(nullptr);
    // Keeps the trailing backslash, so file names can be appended directly. Without any backslash,
    // npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

bool bus_api::complete() const {
    return reset && post && post_async && wait_idle && get_outcome && set_delivery_threads && set_unsubscribe_waits &&
           running_callbacks && registered_count && get_events;
}

bool log_api::complete() const { return record_count && get_record && clear && get_counters && get_events && set_enabled; }

void* recording_client::GetInterface(InterfaceId id) noexcept {
    // The cast must come before the conversion to void*, because the caller will use the pointer
    // as exactly that interface.
    if (id == contract::id::ISafeElevatedRunClient) return static_cast<ISafeElevatedRunClient*>(&run_);
    return (id == contract::id::IServPlugin || id == contract::id::IZqBaseInterface) ? static_cast<IServPlugin*>(this) : nullptr;
}

std::int32_t recording_client::run_client::Run(const wchar_t* file, const wchar_t* parameters,
                                               std::int32_t reserved) noexcept {
    // Run is noexcept, so an exception from copying the strings would end the process if it were
    // not turned into an error code here.
    try {
        std::lock_guard<std::mutex> guard(outer_.lock_);
        outer_.calls_.push_back(call{file ? file : L"<null>", parameters ? parameters : L"<null>", reserved});
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    // Sleeps after the lock is released, so other threads can record or take calls meanwhile.
    if (outer_.run_delay_ms) ::Sleep(outer_.run_delay_ms);
    return outer_.run_result;
}

std::vector<recording_client::call> recording_client::take_calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(calls_, {});
}

std::size_t recording_client::call_count() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_.size();
}

std::int32_t component_manager::GetPlugin(const wchar_t* name, InterfaceId id, void** plugin) noexcept {
    if (!plugin || !name || std::wstring(name) != L"ElevatedOperationsClient" || !(id == contract::id::IServPlugin))
        return ERROR_NOT_FOUND;
    *plugin = static_cast<IServPlugin*>(&client_);
    // Counts successful requests only, whereas freed rises on every FreePlugin call, whatever the
    // name.
    ++given;
    return 0;
}

std::int32_t component_manager::FreePlugin(const wchar_t*) noexcept {
    ++freed;
    return 0;
}

std::uintptr_t event_handle_probe() {
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Only the number outlives the close; it is 0 if no event could be created.
    const auto value = reinterpret_cast<std::uintptr_t>(event);
    if (event) ::CloseHandle(event);
    return value;
}

memory_figures memory_now() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    memory_figures out;
    // If the query fails, both figures stay 0.
    if (::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
        out.pagefile_usage = counters.PagefileUsage;
        out.working_set = counters.WorkingSetSize;
    }
    return out;
}

std::uint64_t heap_bytes_in_use() { return heap_probe::bytes_in_use(); }

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace rig
