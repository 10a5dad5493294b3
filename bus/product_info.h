#pragma once
// The product values read from hostconfig.dll's "productinfo" plug-in
// before this agent registers with the bus.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct IProductInfo;
namespace zq {
namespace framework {
namespace details {
class exported_plugin_releaser;
}  // namespace details
}  // namespace framework
}  // namespace zq

namespace zq {
namespace framework {

// A started plug-in of another library with the interface asked for. Both
// fields are null, or both are set. Destruction gives the plug-in back
// (release) and then frees its library (deleting the releaser).
struct exported_plugin {
    std::unique_ptr<details::exported_plugin_releaser> releaser;
    IProductInfo* product_info = nullptr;

    exported_plugin() noexcept = default;
    exported_plugin(std::unique_ptr<details::exported_plugin_releaser> made, IProductInfo* answer) noexcept;
    exported_plugin(exported_plugin&& other) noexcept;
    exported_plugin& operator=(exported_plugin&& other) noexcept;
    ~exported_plugin();
    exported_plugin(const exported_plugin&) = delete;
    exported_plugin& operator=(const exported_plugin&) = delete;

    // Gives the plug-in back and frees its library now.
    void reset() noexcept;
};

// Loads the library at path, creates its "productinfo" plug-in with the
// IServPlugin id, calls Init (null context) and Start and asks for
// IProductInfo. status: 0, or the first failing step's result (31 when the
// interface is missing); on failure everything made so far is given back
// and the library freed.
exported_plugin create_exported_plugin(const wchar_t* path, std::int32_t& status);

}  // namespace framework
}  // namespace zq

// The values for 400 "Desktop", 306 "app" and 306 "vaultry", in that order,
// leaving out null answers and "<error-not-found>"; duplicates stay. Any
// failure gives an empty list, without a record. hostconfig.dll is loaded
// only during the call.
std::vector<std::wstring> get_product_values(const std::wstring& library_path);
