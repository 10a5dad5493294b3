#pragma once
// What the tests see of a spin lock besides its guard: whether it is held,
// by one unlocked read of its word.

#include "win32/owners.h"

namespace win32 {
struct spin_lock_peer {
    static bool held(const spin_lock& lock) noexcept { return lock.word_.load(std::memory_order_relaxed) != 0; }
};
}  // namespace win32

namespace testpeer {
inline bool held(const win32::spin_lock& lock) noexcept { return win32::spin_lock_peer::held(lock); }
}  // namespace testpeer
