#pragma once
#include <cstdint>

struct InterfaceId;

extern "C" {
[[nodiscard]] std::int32_t ZqCreateObject(const wchar_t* name, InterfaceId id, void** object) noexcept;
void ZqDestroyObject(const wchar_t* name, void* object) noexcept;
}
