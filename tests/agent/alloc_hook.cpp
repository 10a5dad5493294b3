/*
 * Replaces two global allocation functions so that tests can record and refuse allocations through
 * state shared by the whole process. A watch arms the nothrow array form, which logs each size
 * before testing it against the limit, so refused requests are listed too. Since the state is
 * shared, guards do not nest: the first destructor to run lifts the limit for all.
 */
#include "alloc_hook.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {
std::atomic<bool> armed{false};
std::atomic<std::size_t> refuse_limit{static_cast<std::size_t>(-1)};
std::mutex sizes_lock;
std::vector<std::size_t> asked;
std::atomic<std::size_t> throw_limit{static_cast<std::size_t>(-1)};
}  // namespace

// Replaces the library's form, which also allocates with malloc().
void* operator new(std::size_t size) {
    if (size > throw_limit.load()) throw std::bad_alloc();
    // A zero size asks for one byte, since malloc(0) may return null and would look like a
    // failure.
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

// Replaces the library's form; plain delete[] frees with free() as the
// library's own does.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (armed.load()) {
        {
            std::lock_guard<std::mutex> guard(sizes_lock);
            // The vector grows through the plain operator new above, so recording does not
            // re-enter this function.
            asked.push_back(size);
        }
        if (size > refuse_limit.load()) return nullptr;
    }
    return std::malloc(size ? size : 1);
}

namespace alloc_hook {

watch::watch(std::size_t refuse_above) {
    {
        std::lock_guard<std::mutex> guard(sizes_lock);
        asked.clear();
    }
    refuse_limit = refuse_above;
    armed = true;
}

watch::~watch() {
    armed = false;
    refuse_limit = static_cast<std::size_t>(-1);
}

refuse_throwing::refuse_throwing(std::size_t above) { throw_limit = above; }

refuse_throwing::~refuse_throwing() { throw_limit = static_cast<std::size_t>(-1); }

std::vector<std::size_t> watch::sizes() const {
    std::lock_guard<std::mutex> guard(sizes_lock);
    return asked;
}

}  // namespace alloc_hook
