#pragma once
// Rewrites entries of a loaded module's import address table, so that a
// test sees (and can fail) each call the module makes to another library.
// The module calls through this table for everything it imports by name.

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace iat {

// The tables' entries may lie at 4-byte boundaries only (MinGW's import
// libraries align them so), so every entry is read and written through
// std::memcpy, never through a typed pointer.
inline ULONGLONG read_entry(const unsigned char* at) {
    ULONGLONG value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Calls visit(library, function, slot) for every function the module
// imports by name; slot is the table entry the module calls through.
template <class Visit>
void for_each_import(HMODULE module, Visit visit) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        const char* library = reinterpret_cast<const char*>(base + d->Name);
        const unsigned char* names = base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk);
        unsigned char* slots = base + d->FirstThunk;
        for (; ULONGLONG entry = read_entry(names); names += sizeof entry, slots += sizeof entry) {
            if (IMAGE_SNAP_BY_ORDINAL64(entry)) continue;
            // The name's hint is a 16-bit field, so the name itself needs no alignment.
            const char* name = reinterpret_cast<const char*>(base + entry + offsetof(IMAGE_IMPORT_BY_NAME, Name));
            visit(library, name, slots);
        }
    }
}

// The value of one table entry.
inline void* read_slot(const unsigned char* slot) { return reinterpret_cast<void*>(read_entry(slot)); }

// Writes one table entry; the table may lie in a read-only section.
inline void write_slot(unsigned char* slot, void* value) {
    DWORD old = 0;
    ::VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    std::memcpy(slot, &value, sizeof value);
    ::VirtualProtect(slot, sizeof(void*), old, &old);
}

// Points the module's import of function (from any library) at
// replacement; returns what was there, null when the module does not
// import it.
inline void* patch(HMODULE module, const char* function, void* replacement) {
    void* original = nullptr;
    for_each_import(module, [&](const char*, const char* name, unsigned char* slot) {
        if (std::strcmp(name, function) != 0) return;
        if (!original) original = read_slot(slot);
        write_slot(slot, replacement);
    });
    return original;
}

// Patches for one scope and puts the original back.
class scoped_patch {
public:
    scoped_patch(HMODULE module, const char* function, void* replacement)
        : module_(module), function_(function), original_(patch(module, function, replacement)) {}
    ~scoped_patch() {
        if (original_) patch(module_, function_.c_str(), original_);
    }
    scoped_patch(const scoped_patch&) = delete;
    scoped_patch& operator=(const scoped_patch&) = delete;
    void* original() const { return original_; }

private:
    HMODULE module_;
    std::string function_;
    void* original_;
};

}  // namespace iat
