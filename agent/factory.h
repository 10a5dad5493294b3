#pragma once
// The plug-in factories behind ZqCreateObject and ZqDestroyObject. Each
// factory shares one object of its class among all who ask for it; the
// factories form a chain that changes only during static initialisation and
// unloading, so walking it needs no lock.

#include <windows.h>

#include <cstdint>
#include <new>

#include "agent/component.h"
#include "win32/owners.h"

class zqFactoryBase {
public:
    // Puts the factory at the front of the chain.
    zqFactoryBase() noexcept;
    // Takes the factory out of the chain.
    virtual ~zqFactoryBase();
    zqFactoryBase(const zqFactoryBase&) = delete;
    zqFactoryBase& operator=(const zqFactoryBase&) = delete;

    // Asks the live objects of the chain; takes no reference.
    virtual void* GetObjectInterface(InterfaceId id) = 0;
    [[nodiscard]] virtual std::int32_t CreateObject(const wchar_t* name, InterfaceId id, void** object) = 0;
    virtual void DestroyObject(const wchar_t* name, void* object) = 0;

    zqFactoryBase* next = nullptr;
};

// The first factory of the chain, null when the chain is empty.
extern zqFactoryBase* factory_list;

namespace zq {
bool names_equal(const wchar_t* a, const wchar_t* b) noexcept;
void copy_name(wchar_t (&target)[1024], const wchar_t* source) noexcept;
}  // namespace zq

// T needs: a public default constructor, GetInterface, Destroy, and a static
// answers(InterfaceId) naming the ids its objects answer.
template <class T>
class zqFactory final : public zqFactoryBase {
public:
    explicit zqFactory(const wchar_t* name, const wchar_t* alternate = L"") noexcept {
        zq::copy_name(object_name, name);
        zq::copy_name(alternate_name, alternate);
    }

    bool owns(const wchar_t* name) const noexcept {
        return zq::names_equal(name, object_name) || (alternate_name[0] && zq::names_equal(name, alternate_name));
    }

    // Takes no lock, as the factory's contract says; nothing of this library
    // calls it, and a caller must not race CreateObject or DestroyObject.
    void* GetObjectInterface(InterfaceId id) override ZQ_NO_THREAD_SAFETY_ANALYSIS {
        if (instance)
            if (void* answer = instance->GetInterface(id)) return answer;
        return next ? next->GetObjectInterface(id) : nullptr;
    }

    [[nodiscard]] std::int32_t CreateObject(const wchar_t* name, InterfaceId id, void** object) override {
        if (!object) return ERROR_INVALID_DATA;
        *object = nullptr;
        if (!name) return ERROR_INVALID_DATA;
        if (!T::answers(id)) return ERROR_INVALID_DATA;
        if (!owns(name)) return next ? next->CreateObject(name, id, object) : ERROR_NOT_FOUND;

        win32::critical_section::guard hold{lock};
        if (references == 0) {
            T* made = nullptr;
            try {
                made = new (std::nothrow) T();
            } catch (...) {
                made = nullptr;  // a member that could not be built: the same as no memory
            }
            if (!made) return ERROR_OUTOFMEMORY;
            instance = made;
        }
        *object = instance->GetInterface(id);
        ++references;
        return *object ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
    }

    void DestroyObject(const wchar_t* name, void* object) override {
        if (object && owns(name)) {
            win32::critical_section::guard hold{lock};
            // A surplus give-back is ignored rather than driving the count negative.
            if (references > 0 && --references == 0) {
                T* ending = instance;
                instance = nullptr;
                ending->Destroy();
            }
            return;
        }
        if (next) next->DestroyObject(name, object);
    }

    // Guards instance and references; the guard stands where the section
    // was entered and left by hand.
    win32::critical_section lock;
    T* instance ZQ_GUARDED_BY(lock) = nullptr;
    std::int32_t references ZQ_GUARDED_BY(lock) = 0;
    wchar_t object_name[1024];
    wchar_t alternate_name[1024];
};
