#pragma once
// Watches the nothrow array allocations of the program (the form the
// payload stream uses for its heap block) and can refuse large ones.

#include <cstddef>
#include <vector>

namespace alloc_hook {

class watch {
public:
    // refuse_above: sizes above it yield null while the watch lasts.
    explicit watch(std::size_t refuse_above = static_cast<std::size_t>(-1));
    ~watch();
    watch(const watch&) = delete;
    watch& operator=(const watch&) = delete;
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

}  // namespace alloc_hook
