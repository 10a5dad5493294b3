#pragma once
// Loading a component library of the suite: one that exports ZqCreateObject
// and ZqDestroyObject.

#include <cstdint>

#include "bus/component_entries.h"
#include "win32/owners.h"

// Either complete or all null. The record owns the module: it is freed when
// the record ends, unless whoever takes it moves the owner on.
struct component_library {
    win32::module_handle module;
    ZqCreateObject_fn create = nullptr;
    ZqDestroyObject_fn destroy = nullptr;
};

// Loads the library at path (win32::load_library) and resolves both entries.
// On failure the record is empty, nothing stays loaded and status holds the
// Win32 error of the last load attempt or of the failed lookup; when the
// first attempt loads the library, status keeps the caller's value.
component_library load_component_library(const wchar_t* path, std::int32_t& status) noexcept;
