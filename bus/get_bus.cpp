#include "bus/get_bus.h"

#include <windows.h>

#include "agent/interface_ids.h"
#include "bus/bus_interfaces.h"
#include "bus/module_folder.h"
#include "win32/owners.h"

namespace msgbus {

bus* get_bus() noexcept {
    try {
        std::error_code error;
        const std::wstring folder = dll::get_foldername(error);
        if (!dll::succeeded(error)) return nullptr;
        const std::wstring path = dll::join_path(folder, L"msgbus.dll");
        // The full path keeps a same-named library loaded from another folder from being picked.
        HMODULE library = ::GetModuleHandleW(path.c_str());
        if (!library) return nullptr;
        auto get_interface = win32::get_proc<ZqGetInterface_fn>(library, "ZqGetInterface");
        if (!get_interface) return nullptr;
        auto* messaging = static_cast<imsgbus*>(get_interface(ids::imsgbus));
        if (!messaging) return nullptr;
        IZqBaseInterface* bus_object = messaging->get_bus_object(0);
        if (!bus_object) return nullptr;
        return static_cast<bus*>(bus_object->GetInterface(ids::msgbus_bus));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace msgbus
