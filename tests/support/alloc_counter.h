#pragma once
// The program's own global operator new (alloc_counter.cpp, linked only into
// the programs that want it): every form counts, a nothrow one can be made
// to fail, and the nothrow array form (the one the payload stream uses) can
// be watched and refused by size.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace alloc_counter {

// Allocations of every form and thread since the program started, failed
// nothrow ones included.
long allocations();

// The nothrow allocation with this index from now on fails (0: the next
// one); -1 lets all succeed.
void fail_nothrow_at(int index);

// Counts the allocations made on the thread that made it, while it lasts.
class thread_count {
public:
    thread_count() noexcept;
    ~thread_count();
    thread_count(const thread_count&) = delete;
    thread_count& operator=(const thread_count&) = delete;
    std::int64_t so_far() const noexcept;
};

// Records the sizes of nothrow array allocations while it lasts, and makes
// those above refuse_above yield null.
class array_watch {
public:
    explicit array_watch(std::size_t refuse_above = static_cast<std::size_t>(-1));
    ~array_watch();
    array_watch(const array_watch&) = delete;
    array_watch& operator=(const array_watch&) = delete;
    // The sizes asked for so far.
    std::vector<std::size_t> sizes() const;
};

// Plain (throwing) allocations of more than above bytes throw
// std::bad_alloc while it lasts, as they do when memory runs out.
class refuse_throwing {
public:
    explicit refuse_throwing(std::size_t above);
    ~refuse_throwing();
    refuse_throwing(const refuse_throwing&) = delete;
    refuse_throwing& operator=(const refuse_throwing&) = delete;
};

}  // namespace alloc_counter
