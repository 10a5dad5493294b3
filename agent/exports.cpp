// The plug-in exports: they only forward to the factory chain. No exception
// leaves them; the framework that calls them is built by another compiler.

#include "agent/exports.h"

#include <windows.h>

#include "agent/factory.h"
#include "bus/component_entries.h"

extern "C" std::int32_t ZqCreateObject(const wchar_t* name, InterfaceId id, void** object) noexcept {
    try {
        if (factory_list) return factory_list->CreateObject(name, id, object);
        if (!object) return ERROR_INVALID_DATA;
        *object = nullptr;
        return name ? ERROR_NOT_FOUND : ERROR_INVALID_DATA;
    } catch (...) {
        if (object) *object = nullptr;
        return ERROR_OUTOFMEMORY;
    }
}

extern "C" void ZqDestroyObject(const wchar_t* name, void* object) noexcept {
    try {
        if (factory_list) factory_list->DestroyObject(name, object);
    } catch (...) {
    }
}

// The shipped header's entry types are these exports' own: a difference
// fails the build here.
[[maybe_unused]] constexpr ZqCreateObject_fn zq_create_object_type = &ZqCreateObject;
[[maybe_unused]] constexpr ZqDestroyObject_fn zq_destroy_object_type = &ZqDestroyObject;
