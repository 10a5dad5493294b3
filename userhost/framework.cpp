#include "userhost/framework.h"

#include <utility>

#include "agent/interface_ids.h"
#include "userhost/framework_interfaces.h"
#include "win32/module_files.h"

namespace fwktools {

CFramework::~CFramework() { Unload(); }

void CFramework::set_library(win32::module_handle library) noexcept {
    library_ = std::move(library);
    destroy_ = library_ ? win32::get_proc<ZqDestroyObject_fn>(library_.get(), "ZqDestroyObject") : nullptr;
}

bool CFramework::Load(const wchar_t* library_path, const wchar_t* xml_path, bool with_mode) noexcept {
    Unload();
    set_library(win32::load_library(library_path));
    if (!library_) return false;
    auto create = win32::get_proc<ZqCreateObject_fn>(library_.get(), "ZqCreateObject");
    if (!create || !destroy_) return false;
    void* made = nullptr;
    if (create(main_object_name, ids::FrameworkMainObject, &made) != 0 || !made) return false;
    auto* main_object = static_cast<fwk::IMainObject*>(made);

    fwk::ILoader* loader = main_object->GetLoader();
    if (!loader || loader->LoadConfiguration(xml_path) != 0) {
        // Not kept, so it is given back here rather than leaked.
        if (destroy_) destroy_(main_object_name, main_object);
        return false;
    }
    main_object_ = main_object;
    if (with_mode) {
        fwk::IModeInterface* mode = GetModeInterface();
        mode_initialized_ = mode && mode->InitMode(4) == 0;
    }
    if (loader->StartLoaded() != 0) return false;
    set_plugin_manager(QueryPluginManager());
    return true;
}

bool CFramework::Initialize(const wchar_t* xml_path, std::int32_t mode) noexcept {
    if (!main_object_) return false;
    fwk::ILoader* loader = main_object_->GetLoader();
    if (!loader) return false;
    if (loader->LoadConfiguration(xml_path) != 0) return false;
    // The framework runs without its mode as well; Unload only skips UnInitMode then.
    fwk::IModeInterface* mode_interface = GetModeInterface();
    mode_initialized_ = mode_interface && mode_interface->InitMode(mode) == 0;
    if (loader->StartLoaded() != 0) return false;
    set_plugin_manager(QueryPluginManager());
    return true;
}

void CFramework::Unload() noexcept {
    // Has to precede the next line, because FreeAllPlugins returns at once without a plug-in
    // manager and the references would never be handed back.
    FreeAllPlugins();
    set_plugin_manager(nullptr);
    // The member is cleared first and the teardown works on the local copy, so the getters already
    // answer null meanwhile; that is why the mode interface is asked of the local below.
    fwk::IMainObject* main_object = main_object_;
    main_object_ = nullptr;
    if (main_object) {
        if (fwk::ILoader* loader = main_object->GetLoader()) loader->StopLoaded();
        if (mode_initialized_)
            if (fwk::IModeInterface* mode = main_object->GetModeInterface()) mode->UnInitMode();
    }
    if (library_) {
        // The entry points into the library's code, so it is called before the library is released
        // and forgotten afterwards.
        if (destroy_) destroy_(main_object_name, main_object);
        library_.reset();
        destroy_ = nullptr;
    }
}

fwk::IModeInterface* CFramework::GetModeInterface() noexcept {
    return main_object_ ? main_object_->GetModeInterface() : nullptr;
}

fwk::IMainObject* CFramework::GetMainObject() noexcept { return main_object_; }

fwk::IPluginManager* CFramework::QueryPluginManager() noexcept {
    return main_object_ ? main_object_->GetPluginManager() : nullptr;
}

}  // namespace fwktools
