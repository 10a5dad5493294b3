/*
 * Replaces the program's global operator new and delete with malloc and free, tallying the
 * allocations of one chosen thread. Constructing an allocation_count zeroes the tally and selects
 * the calling thread; destroying it ends the counting. Both variables are shared by the whole
 * program, so only one such object can count at a time.
 */
#include "alloc_counter.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// 0 means nobody is counted, as no running thread has that id.
std::atomic<DWORD> counted_thread{0};
std::atomic<std::int64_t> allocations{0};

void* allocate(std::size_t size) noexcept {
    if (counted_thread.load(std::memory_order_relaxed) == ::GetCurrentThreadId())
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would take for exhausted memory.
    return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace bench {

allocation_count::allocation_count() noexcept {
    allocations = 0;
    counted_thread = ::GetCurrentThreadId();
}
allocation_count::~allocation_count() { counted_thread = 0; }
std::int64_t allocation_count::so_far() const noexcept { return allocations.load(); }

}  // namespace bench
