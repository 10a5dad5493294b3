#include "userhost/fwk_plugin_manager.h"

#include <cstdlib>
#include <cstring>

#include "logging/log_record.h"
#include "userhost/framework_interfaces.h"

namespace fwktools {

namespace framework_string {

namespace {
template <class T>
T read_at(const unsigned char* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);  // the header address is not aligned
    return value;
}

[[noreturn]] void corrupted() noexcept { std::abort(); }
}  // namespace

void dispose(const wchar_t* name) noexcept {
    if (!name) return;
    const auto* characters = reinterpret_cast<const unsigned char*>(name);
    // The 16 bytes before the characters hold a guard at 0, the header address at 4 and a second
    // guard at 12.
    const unsigned char* block = characters - prefix_size;
    if (read_at<std::uint32_t>(block) != guard_value) corrupted();
    const auto* header = read_at<const unsigned char*>(block + 4);
    if (read_at<std::uint32_t>(block + 12) != guard_value) corrupted();
    // No header means no known allocator, so the block is left alone.
    if (!header) return;

    const auto length = read_at<std::uint64_t>(header + header_length_offset);
    // The closing guard follows the NUL: for "abc" the length is 3, so it lies (3 + 1) * 2 = 8
    // bytes after the first character.
    if (read_at<std::uint32_t>(characters + (length + 1) * sizeof(wchar_t)) != guard_value) corrupted();

    // Fetched before anything is freed, since the header holding it may go too.
    void* allocator = read_at<void*>(header + header_allocator_offset);
    if (!allocator) return;
    using free_fn = void (*)(void* self, void* block);
    using release_fn = void (*)(void* self);
    void** table = *static_cast<void***>(allocator);
    auto free_block = reinterpret_cast<free_fn>(table[allocator_free_slot]);
    // The characters go before the header, whose second flag is still to be read. The allocator is
    // released last because both frees run through it.
    if (header[header_free_characters_offset]) free_block(allocator, const_cast<unsigned char*>(block));
    if (header[header_free_header_offset]) free_block(allocator, const_cast<unsigned char*>(header));
    reinterpret_cast<release_fn>(table[allocator_release_slot])(allocator);
}

}  // namespace framework_string

CFwkPluginManager::~CFwkPluginManager() {
    // Entries are left only when no plug-in manager was there to take them
    // back; the framework is gone by now, so they are only freed.
    win32::critical_section::guard hold(lock_);
    remove_all_entries();
}

void CFwkPluginManager::FreeAllPlugins() noexcept {
    if (!plugin_manager_) return;
    win32::critical_section::guard hold(lock_);
    for (const auto& item : references_) {
        const reference_entry& entry = item.second;
        const wchar_t* name = entry.name ? entry.name : L"";
        ZQ_LOG(logging::level_info, L"fwktools::CFwkPluginManager::FreeAllPlugins",
               L"CFwkPluginManager::FreeAllPlugins: freeing %d references of `%s`", entry.references, name);
        plugin_manager_->FreePlugin(name);
    }
    // Only now, as FreePlugin was still being given these names.
    remove_all_entries();
}

void CFwkPluginManager::remove_all_entries() noexcept {
    for (const auto& item : references_) framework_string::dispose(item.second.name);
    references_.clear();
}

}  // namespace fwktools
