#pragma once
// This agent's registration as a client of the suite's message bus. While a
// binding is registered it keeps msgbus.dll loaded, which msgbus::get_bus
// relies on.

#include <memory>
#include <string>

template <class Interface>
class ExportedObject;

namespace msgbus {

struct client_settings;
struct imsgbus;

class bus_binding {
public:
    // Empty: no bus, no client name. Defined where the bus object's type is
    // complete, as the other members that may destroy it are.
    bus_binding() noexcept;
    bus_binding(bus_binding&& other) noexcept;
    // Releases this binding and destroys its bus object first, then takes
    // the other's; the other is left empty. Onto itself: nothing.
    bus_binding& operator=(bus_binding&& other) noexcept;
    // Releases, then destroys the bus object, which frees msgbus.dll.
    ~bus_binding();
    bus_binding(const bus_binding&) = delete;
    bus_binding& operator=(const bus_binding&) = delete;

    bool registered() const noexcept { return bus_ != nullptr; }
    const std::string& client_name() const noexcept { return client_name_; }

private:
    friend bus_binding create_bus_binding(const client_settings& settings);
    bus_binding(std::unique_ptr<ExportedObject<imsgbus>> bus, std::string client_name) noexcept;
    // unregister_client when a bus is held; its result does not matter.
    void release() noexcept;

    std::unique_ptr<ExportedObject<imsgbus>> bus_;
    std::string client_name_;
};

// Reads the product values through hostconfig.dll, loads msgbus.dll from the
// executable's folder, creates its "msgbus" object and registers
// settings.client_name with a configuration built from settings. Every
// failure gives an empty binding, without a record. settings need only last
// for this call: the bus copies what it keeps while it registers.
bus_binding create_bus_binding(const client_settings& settings);

}  // namespace msgbus
