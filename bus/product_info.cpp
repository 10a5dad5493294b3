#include "bus/product_info.h"

#include <windows.h>

#include <cwchar>
#include <utility>

#include "agent/interface_ids.h"
#include "bus/component_library.h"
#include "bus/product_info_interface.h"
#include "userhost/plugin_releaser.h"

namespace zq {
namespace framework {

namespace {

constexpr wchar_t object_name[] = L"productinfo";

// A plug-in that failed on its way up goes back through the library that
// made it, before the library is freed.
void destroy_plugin(const component_library& library, IServPlugin* plugin) noexcept {
    library.destroy(object_name, plugin->GetInterface(ids::IZqBaseInterface));
}

}  // namespace

exported_plugin::exported_plugin(std::unique_ptr<details::exported_plugin_releaser> made, IProductInfo* answer) noexcept
    : releaser(std::move(made)), product_info(answer) {}

exported_plugin::exported_plugin(exported_plugin&& other) noexcept
    : releaser(std::move(other.releaser)), product_info(std::exchange(other.product_info, nullptr)) {}

exported_plugin& exported_plugin::operator=(exported_plugin&& other) noexcept {
    if (this != &other) {
        reset();
        releaser = std::move(other.releaser);
        product_info = std::exchange(other.product_info, nullptr);
    }
    return *this;
}

exported_plugin::~exported_plugin() { reset(); }

void exported_plugin::reset() noexcept {
    // Given back at its end: there is nobody left to answer with the status.
    if (product_info && releaser) static_cast<void>(releaser->release());
    product_info = nullptr;
    releaser.reset();
}

exported_plugin create_exported_plugin(const wchar_t* path, std::int32_t& status) {
    // Frees the library on every way out below, after the plug-in is given back,
    // unless the releaser has taken it over.
    component_library library = load_component_library(path, status);
    if (!library.module) return exported_plugin{};

    void* made = nullptr;
    status = library.create(object_name, ids::IServPlugin, &made);
    if (status != 0 || !made) {
        // A library that reports success without an object has failed all the same.
        if (status == 0) status = ERROR_GEN_FAILURE;
        return exported_plugin{};
    }
    auto* plugin = static_cast<IServPlugin*>(made);

    status = plugin->Init(nullptr);
    if (status != 0) {
        destroy_plugin(library, plugin);
        return exported_plugin{};
    }

    status = plugin->Start();
    if (status != 0) {
        plugin->UnInit();
        destroy_plugin(library, plugin);
        return exported_plugin{};
    }

    auto* product_info = static_cast<IProductInfo*>(plugin->GetInterface(ids::IProductInfo));
    if (!product_info) {
        status = ERROR_GEN_FAILURE;
        plugin->Stop();
        plugin->UnInit();
        destroy_plugin(library, plugin);
        return exported_plugin{};
    }

    std::unique_ptr<details::exported_plugin_releaser> releaser;
    try {
        releaser = std::make_unique<details::exported_plugin_releaser>(std::move(library.module), library.create,
                                                                       library.destroy, object_name, plugin);
    } catch (...) {
        // No memory for the owner: give the plug-in back as it would have.
        plugin->Stop();
        plugin->UnInit();
        destroy_plugin(library, plugin);
        throw;
    }
    return exported_plugin{std::move(releaser), product_info};
}

}  // namespace framework
}  // namespace zq

namespace {
struct product_query {
    std::int32_t category;
    const wchar_t* name;
};
constexpr product_query product_queries[] = {{400, L"Desktop"}, {306, L"app"}, {306, L"vaultry"}};
constexpr wchar_t not_found_answer[] = L"<error-not-found>";
}  // namespace

std::vector<std::wstring> get_product_values(const std::wstring& library_path) {
    std::int32_t status = 0;
    zq::framework::exported_plugin plugin = zq::framework::create_exported_plugin(library_path.c_str(), status);
    std::vector<std::wstring> values;
    if (!plugin.product_info) return values;
    // Should a copy run out of memory, plugin's destructor still gives the
    // plug-in back and frees the library on the way out.
    for (const product_query& query : product_queries) {
        const wchar_t* answer = plugin.product_info->GetValue(query.category, query.name);
        if (!answer || std::wcscmp(answer, not_found_answer) == 0) continue;
        values.emplace_back(answer);
    }
    plugin.reset();
    return values;
}
