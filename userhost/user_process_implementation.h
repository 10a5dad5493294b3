#pragma once
// The agent's user-process implementation, as the host creates it through
// CreateUserProcessImplementation.

#include "bus/bus_binding.h"
#include "logging/log_dll.h"
#include "userhost/user_process_with_framework.h"

// The host keeps the IUserProcessImplementation pointer, so
// UserProcessWithFramework must stay the primary base.
class TandrelAgentUserProcessImplementation final : public zquserhost::UserProcessWithFramework,
                                                    public IUserProcessStopEvent {
public:
    static constexpr const wchar_t* plugins_xml_path = L"\\settings\\userprocesses\\plugins\\tandrelagent_plugins.xml";

    // Registers the agent's bus client; raises what the base raises, and
    // std::bad_alloc.
    TandrelAgentUserProcessImplementation();
    // Unregisters the bus client; the framework thread must be stopped.
    ~TandrelAgentUserProcessImplementation();

    // One slot for both tables: either destroys the whole object.
    ZQ_DEFINE_DESTRUCTOR_SLOT(TandrelAgentUserProcessImplementation)

    void* GetInterface(InterfaceId id) noexcept override;
    InterfaceId* GetStopEventId(InterfaceId* result) noexcept override;
    bool IsStopEventEnabled() noexcept override;

protected:
    const wchar_t* get_plugins_xml_path() noexcept override;

private:
    msgbus::bus_binding binding_;
    logging::log_reference log_;
};
