#pragma once
// Owns the loaded framework library and its main object "ServMain".

#include <windows.h>

#include <cstdint>

#include "bus/component_entries.h"
#include "userhost/fwk_plugin_manager.h"
#include "win32/owners.h"

namespace fwk {
struct IMainObject;
struct IModeInterface;
struct IPluginManager;
}  // namespace fwk

namespace fwktools {

class CFramework : public CFwkPluginManager {
public:
    static constexpr const wchar_t* main_object_name = L"ServMain";

    CFramework() noexcept = default;
    // Unloads what is still held.
    virtual ~CFramework();

    // Part of the class's fixed table of operations; this library loads and
    // creates in OnStarting and calls Initialize, so nothing calls it.
    // Loads the library, creates the main object and initialises it in one
    // go; the mode step (with 4) runs only when with_mode is true.
    [[nodiscard]] virtual bool Load(const wchar_t* library_path, const wchar_t* xml_path, bool with_mode) noexcept;
    // True when the framework accepted the XML file and started.
    [[nodiscard]] virtual bool Initialize(const wchar_t* xml_path, std::int32_t mode) noexcept;
    // Gives back plug-in references, stops and destroys the main object and
    // frees the library. A second call finds nothing to do.
    virtual void Unload() noexcept;
    // These three require a main object.
    virtual fwk::IModeInterface* GetModeInterface() noexcept;
    // Part of the fixed table of operations; nothing calls it.
    virtual fwk::IMainObject* GetMainObject() noexcept;
    virtual fwk::IPluginManager* QueryPluginManager() noexcept;

    // Filled by the user process while it starts, before Initialize. The
    // library's "ZqDestroyObject" is looked up here, once: what is made
    // through it can then always be given back.
    void set_library(win32::module_handle library) noexcept;
    ZqDestroyObject_fn destroy_entry() const noexcept { return destroy_; }
    void set_main_object(fwk::IMainObject* main_object) noexcept { main_object_ = main_object; }
    HMODULE library() const noexcept { return library_.get(); }

private:
    // The tests read the main object and the mode flag.
    friend class framework_peer;

    fwk::IMainObject* main_object_ = nullptr;
    // The framework library; Unload frees it only after "ServMain" is gone.
    win32::module_handle library_;
    ZqDestroyObject_fn destroy_ = nullptr;
    bool mode_initialized_ = false;
};

}  // namespace fwktools
