#pragma once
// Calls into an object the way a Microsoft-built peer does: through its
// table, slot by index, with the object first.

#include <cstddef>

namespace raw {

inline void** table_of(void* object) { return *static_cast<void***>(object); }

template <typename R, typename... A>
R call(void* object, std::size_t slot, A... arguments) {
    using fn = R (*)(void*, A...);
    return reinterpret_cast<fn>(table_of(object)[slot])(object, arguments...);
}

}  // namespace raw
