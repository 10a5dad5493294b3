// Shutdown under load: the stand-in bus delivers from 8 threads at once
// while another thread stops the host (OnStopping) and destroys the
// user-process object through the real exports. The plug-in is the one the
// stand-in framework made through ZqCreateObject.
//
// Every delivered request must be answered in full (or, for another user,
// not at all), every request handled before the stop began is answered,
// nothing deadlocks (each step is bounded), no callback is left running,
// and the log binding is undone as often as it was made.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/user_name.h"
#include "host_rig.h"
#include "rig.h"

namespace {

struct Scenario {
    const char* name;
    bool unsubscribe_waits;
    const wchar_t* run_delay_ms;  // the framework's Run, so that launches are in flight at the stop
    int handled_before_stop;      // requests of the second wave handled when the stop begins
};

class ShutdownUnderLoad : public ::testing::TestWithParam<Scenario> {
protected:
    static void SetUpTestSuite() {
        ::SetEnvironmentVariableW(L"ZQ_LOG_FILE", L"NUL");
        ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_NO_START", L"1");
        // A request that comes after UnInit falls back to the shell, which
        // really starts the wizard: its record stays here.
        ::SetEnvironmentVariableW(L"ZQ_WIZARD_RECORD", (rig::exe_folder() + L"concurrency_wizard.txt").c_str());
        // Loading secur32.dll for each request costs ~13 ms under Wine and
        // serialises the delivering threads on the loader; a host holds it.
        secur32 = ::LoadLibraryW(L"secur32.dll");
    }
    static void TearDownTestSuite() {
        if (secur32) ::FreeLibrary(secur32);
        ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_DELAY_MS", nullptr);
    }
    static HMODULE secur32;
};
HMODULE ShutdownUnderLoad::secur32 = nullptr;

constexpr DWORD step_timeout_ms = 60000;

// Runs f on a thread of its own; false when it did not end in time. A step
// that hangs is a deadlock: the process ends then, so that ctest reports it
// instead of waiting for ever.
template <class F>
bool bounded(const char* what, F f, DWORD timeout_ms = step_timeout_ms) {
    auto task = std::make_shared<std::packaged_task<void()>>(f);
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready) return true;
    std::fprintf(stderr, "DEADLOCK: %s did not end within %lu ms\n", what, static_cast<unsigned long>(timeout_ms));
    std::fflush(stderr);
    ::ExitProcess(3);
}

host::request_kind kind_of(int i) {
    const int k = i % 10;
    return k < 6 ? host::request_kind::own_user : k < 8 ? host::request_kind::no_data : host::request_kind::other_user;
}

TEST_P(ShutdownUnderLoad, EveryDeliveredRequestIsAnsweredAndNothingOutlivesTheObject) {
    const Scenario& s = GetParam();
    ::SetEnvironmentVariableW(L"ZQ_FWK_RUN_DELAY_MS", s.run_delay_ms);

    HMODULE bus_module = ::LoadLibraryW((rig::exe_folder() + L"msgbus.dll").c_str());
    ASSERT_NE(bus_module, nullptr);
    const rig::bus_api bus(bus_module);
    ASSERT_TRUE(bus.complete());
    bus.reset();
    bus.set_delivery_threads(8);
    bus.set_unsubscribe_waits(s.unsubscribe_waits);
    const host::log_events log_before = host::log_events_now();

    std::wstring own;
    ASSERT_TRUE(UserNameUtils::GetUserNameForTL(own));
    const std::vector<unsigned char> own_request = host::request_for(own);
    const std::vector<unsigned char> other_request = host::request_for(own + L"-other");

    constexpr int first_wave = 1000;
    constexpr int second_wave = 3000;
    std::vector<std::int64_t> tickets;
    std::vector<host::request_kind> kinds;
    std::atomic<int> posted_before_stop{-1};
    {
        host::agent_library agent(ZQ_AGENT_DIR);
        ASSERT_TRUE(agent.loaded());
        void* object = agent.create();
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(host::agent_library::on_starting(object), 0);
        ASSERT_TRUE(host::wait_for_subscriber(bus.post, own_request, 20000)) << "the plug-in never subscribed";

        // First wave: everything is answered.
        for (int i = 0; i < first_wave; ++i) {
            kinds.push_back(kind_of(i));
            const MsgbusTestAction a = host::make_action(kinds.back(), own_request, other_request);
            tickets.push_back(bus.post_async(&a));
            ASSERT_GT(tickets.back(), 0);
        }
        ASSERT_TRUE(bus.wait_idle(step_timeout_ms));
        for (int i = 0; i < first_wave; ++i) {
            MsgbusTestOutcome o{};
            ASSERT_TRUE(bus.get_outcome(tickets[static_cast<std::size_t>(i)], &o));
            ASSERT_EQ(o.delivered, 1) << "request " << i;
            EXPECT_EQ(host::check_outcome(kinds[static_cast<std::size_t>(i)], o), "") << "request " << i;
        }

        // Second wave, with the stop and the destruction on a thread of their own.
        std::atomic<int> posted{0};
        std::atomic<bool> stopped{false};
        std::vector<std::int64_t> done_before_stop;
        tickets.resize(first_wave + second_wave);
        kinds.resize(first_wave + second_wave);
        std::thread stopper([&] {
            while (posted.load() < s.handled_before_stop + 64) std::this_thread::yield();
            if (s.handled_before_stop > 0) {
                const std::int64_t mark = tickets[static_cast<std::size_t>(first_wave + s.handled_before_stop - 1)];
                const ULONGLONG until = ::GetTickCount64() + 30000;
                MsgbusTestOutcome o{};
                while (!bus.get_outcome(mark, &o) && ::GetTickCount64() < until) ::Sleep(1);
            }
            // What has been handled when the stop begins must have its answer.
            for (int i = first_wave; i < first_wave + posted.load(); ++i) {
                MsgbusTestOutcome o{};
                if (bus.get_outcome(tickets[static_cast<std::size_t>(i)], &o)) done_before_stop.push_back(i);
            }
            posted_before_stop = posted.load();
            host::agent_library::on_stopping(object);
            agent.destroy(object);
            stopped = true;
        });
        for (int i = first_wave; i < first_wave + second_wave; ++i) {
            kinds[static_cast<std::size_t>(i)] = kind_of(i);
            const MsgbusTestAction a = host::make_action(kinds[static_cast<std::size_t>(i)], own_request, other_request);
            tickets[static_cast<std::size_t>(i)] = bus.post_async(&a);
            ++posted;
        }
        bounded("OnStopping and DestroyUserProcessImplementation", [&] { stopper.join(); });
        ASSERT_TRUE(stopped.load());
        EXPECT_TRUE(bus.wait_idle(step_timeout_ms));
        EXPECT_EQ(bus.running_callbacks(), 0);
        EXPECT_EQ(bus.registered_count(), 0);

        int delivered = 0, answered = 0;
        for (int i = first_wave; i < first_wave + second_wave; ++i) {
            MsgbusTestOutcome o{};
            if (tickets[static_cast<std::size_t>(i)] <= 0) continue;
            ASSERT_TRUE(bus.get_outcome(tickets[static_cast<std::size_t>(i)], &o)) << "request " << i << " never ended";
            EXPECT_EQ(host::check_outcome(kinds[static_cast<std::size_t>(i)], o), "") << "request " << i;
            delivered += o.delivered;
            answered += o.replied ? 1 : 0;
        }
        for (std::int64_t i : done_before_stop) {
            MsgbusTestOutcome o{};
            ASSERT_TRUE(bus.get_outcome(tickets[static_cast<std::size_t>(i)], &o));
            EXPECT_EQ(o.delivered, 1) << "request " << i << " was handled before the stop";
        }
        std::printf("%s: %d of the second wave posted before the stop, %zu of them handled then; %d delivered, "
                    "%d answered in all\n",
                    s.name, posted_before_stop.load(), done_before_stop.size(), delivered, answered);
        EXPECT_GE(delivered, s.handled_before_stop);
        // The framework is gone with the object.
        EXPECT_EQ(::GetModuleHandleW((std::wstring(ZQ_AGENT_DIR) + L"framework.dll").c_str()), nullptr);
    }
    ::FreeLibrary(bus_module);

    const host::log_events log_after = host::log_events_now();
    EXPECT_GT(log_after.init, log_before.init);
    EXPECT_EQ(log_after.init - log_before.init, log_after.deinit - log_before.deinit) << "the log binding is undone";
    EXPECT_EQ(log_after.attach - log_before.attach, log_after.detach - log_before.detach) << "log.dll is let go";
    EXPECT_EQ(::GetModuleHandleW((std::wstring(ZQ_AGENT_DIR) + L"log.dll").c_str()), nullptr);
    EXPECT_EQ(::GetModuleHandleW((rig::exe_folder() + L"msgbus.dll").c_str()), nullptr);
    EXPECT_EQ(::GetModuleHandleW((std::wstring(ZQ_AGENT_DIR) + L"tandrelagent.dll").c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, ShutdownUnderLoad,
    ::testing::Values(Scenario{"unsubscribe waits, stop at once", true, L"0", 0},
                      Scenario{"unsubscribe waits, slow launches", true, L"3", 400},
                      Scenario{"unsubscribe does not wait, stop at once", false, L"0", 0},
                      Scenario{"unsubscribe does not wait, slow launches", false, L"3", 400},
                      Scenario{"unsubscribe does not wait, stop late", false, L"0", 2000}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return "Scenario" + std::to_string(p.index); });

}  // namespace
