#pragma once
// What passes between the suite's per-user host process and this library.
//
// The host's calling order: CreateUserProcessImplementation; OnStarting
// once; OnCrash any number of times; OnStopping or OnEndSession, which
// return when the framework is unloaded; DestroyUserProcessImplementation.
// It may ask for IUserProcessStopEvent.
//
// Both tables have a destructor slot. Under MSVC and clang in Microsoft mode
// it is a real virtual destructor, one slot; under MinGW g++ it is declared
// as the one function that slot holds (agent/component.h), since that
// compiler would give a virtual destructor two slots and shift OnStarting
// and the rest. GetStopEventId is declared in the form Microsoft's compiler
// gives a member returning a struct by value, which every compiler then
// calls the same way.

#include "agent/component.h"

// Positions: 0 GetInterface, 1 destructor, 2 OnStarting, 3 OnStopping,
// 4 OnCrash, 5 OnEndSession.
struct IUserProcessImplementation : IZqBaseInterface {
    ZQ_INTERFACE_DESTRUCTOR(IUserProcessImplementation);
    [[nodiscard]] virtual std::int32_t OnStarting() = 0;
    virtual void OnStopping() = 0;
    virtual void OnCrash() = 0;
    virtual void OnEndSession() = 0;
};

// Positions: 0 destructor (destroys the whole object), 1 GetStopEventId,
// 2 IsStopEventEnabled. GetStopEventId returns a struct by value in the
// contract; Microsoft passes this first and the result buffer second and
// returns the buffer, which is exactly this declaration.
struct IUserProcessStopEvent {
    ZQ_INTERFACE_DESTRUCTOR(IUserProcessStopEvent);
    virtual InterfaceId* GetStopEventId(InterfaceId* result) = 0;
    virtual bool IsStopEventEnabled() = 0;
};

extern "C" {
using CreateUserProcessImplementation_fn = IUserProcessImplementation* (*)();
using DestroyUserProcessImplementation_fn = void (*)(IUserProcessImplementation* object);
}
