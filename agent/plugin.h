#pragma once
// The agent plug-in: made by the library's factory under the name
// "tandrelagent" and driven by the framework through IServPlugin. Its
// Start subscribes the action handler to "cl.zqauxsrv.actions".
//
// The table, as a Microsoft-built framework calls it: 0 GetInterface,
// 1 Init, 2 UnInit, 3 Start, 4 Stop, 5 the destructor slot, 6 Destroy.

#include <cstdint>

#include "agent/component.h"
#include "bus/channel.h"
#include "logging/log_dll.h"
#include "win32/owners.h"
#include "win32/thread_safety.h"

namespace agent {
struct optimizer_request;
}  // namespace agent
namespace msgbus {
struct bus;
struct imessage;
}  // namespace msgbus
struct IPlgComponentManager;
struct IPlgHostContext;

namespace agent {
// The lock of the process-wide list of live plug-ins (plugin.cpp).
extern win32::srw_lock plugin_registry_lock;
}  // namespace agent

class TandrelAgentPlugin final : public IServPlugin {
public:
    TandrelAgentPlugin() noexcept;
    TandrelAgentPlugin(const TandrelAgentPlugin&) = delete;
    TandrelAgentPlugin& operator=(const TandrelAgentPlugin&) = delete;

    // The ids the factory may hand this object out under.
    static bool answers(InterfaceId id) noexcept;

    void* GetInterface(InterfaceId id) noexcept override;
    [[nodiscard]] std::int32_t Init(IPlgHostContext* context) noexcept override;
    void UnInit() noexcept override;
    [[nodiscard]] std::int32_t Start() noexcept override;
    void Stop() noexcept override;
    ZQ_DESTRUCTOR_SLOT_OF(TandrelAgentPlugin);
    // Runs the destructor and frees the storage.
    virtual void Destroy() noexcept;

    // Handles one message of the action channel, on the bus's thread.
    void message_callback(msgbus::imessage* message);

    // Starts the wizard elevated; 0 when it was started.
    [[nodiscard]] std::int32_t StartTandrelOptimizer(const agent::optimizer_request& request);
    // The same with the request's fields in their fixed order of arguments;
    // null texts are absent, like empty ones.
    [[nodiscard]] std::int32_t StartTandrelOptimizer(const wchar_t* type, const wchar_t* sevents,
                                                     const wchar_t* cevents, const wchar_t* source, const wchar_t* name,
                                                     const wchar_t* id, const wchar_t* params_b64,
                                                     std::int64_t timestamp, const wchar_t* user_name);

    msgbus::bus* bus = nullptr;
    msgbus::channel channel;
    msgbus::subscription subscription;
    IPlgComponentManager* component_manager = nullptr;
    IServPlugin* elevated_operations_client ZQ_GUARDED_BY(client_lock) = nullptr;

private:
    // The object is ended only through Destroy or its destructor slot.
    ZQ_PLAIN_DESTRUCTOR(TandrelAgentPlugin);

    friend class plugin_registry;

    // Held shared by a launch while it uses elevated_operations_client, and
    // exclusively by Init and UnInit when they change it.
    win32::srw_lock client_lock;
    // The process-wide list of live plug-ins and the number of bus callbacks
    // running in this one, both guarded by the registry's lock.
    TandrelAgentPlugin* registry_next ZQ_GUARDED_BY(agent::plugin_registry_lock) = nullptr;
    std::int32_t callbacks_running ZQ_GUARDED_BY(agent::plugin_registry_lock) = 0;
    // Log references taken by Init and not yet given back by UnInit; its
    // end gives back the rest, so a failed Init without UnInit does not keep
    // log.dll bound.
    logging::log_reference log_references;
};

// What the plug-in registers with the bus: (message, context = the
// plug-in). A context that names no live plug-in is ignored.
void on_bus_message(msgbus::imessage* message, void* context) noexcept;
