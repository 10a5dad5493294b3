#pragma once
// The two entries every component library of the suite exports under these
// plain names. An object is destroyed through the library that made it,
// under the same name, before that library is freed. C++ declarations of
// entries with C linkage: every x64 compiler passes the 16-byte id as a
// pointer to a caller's copy. The destroy entry returns nothing; this DLL's
// own exports are checked against these types where they are defined.

#include <cstdint>

#include "agent/component.h"

extern "C" {
using ZqCreateObject_fn = std::int32_t (*)(const wchar_t* name, InterfaceId id, void** object);
using ZqDestroyObject_fn = void (*)(const wchar_t* name, void* object);
}
