// This program's operator new: counts every allocation and can make a
// nothrow allocation fail, to show the logging-off path stays off the heap
// and binding survives exhausted memory.
#include <atomic>
#include <cstdlib>
#include <new>

#include "log_test_support.h"

namespace {
std::atomic<long> allocation_count{0};
// Nothrow requests that still succeed before one fails; below 0 none is due to fail.
std::atomic<int> nothrow_countdown{-1};

// With 1 stored, the first call swaps in 0 and returns false, the second reads 0, swaps in -1 and
// returns true, and later calls leave -1 alone.
bool nothrow_fails() noexcept {
    int c = nothrow_countdown.load();
    // A failed exchange reloads c, so two threads cannot take the same step of the countdown.
    while (c >= 0 && !nothrow_countdown.compare_exchange_weak(c, c - 1)) {
    }
    return c == 0;
}

void* allocate(std::size_t size) noexcept {
    allocation_count.fetch_add(1);
    // malloc(0) may return null, which the callers would take for exhausted memory.
    return std::malloc(size ? size : 1);
}
}  // namespace

namespace logtest::heap {
long allocations() { return allocation_count.load(); }
void fail_nothrow_at(int index) { nothrow_countdown.store(index); }
}  // namespace logtest::heap

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (nothrow_fails()) {
        // A refused request never reaches allocate(), so it is counted here.
        allocation_count.fetch_add(1);
        return nullptr;
    }
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
