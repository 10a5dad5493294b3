#pragma once
// Holds the framework's plug-in manager and the plug-in references that are
// to be given back to it before the framework goes away.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

#include "win32/owners.h"
#include "win32/thread_safety.h"

namespace fwk {
struct IPluginManager;
}  // namespace fwk

namespace fwktools {

class CNonCopyable {
protected:
    CNonCopyable() = default;
    ~CNonCopyable() = default;

public:
    CNonCopyable(const CNonCopyable&) = delete;
    CNonCopyable& operator=(const CNonCopyable&) = delete;
};

// A framework string: a wide string inside a block the framework allocated,
//   [guard][header address, unaligned][guard][characters, NUL][guard]
// where every guard is 0xABCD and the pointer held is the first character.
namespace framework_string {
constexpr std::uint32_t guard_value = 0xABCD;
constexpr std::size_t prefix_size = 4 + 8 + 4;
// The header's layout, as the framework writes it.
constexpr std::size_t header_allocator_offset = 0;
constexpr std::size_t header_length_offset = 16;
constexpr std::size_t header_free_characters_offset = 32;
constexpr std::size_t header_free_header_offset = 33;
// Slots of the header's allocator.
constexpr std::size_t allocator_free_slot = 2;
constexpr std::size_t allocator_release_slot = 3;

// Frees the string's storage through its allocator. A broken guard means
// corrupted memory and ends the process. Reached only from the reference
// table, which this library never fills.
void dispose(const wchar_t* name) noexcept;
}  // namespace framework_string

class CFwkPluginManager : private CNonCopyable {
public:
    using key_type = std::array<std::uint8_t, 16>;
    struct reference_entry {
        key_type key;
        const wchar_t* name;  // a framework string, or null
        std::int32_t references;
        std::uint64_t value;
    };

    CFwkPluginManager() noexcept = default;
    ~CFwkPluginManager();

    // Gives every recorded reference back to the framework and empties the
    // table. Without a plug-in manager the table is left as it is.
    void FreeAllPlugins() noexcept;

protected:
    void set_plugin_manager(fwk::IPluginManager* manager) noexcept { plugin_manager_ = manager; }

private:
    // The tests fill the table, which no operation of this library does.
    friend class fwk_plugin_manager_peer;

    // Forgets every entry and frees its name; the lock must be held.
    void remove_all_entries() noexcept ZQ_REQUIRES(lock_);

    fwk::IPluginManager* plugin_manager_ = nullptr;
    win32::critical_section lock_;
    // Laid out as the framework tools define it and emptied by
    // FreeAllPlugins and the destructor; nothing in this library adds to it.
    std::map<key_type, reference_entry> references_ ZQ_GUARDED_BY(lock_);
};

}  // namespace fwktools
