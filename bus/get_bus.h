#pragma once
namespace msgbus {

struct bus;
// The msgbus::bus of the msgbus.dll that the bus binding already loaded from
// the executable's folder, or null. Never loads the library, takes no
// reference on it and writes no record.
bus* get_bus() noexcept;
}  // namespace msgbus
