// Lifecycle soak: cycles of create, start, request, stop and destroy in one
// host process that keeps tandrelagent.dll loaded, as a host does. After
// every cycle no stand-in library may be loaded (the agent loads and frees
// them), and across the run the event-handle probe, the pagefile usage and
// the heap in use stay flat.
//
// Options (beside GoogleTest's): --cycles=N (default 500);
// --reload-agent also loads and frees tandrelagent.dll in every cycle.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/user_name.h"
#include "host_rig.h"
#include "rig.h"

namespace {

int cycles = 500;
bool reload_agent = false;

// What must be gone after a cycle, by full path.
std::vector<std::wstring> stand_in_libraries() {
    const std::wstring agent = ZQ_AGENT_DIR;
    const std::wstring exe = rig::exe_folder();
    std::vector<std::wstring> out{agent + L"framework.dll", agent + L"log.dll", exe + L"msgbus.dll",
                                  exe + L"hostconfig.dll"};
    if (reload_agent) out.push_back(agent + L"tandrelagent.dll");
    return out;
}

std::string loaded_now() {
    std::string out;
    for (const auto& path : stand_in_libraries())
        if (::GetModuleHandleW(path.c_str())) out += rig::narrow(path) + " ";
    if (::GetModuleHandleW(L"secur32.dll")) out += "secur32.dll ";
    return out;
}

// One cycle; empty when it went as it must.
std::string cycle(const host::agent_library& agent, const std::vector<unsigned char>& own_request,
                  const std::vector<unsigned char>& other_request) {
    void* object = agent.create();
    if (!object) return "no object";
    std::string failure;
    const std::int32_t started = host::agent_library::on_starting(object);
    if (started != 0) failure = "OnStarting " + std::to_string(started);

    if (failure.empty()) {
        // The bus is the agent's: held here only while requests are posted.
        HMODULE bus_module = ::GetModuleHandleW((rig::exe_folder() + L"msgbus.dll").c_str());
        if (!bus_module) {
            failure = "msgbus.dll not loaded by the agent";
        } else {
            bus_module = ::LoadLibraryW((rig::exe_folder() + L"msgbus.dll").c_str());
            const rig::bus_api bus(bus_module);
            if (!host::wait_for_subscriber(bus.post, own_request, 20000)) failure = "the plug-in never subscribed";
            for (host::request_kind kind :
                 {host::request_kind::own_user, host::request_kind::no_data, host::request_kind::other_user}) {
                if (!failure.empty()) break;
                const MsgbusTestAction a = host::make_action(kind, own_request, other_request);
                MsgbusTestOutcome o{};
                const std::int32_t posted = bus.post(&a, &o, 20000);
                if (posted != 0 || o.delivered != 1)
                    failure = "request not handled (" + std::to_string(posted) + ")";
                else
                    failure = host::check_outcome(kind, o);
            }
            ::FreeLibrary(bus_module);
        }
    }
    host::agent_library::on_stopping(object);
    agent.destroy(object);
    return failure;
}

TEST(LifecycleSoak, CyclesLeaveNothingLoadedAndNothingBehind) {
    ::SetEnvironmentVariableW(L"ZQ_LOG_FILE", L"NUL");
    ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_NO_START", L"1");
    std::wstring own;
    ASSERT_TRUE(UserNameUtils::GetUserNameForTL(own));
    const std::vector<unsigned char> own_request = host::request_for(own);
    const std::vector<unsigned char> other_request = host::request_for(own + L"-other");
    ASSERT_EQ(loaded_now(), "") << "before the first cycle";
    std::unique_ptr<host::agent_library> held;
    if (!reload_agent) {
        held = std::make_unique<host::agent_library>(ZQ_AGENT_DIR);
        ASSERT_TRUE(held->loaded());
    }

    // Wine's own secur32.dll keeps a few bytes of heap at every load; the
    // agent loads it for each user-name lookup, two per cycle here.
    for (int i = 0; i < 5; ++i) ::FreeLibrary(::LoadLibraryW(L"secur32.dll"));
    const std::uint64_t secur32_before = rig::heap_bytes_in_use();
    for (int i = 0; i < 50; ++i) ::FreeLibrary(::LoadLibraryW(L"secur32.dll"));
    const std::uint64_t secur32_cost = (rig::heap_bytes_in_use() - secur32_before) / 50;

    constexpr int warmup = 10;
    const host::log_events log_before = host::log_events_now();
    std::uintptr_t handle_start = 0, handle_highest = 0;
    rig::memory_figures memory_start{};
    std::uint64_t pagefile_highest = 0;
    std::uint64_t heap_start = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i) {
        std::unique_ptr<host::agent_library> reloaded;
        if (reload_agent) {
            reloaded = std::make_unique<host::agent_library>(ZQ_AGENT_DIR);
            ASSERT_TRUE(reloaded->loaded());
        }
        const std::string failure = cycle(reload_agent ? *reloaded : *held, own_request, other_request);
        reloaded.reset();
        ASSERT_EQ(failure, "") << "cycle " << i;
        ASSERT_EQ(loaded_now(), "") << "still loaded after cycle " << i;
        const std::uintptr_t handle = rig::event_handle_probe();
        const rig::memory_figures memory = rig::memory_now();
        if (i == warmup - 1 || (i < warmup && i == cycles - 1)) {
            handle_start = handle;
            memory_start = memory;
            heap_start = rig::heap_bytes_in_use();
        }
        handle_highest = std::max(handle_highest, handle);
        if (i >= warmup) pagefile_highest = std::max(pagefile_highest, memory.pagefile_usage);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::uintptr_t handle_end = rig::event_handle_probe();
    const rig::memory_figures memory_end = rig::memory_now();
    const std::uint64_t heap_end = rig::heap_bytes_in_use();
    const host::log_events log_after = host::log_events_now();
    std::printf("soak: %d cycles in %.1f s (%.0f ms each); event handle 0x%llx after cycle %d -> 0x%llx (highest 0x%llx); "
                "pagefile %.2f -> %.2f MB (highest %.2f); working set %.2f -> %.2f MB; heap in use %llu -> %llu bytes; "
                "log.dll loaded %ld times, bound %ld, unbound %ld; Wine's secur32.dll keeps %llu bytes per load\n",
                cycles, seconds, seconds * 1000.0 / cycles, static_cast<unsigned long long>(handle_start), warmup,
                static_cast<unsigned long long>(handle_end), static_cast<unsigned long long>(handle_highest),
                memory_start.pagefile_usage / 1048576.0, memory_end.pagefile_usage / 1048576.0,
                pagefile_highest / 1048576.0, memory_start.working_set / 1048576.0, memory_end.working_set / 1048576.0,
                static_cast<unsigned long long>(heap_start), static_cast<unsigned long long>(heap_end),
                log_after.attach - log_before.attach, log_after.init - log_before.init,
                log_after.deinit - log_before.deinit, static_cast<unsigned long long>(secur32_cost));

    // Tolerance: one handle slot (4) for what Wine itself keeps; 1 MB of
    // pagefile; 16 KB of heap in use after the warm-up cycles, beside what
    // Wine's secur32.dll keeps. One leaked handle per cycle, or 100 bytes of
    // heap, exceeds them over 500 cycles.
    EXPECT_LE(handle_end, handle_start + 4);
    EXPECT_LE(memory_end.pagefile_usage, memory_start.pagefile_usage + 1u * 1024 * 1024);
    const std::uint64_t lookups = 2u * static_cast<std::uint64_t>(cycles - warmup);
    EXPECT_LE(heap_end, heap_start + 16u * 1024 + lookups * secur32_cost);
    EXPECT_EQ(log_after.init - log_before.init, log_after.deinit - log_before.deinit);
    EXPECT_EQ(log_after.attach - log_before.attach, log_after.detach - log_before.detach);
    EXPECT_EQ(log_after.attach - log_before.attach, cycles);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--cycles=", 9) == 0) cycles = std::max(1, std::atoi(argv[i] + 9));
        else if (std::strcmp(argv[i], "--reload-agent") == 0) reload_agent = true;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
