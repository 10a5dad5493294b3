#pragma once
// Counts the heap allocations of one thread through the replaced global
// operator new of this program (every form a std::wstring or a new[] uses).

#include <cstdint>

namespace bench {

class allocation_count {
public:
    allocation_count() noexcept;   // starts counting on this thread
    ~allocation_count();
    allocation_count(const allocation_count&) = delete;
    allocation_count& operator=(const allocation_count&) = delete;
    std::int64_t so_far() const noexcept;
};

}  // namespace bench
