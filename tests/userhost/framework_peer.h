#pragma once
// What the tests reach in the framework's owner that no operation of this
// library exposes: the reference table, which the framework tools lay out
// but nothing here fills, and the main object and mode flag.

#include "userhost/framework.h"

namespace fwktools {

class fwk_plugin_manager_peer {
public:
    // One more reference under key; the table owns the name from then on,
    // and for a key already recorded the entry keeps its first name.
    static void add_reference(CFwkPluginManager& table, const CFwkPluginManager::key_type& key,
                              const wchar_t* name) {
        win32::critical_section::guard hold{table.lock_};
        auto found = table.references_.find(key);
        if (found != table.references_.end()) {
            ++found->second.references;
            if (name != found->second.name) framework_string::dispose(name);
            return;
        }
        table.references_.emplace(key, CFwkPluginManager::reference_entry{key, name, 1, 0});
    }
    static std::size_t reference_count(CFwkPluginManager& table) {
        win32::critical_section::guard hold{table.lock_};
        return table.references_.size();
    }
    static fwk::IPluginManager* plugin_manager(const CFwkPluginManager& table) { return table.plugin_manager_; }
};

class framework_peer {
public:
    static fwk::IMainObject* main_object(const CFramework& framework) { return framework.main_object_; }
    static bool mode_initialized(const CFramework& framework) { return framework.mode_initialized_; }
};

}  // namespace fwktools
