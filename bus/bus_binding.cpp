#include "bus/bus_binding.h"

#include <new>
#include <utility>
#include <vector>

#include "bus/bus_config.h"
#include "bus/bus_interfaces.h"
#include "bus/client_settings.h"
#include "bus/exported_object.h"
#include "bus/module_folder.h"
#include "bus/product_info.h"

namespace msgbus {

bus_binding::bus_binding() noexcept = default;

bus_binding::bus_binding(std::unique_ptr<ExportedObject<imsgbus>> bus, std::string client_name) noexcept
    : bus_(std::move(bus)), client_name_(std::move(client_name)) {}

bus_binding::bus_binding(bus_binding&& other) noexcept
    : bus_(std::move(other.bus_)), client_name_(std::move(other.client_name_)) {
    other.client_name_.clear();
}

bus_binding& bus_binding::operator=(bus_binding&& other) noexcept {
    if (this != &other) {
        // Must precede the assignments below: release still needs the old name and the old bus
        // object.
        release();
        bus_.reset();
        bus_ = std::move(other.bus_);
        client_name_ = std::move(other.client_name_);
        other.client_name_.clear();
    }
    return *this;
}

bus_binding::~bus_binding() {
    release();
    bus_.reset();
}

void bus_binding::release() noexcept {
    if (bus_) bus_->get()->unregister_client(client_name_.c_str());
}

bus_binding create_bus_binding(const client_settings& settings) {
    std::vector<std::wstring> product_values;
    std::error_code error;
    std::wstring folder = dll::get_foldername(error);
    // Optional: if the folder is unknown here, the values stay empty and registration still goes
    // ahead.
    if (dll::succeeded(error)) product_values = get_product_values(dll::join_path(folder, L"hostconfig.dll"));

    folder = dll::get_foldername(error);
    if (!dll::succeeded(error)) return bus_binding{};
    const std::wstring library_path = dll::join_path(folder, L"msgbus.dll");

    std::unique_ptr<ExportedObject<imsgbus>> bus(new (std::nothrow) ExportedObject<imsgbus>());
    if (!bus) return bus_binding{};
    if (!bus->open(library_path.c_str(), L"msgbus")) return bus_binding{};

    // Copied before registering, so that no allocation can fail between a
    // registration and the binding that undoes it.
    std::string client_name = settings.client_name;
    void* registration = nullptr;
    {
        bus_config configuration(&settings, std::move(product_values));
        registration = bus->get()->register_client(settings.client_name.c_str(), &configuration);
    }
    // Nothing was registered, so bus is simply destroyed on return, without unregister_client.
    if (!registration) return bus_binding{};
    return bus_binding(std::move(bus), std::move(client_name));
}

}  // namespace msgbus
