#include "userhost/plugin_releaser.h"

#include <utility>

#include "agent/interface_ids.h"

namespace zq {
namespace framework {
namespace details {

exported_plugin_releaser::exported_plugin_releaser(win32::module_handle&& library, ZqCreateObject_fn create,
                                                   ZqDestroyObject_fn destroy, std::wstring object_name,
                                                   IServPlugin* plugin) noexcept
    : library_(std::move(library)),
      create_(create),
      destroy_(destroy),
      object_name_(std::move(object_name)),
      plugin_(plugin) {}

std::int32_t exported_plugin_releaser::release() noexcept {
    IServPlugin* plugin = std::exchange(plugin_, nullptr);
    if (!plugin) return 0;
    plugin->Stop();
    plugin->UnInit();
    void* root = plugin->GetInterface(ids::IZqBaseInterface);
    // The destroy entry returns nothing: there is no status to pass on.
    if (destroy_) destroy_(object_name_.c_str(), root);
    return 0;
}

}  // namespace details
}  // namespace framework
}  // namespace zq
