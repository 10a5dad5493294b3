// A field guarded by a lock, read with the lock held (PLANTED_FAULT unset)
// or without it (PLANTED_FAULT set): the second must not compile.
#include "win32/owners.h"

namespace {
struct guarded_counter {
    win32::srw_lock lock;
    int value ZQ_GUARDED_BY(lock) = 0;
};
}  // namespace

int read_counter(guarded_counter& counter) {
#if !defined(PLANTED_FAULT)
    win32::srw_lock::shared_guard hold{counter.lock};
#endif
    return counter.value;
}
