#pragma once
// Owners of single plug-ins made by other component libraries: they remember
// how a plug-in was made so that it is stopped, destroyed through its
// library and the library freed, in that order.

#include <cstdint>
#include <string>

#include "bus/component_entries.h"
#include "win32/owners.h"

struct IServPlugin;

namespace zq {
namespace framework {
namespace details {

// Internal to this library, so a real virtual destructor is fine.
class iplugin_releaser {
public:
    virtual ~iplugin_releaser() = 0;
    // Gives the plug-in back; the status of the library's destroy entry.
    [[nodiscard]] virtual std::int32_t release() noexcept = 0;
};

inline iplugin_releaser::~iplugin_releaser() = default;

// Made only for a plug-in that was initialised and started and gave the
// interface asked for. Whoever owns it calls release() first, then deletes it.
class exported_plugin_releaser final : public iplugin_releaser {
public:
    // Takes over the library, as the last step: until then the caller keeps it.
    exported_plugin_releaser(win32::module_handle&& library, ZqCreateObject_fn create, ZqDestroyObject_fn destroy,
                             std::wstring object_name, IServPlugin* plugin) noexcept;
    // Frees the name, then the library; does not give the plug-in back.
    ~exported_plugin_releaser() override = default;
    exported_plugin_releaser(const exported_plugin_releaser&) = delete;
    exported_plugin_releaser& operator=(const exported_plugin_releaser&) = delete;

    // Stop, UnInit, then the library's destroy entry with the object name and
    // the plug-in's root interface. A second call finds no plug-in and
    // returns 0 without a call.
    [[nodiscard]] std::int32_t release() noexcept override;

private:
    // Declared first so that it is freed last.
    win32::module_handle library_;
    // One of the releaser's fixed fields, kept with the rest of how the
    // plug-in was made; releasing never creates, so nothing reads it.
    [[maybe_unused]] ZqCreateObject_fn create_;
    ZqDestroyObject_fn destroy_;
    std::wstring object_name_;
    IServPlugin* plugin_;
};

}  // namespace details
}  // namespace framework
}  // namespace zq
