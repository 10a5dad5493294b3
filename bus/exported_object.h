#pragma once
// An object made by a component library, with what it takes to destroy it
// and to unload the library: the object through the library's own destroy
// entry under the name that made it, and only then the library.

#include <windows.h>

#include <string>

#include "agent/component.h"
#include "agent/interface_ids.h"
#include "bus/bus_interfaces.h"
#include "bus/component_entries.h"
#include "win32/module_files.h"
#include "win32/owners.h"

// The id under which the root object is asked for Interface.
template <class Interface>
struct exported_interface_id;

template <>
struct exported_interface_id<msgbus::imsgbus> {
    static constexpr InterfaceId value = ids::imsgbus;
};

// Either closed (every field null or empty) or open (every field set). No
// base and no derived class, and never seen by another library, so nothing
// here needs a table of operations.
template <class Interface>
class ExportedObject final {
public:
    ExportedObject() noexcept = default;
    ~ExportedObject() { close(); }
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;

    // The root object's answer for id, or null when closed.
    void* GetInterface(InterfaceId id) noexcept { return object_ ? object_->GetInterface(id) : nullptr; }

    // Loads the library, creates object_name under the root id and asks it
    // for Interface. On any failure whatever was made is undone and the
    // object is closed. Throws only when no memory is left for the name.
    [[nodiscard]] bool open(const wchar_t* library_path, const wchar_t* object_name) {
        close();
        object_name_ = object_name;
        library_ = win32::load_library(library_path);
        if (library_) {
            create_ = win32::get_proc<ZqCreateObject_fn>(library_.get(), "ZqCreateObject");
            if (create_) destroy_ = win32::get_proc<ZqDestroyObject_fn>(library_.get(), "ZqDestroyObject");
        }
        if (!library_ || !create_ || !destroy_) {
            close();
            return false;
        }
        void* made = nullptr;
        // A library that reports success without an object has failed all the same.
        if (create_(object_name_.c_str(), ids::IZqBaseInterface, &made) != 0 || !made) {
            object_ = static_cast<IZqBaseInterface*>(made);
            close();
            return false;
        }
        object_ = static_cast<IZqBaseInterface*>(made);
        interface_ = static_cast<Interface*>(object_->GetInterface(exported_interface_id<Interface>::value));
        if (!interface_) {
            close();
            return false;
        }
        return true;
    }

    void close() noexcept {
        if (object_ && destroy_) destroy_(object_name_.c_str(), object_);
        interface_ = nullptr;
        object_ = nullptr;
        library_.reset();
        destroy_ = nullptr;
        create_ = nullptr;
        object_name_.clear();
    }

    Interface* get() const noexcept { return interface_; }

private:
    win32::module_handle library_;
    IZqBaseInterface* object_ = nullptr;
    Interface* interface_ = nullptr;
    ZqDestroyObject_fn destroy_ = nullptr;
    ZqCreateObject_fn create_ = nullptr;
    std::wstring object_name_;
};
