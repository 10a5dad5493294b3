/*
 * Replaces the program's global operator new and delete with malloc and free, so that tests can
 * count allocations and make chosen ones fail. Nothrow requests can fail by countdown, nothrow
 * arrays also by size, and throwing requests by size. The settings are process-wide atomics; the
 * guard objects in alloc_counter set them and their destructors reset them to off, not to the
 * previous value, so guards of one kind must not overlap.
 */
#include "alloc_counter.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {

std::atomic<long> all_allocations{0};
// Negative means off; otherwise the number of nothrow requests that still pass before one fails.
std::atomic<int> nothrow_countdown{-1};

// 0 means no thread is counted, as no running thread has that id.
std::atomic<DWORD> counted_thread{0};
std::atomic<std::int64_t> thread_allocations{0};

std::atomic<bool> watching{false};
std::atomic<std::size_t> refuse_limit{static_cast<std::size_t>(-1)};
std::mutex sizes_lock;
std::vector<std::size_t> asked;
std::atomic<std::size_t> throw_limit{static_cast<std::size_t>(-1)};

void count() noexcept {
    all_allocations.fetch_add(1, std::memory_order_relaxed);
    if (counted_thread.load(std::memory_order_relaxed) == ::GetCurrentThreadId())
        thread_allocations.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) noexcept {
    count();
    // malloc(0) may return null, which the callers would take for exhausted memory.
    return std::malloc(size ? size : 1);
}

bool nothrow_fails() noexcept {
    int c = nothrow_countdown.load();
    // A failed exchange reloads c, so concurrent callers each claim a different value. Starting
    // from 2, three calls claim 2, 1 and 0; the third fails and leaves -1, which turns the
    // countdown off.
    while (c >= 0 && !nothrow_countdown.compare_exchange_weak(c, c - 1)) {
    }
    return c == 0;
}

void* allocate_nothrow(std::size_t size) noexcept {
    if (nothrow_fails()) {
        // A request refused by the countdown still counts as an allocation.
        count();
        return nullptr;
    }
    return allocate(size);
}

}  // namespace

void* operator new(std::size_t size) {
    // A request refused here is not counted, unlike one that malloc fails.
    if (size > throw_limit.load()) throw std::bad_alloc();
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate_nothrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (watching.load()) {
        {
            std::lock_guard<std::mutex> guard(sizes_lock);
            // Growing the vector uses the throwing operator new, so it does not come back to this
            // lock, but it does add to the counts.
            asked.push_back(size);
        }
        // A refusal by size returns before the countdown, so it neither uses up a step nor is
        // counted.
        if (size > refuse_limit.load()) return nullptr;
    }
    return allocate_nothrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace alloc_counter {

long allocations() { return all_allocations.load(); }
void fail_nothrow_at(int index) { nothrow_countdown.store(index); }

thread_count::thread_count() noexcept {
    // Zeroed before the thread is named, so the new count starts from nothing.
    thread_allocations = 0;
    counted_thread = ::GetCurrentThreadId();
}
thread_count::~thread_count() { counted_thread = 0; }
std::int64_t thread_count::so_far() const noexcept { return thread_allocations.load(); }

array_watch::array_watch(std::size_t refuse_above) {
    {
        std::lock_guard<std::mutex> guard(sizes_lock);
        asked.clear();
    }
    // The limit is set before watching starts, so no watched request meets an old limit.
    refuse_limit = refuse_above;
    watching = true;
}

array_watch::~array_watch() {
    watching = false;
    refuse_limit = static_cast<std::size_t>(-1);
}

refuse_throwing::refuse_throwing(std::size_t above) { throw_limit = above; }
refuse_throwing::~refuse_throwing() { throw_limit = static_cast<std::size_t>(-1); }

std::vector<std::size_t> array_watch::sizes() const {
    std::lock_guard<std::mutex> guard(sizes_lock);
    return asked;
}

}  // namespace alloc_counter
