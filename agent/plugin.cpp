#include "agent/plugin.h"

#include <cstdint>
#include <utility>

#include "agent/interface_ids.h"
#include "bus/bus_interfaces.h"
#include "bus/get_bus.h"
#include "logging/log_record.h"
#include "logging/trace_scope.h"
#include "userhost/framework_interfaces.h"

namespace {
constexpr const char* action_channel = "cl.zqauxsrv.actions";
constexpr const wchar_t* elevated_client_name = L"ElevatedOperationsClient";
}  // namespace

// The bus calls back on a thread of its own while the framework thread may
// destroy the plug-in, and the bus's unsubscribe need not wait for a
// callback in progress. So a callback first finds its context among the
// live plug-ins and counts itself in, and the destructor, once the plug-in
// is out of the list and unsubscribed, waits until no callback is left in it.
class plugin_registry {
public:
    static void add(TandrelAgentPlugin* plugin) noexcept {
        win32::srw_lock::exclusive_guard hold{agent::plugin_registry_lock};
        plugin->registry_next = head;
        head = plugin;
    }

    static void remove(TandrelAgentPlugin* plugin) noexcept {
        win32::srw_lock::exclusive_guard hold{agent::plugin_registry_lock};
        for (TandrelAgentPlugin** link = &head; *link; link = &(*link)->registry_next) {
            if (*link == plugin) {
                *link = plugin->registry_next;
                break;
            }
        }
        plugin->registry_next = nullptr;
    }

    // The live plug-in the context names, counted in; null when none. The
    // context is only compared, never followed, until it is found.
    static TandrelAgentPlugin* enter(void* context) noexcept {
        TandrelAgentPlugin* found = nullptr;
        win32::srw_lock::exclusive_guard hold{agent::plugin_registry_lock};
        for (TandrelAgentPlugin* p = head; p; p = p->registry_next) {
            if (reinterpret_cast<std::uintptr_t>(p) == reinterpret_cast<std::uintptr_t>(context)) {
                found = p;
                ++found->callbacks_running;
                break;
            }
        }
        return found;
    }

    static void leave(TandrelAgentPlugin* plugin) noexcept {
        win32::srw_lock::exclusive_guard hold{agent::plugin_registry_lock};
        if (--plugin->callbacks_running == 0) ::WakeAllConditionVariable(&idle);
    }

    // SleepConditionVariableSRW gives the lock up while it waits and holds
    // it again when it returns, so each test of the count is made holding it.
    static void wait_until_idle(TandrelAgentPlugin* plugin) noexcept {
        win32::srw_lock::exclusive_guard hold{agent::plugin_registry_lock};
        while (plugin->callbacks_running > 0)
            ::SleepConditionVariableSRW(&idle, agent::plugin_registry_lock.native(), INFINITE, 0);
    }

private:
    static CONDITION_VARIABLE idle;
    static TandrelAgentPlugin* head ZQ_GUARDED_BY(agent::plugin_registry_lock);
};

win32::srw_lock agent::plugin_registry_lock;
CONDITION_VARIABLE plugin_registry::idle = CONDITION_VARIABLE_INIT;
TandrelAgentPlugin* plugin_registry::head = nullptr;

TandrelAgentPlugin::TandrelAgentPlugin() noexcept { plugin_registry::add(this); }

TandrelAgentPlugin::~TandrelAgentPlugin() {
    plugin_registry::remove(this);
    subscription.reset();
    plugin_registry::wait_until_idle(this);
    log_references.give_back();
}

bool TandrelAgentPlugin::answers(InterfaceId id) noexcept {
    return id == ids::IZqBaseInterface || id == ids::IServPlugin;
}

void* TandrelAgentPlugin::GetInterface(InterfaceId id) noexcept {
    return answers(id) ? static_cast<IServPlugin*>(this) : nullptr;
}

void TandrelAgentPlugin::Destroy() noexcept { delete this; }

std::int32_t TandrelAgentPlugin::Init(IPlgHostContext* context) noexcept {
    // Held until UnInit, also when Init fails.
    log_references.take();
    logging::trace_scope scope{L"TandrelAgentPlugin::Init"};

    component_manager = context ? context->GetComponentManager() : nullptr;
    if (!component_manager) {
        ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Init", L"Invalid component manager");
        return ERROR_INVALID_HANDLE;
    }

    void* answer = nullptr;
    {
        win32::srw_lock::shared_guard hold{client_lock};
        answer = elevated_operations_client;
    }
    const std::int32_t code = component_manager->GetPlugin(elevated_client_name, ids::IServPlugin, &answer);
    {
        win32::srw_lock::exclusive_guard hold{client_lock};
        elevated_operations_client = static_cast<IServPlugin*>(answer);
    }
    if (code != ERROR_SUCCESS) {
        ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Init",
               L"IPlgComponentManager::GetPlugin failed with error code %d", static_cast<int>(code));
        return code;
    }
    return ERROR_SUCCESS;
}

void TandrelAgentPlugin::UnInit() noexcept {
    {
        logging::trace_scope scope{L"TandrelAgentPlugin::UnInit"};
        if (component_manager) {
            // Waits for a launch that is using the client on the bus's thread.
            IServPlugin* client = nullptr;
            if (client_lock.try_acquire_exclusive()) {
                win32::srw_lock::exclusive_guard hold{client_lock, std::adopt_lock};
                client = std::exchange(elevated_operations_client, nullptr);
            } else {
                ZQ_LOG(logging::level_info, L"TandrelAgentPlugin::UnInit", L"Waiting for the launch in progress");
                win32::srw_lock::exclusive_guard hold{client_lock};
                ZQ_LOG(logging::level_info, L"TandrelAgentPlugin::UnInit", L"The launch in progress has ended");
                client = std::exchange(elevated_operations_client, nullptr);
            }
            // What the framework answers changes nothing here: the reference is gone either way.
            if (client) static_cast<void>(component_manager->FreePlugin(elevated_client_name));
            component_manager = nullptr;
        }
    }
    // Only a reference an Init took: an UnInit without one must not take
    // another holder's.
    log_references.give_back_one();
}

std::int32_t TandrelAgentPlugin::Start() noexcept {
    logging::trace_scope scope{L"TandrelAgentPlugin::Start"};
    bus = msgbus::get_bus();
    if (!bus) {
        ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Start", L"msgbus::get_bus failed");
        return ERROR_FUNCTION_FAILED;
    }
    channel = msgbus::get_channel(*bus, action_channel);
    if (channel.empty()) {
        ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Start", L"msgbus::bus::get_channel failed");
        return ERROR_FUNCTION_FAILED;
    }
    subscription = channel.subscribe();
    if (!subscription) {
        ZQ_LOG(logging::level_error, L"TandrelAgentPlugin::Start", L"msgbus::channel::subscribe failed");
        return ERROR_FUNCTION_FAILED;
    }
    // Subscribed whatever the bus answers: a refused callback only means no
    // message arrives, which no caller of Start could mend.
    static_cast<void>(subscription.get()->set_callback(&on_bus_message, this, 0));
    return ERROR_SUCCESS;
}

void TandrelAgentPlugin::Stop() noexcept {
    // The subscription stays in force until the plug-in is destroyed.
    logging::trace_scope scope{L"TandrelAgentPlugin::Stop"};
}

void on_bus_message(msgbus::imessage* message, void* context) noexcept {
    if (!context) return;
    TandrelAgentPlugin* plugin = plugin_registry::enter(context);
    if (!plugin) return;
    try {
        plugin->message_callback(message);
    } catch (...) {
        // The handler answers its own failures; should anything still get
        // here, the bus's thread must not unwind.
    }
    plugin_registry::leave(plugin);
}
