// The user-process exports: they only forward. Nothing thrown leaves them;
// the host that calls them is built by another compiler.

#include <new>

#include "agent/interface_ids.h"
#include "userhost/user_process_implementation.h"

extern "C" IUserProcessImplementation* CreateUserProcessImplementation() noexcept {
    try {
        auto* made = new (std::nothrow) TandrelAgentUserProcessImplementation();
        return made ? static_cast<IUserProcessImplementation*>(made) : nullptr;
    } catch (...) {
        // A member that could not be built, the stop event included: the
        // storage is already released, and the host gets no object.
        return nullptr;
    }
}

extern "C" void DestroyUserProcessImplementation(IUserProcessImplementation* object) noexcept {
    if (!object) return;
    if (void* answer = object->GetInterface(ids::IUserProcessImplementation))
        zq::delete_through_slot(static_cast<IUserProcessImplementation*>(answer));
}

// The shipped header's entry types are these exports' own: a difference
// fails the build here.
[[maybe_unused]] constexpr CreateUserProcessImplementation_fn zq_create_implementation_type =
    &CreateUserProcessImplementation;
[[maybe_unused]] constexpr DestroyUserProcessImplementation_fn zq_destroy_implementation_type =
    &DestroyUserProcessImplementation;
