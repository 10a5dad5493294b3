#pragma once
// A plug-in wired to the in-test fakes as the framework and the bus wire it:
// Init with a context whose component manager gives the elevated client,
// Start against the fake bus that the folder's msgbus.dll hands out.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "agent/plugin.h"
#include "fakes.h"
#include "log_probe.h"
#include "win32/owners.h"

namespace fixture {

inline std::wstring exe_folder() {
    std::wstring path(32768, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, &path[0], 32768));
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Loads the folder's msgbus.dll and makes it hand out a bus; unloads at the end.
class BusLibrary {
public:
    explicit BusLibrary(msgbus::imsgbus* messaging) : module_(::LoadLibraryW((exe_folder() + L"msgbus.dll").c_str())) {
        install_ = module_ ? win32::get_proc<void (*)(void*)>(module_.get(), "FakeMsgbusInstall") : nullptr;
        if (install_) install_(messaging);
    }
    ~BusLibrary() {
        if (install_) install_(nullptr);
    }
    BusLibrary(const BusLibrary&) = delete;
    BusLibrary& operator=(const BusLibrary&) = delete;
    bool loaded() const { return install_ != nullptr; }

private:
    win32::module_handle module_;
    void (*install_)(void*) = nullptr;
};

class WiredPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(log.ready()) << "log.dll beside the test program";
        ASSERT_TRUE(bus_library.loaded()) << "msgbus.dll beside the test program";
        manager.plugin_to_give = static_cast<IServPlugin*>(&client);
        manager.client = &client;
        context.manager = &manager;
        plugin = new TandrelAgentPlugin;
        ASSERT_EQ(plugin->Init(&context), 0);
        ASSERT_EQ(plugin->Start(), 0);
        subscriber = channel().last();
        ASSERT_NE(subscriber, nullptr);
        log.clear();
    }
    void TearDown() override {
        if (plugin) {
            plugin->UnInit();
            plugin->Destroy();
        }
    }

    fake::Channel& channel() { return messaging.bus.bus_core.channel; }
    fake::Core& core() { return messaging.bus.bus_core; }

    // Delivers one message as the bus does: on a thread of its own.
    void deliver(fake::Message& message) {
        auto* s = subscriber;
        ASSERT_TRUE(fake::on_other_thread([s, &message] { s->callback(&message, s->context); }))
            << "the handler did not return in time";
    }

    // The replies made for the handler, with the calls made on each.
    std::vector<std::string> reply_calls() {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> guard(core().lock);
        for (const auto& m : core().made) out.push_back(m->calls);
        return out;
    }

    probe::Log log;
    fake::Imsgbus messaging;
    BusLibrary bus_library{&messaging};
    fake::ElevatedClient client;
    fake::ComponentManager manager;
    fake::HostContext context;
    TandrelAgentPlugin* plugin = nullptr;
    fake::Subscriber* subscriber = nullptr;
};

}  // namespace fixture
