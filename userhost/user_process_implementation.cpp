#include "userhost/user_process_implementation.h"

#include "agent/interface_ids.h"
#include "bus/client_settings.h"
#include "logging/trace_scope.h"

TandrelAgentUserProcessImplementation::TandrelAgentUserProcessImplementation() {
    log_.take();
    msgbus::client_settings settings = msgbus::make_client_settings();
    binding_ = msgbus::create_bus_binding(settings);
}

TandrelAgentUserProcessImplementation::~TandrelAgentUserProcessImplementation() {
    // The plug-in still subscribed on the bus while the framework runs: the
    // framework goes first, then the bus.
    stop_if_running();
    // Unregisters and lets msgbus.dll go while this object's log reference
    // still holds the log library.
    binding_ = msgbus::bus_binding();
    log_.give_back();
}

void* TandrelAgentUserProcessImplementation::GetInterface(InterfaceId id) noexcept {
    logging::trace_scope scope(L"TandrelAgentUserProcessImplementation::GetInterface");
    if (id == ids::IUserProcessStopEvent) return static_cast<IUserProcessStopEvent*>(this);
    return UserProcessWithFramework::GetInterface(id);
}

InterfaceId* TandrelAgentUserProcessImplementation::GetStopEventId(InterfaceId* result) noexcept {
    *result = ids::StopEventId;
    return result;
}

bool TandrelAgentUserProcessImplementation::IsStopEventEnabled() noexcept { return true; }

const wchar_t* TandrelAgentUserProcessImplementation::get_plugins_xml_path() noexcept { return plugins_xml_path; }
