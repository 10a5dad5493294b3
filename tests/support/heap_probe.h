#pragma once
// Bytes in use in every heap of the process. Under Wine this is exact to
// the byte, where the process's memory counters are too coarse for a leak.

#include <windows.h>

#include <cstdint>

namespace heap_probe {

inline std::uint64_t bytes_in_use() {
    HANDLE heaps[256];
    const DWORD count = ::GetProcessHeaps(256, heaps);
    std::uint64_t total = 0;
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!::HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return total;
}

}  // namespace heap_probe
