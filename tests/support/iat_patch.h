#pragma once
// Rewrites entries of a loaded module's import address table, so that a
// test sees (and can fail) each call the module makes to another library.
// The module calls through this table for everything it imports by name.

#include <windows.h>

#include <cstring>
#include <string>

namespace iat {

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
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk
                                                                                        : d->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            visit(library, reinterpret_cast<const char*>(by_name->Name), reinterpret_cast<void**>(&slots->u1.Function));
        }
    }
}

// Writes one table entry; the table may lie in a read-only section.
inline void write_slot(void** slot, void* value) {
    DWORD old = 0;
    ::VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old);
    *slot = value;
    ::VirtualProtect(slot, sizeof(void*), old, &old);
}

// Points the module's import of function (from any library) at
// replacement; returns what was there, null when the module does not
// import it.
inline void* patch(HMODULE module, const char* function, void* replacement) {
    void* original = nullptr;
    for_each_import(module, [&](const char*, const char* name, void** slot) {
        if (std::strcmp(name, function) != 0) return;
        if (!original) original = *slot;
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
