#pragma once
// Every interface id that the system answers or asks for, as
// (first half, second half) in storage order. Plain values: the same under
// every compiler (the layout of the tables is agent/component.h's business).

#include "agent/component.h"

namespace ids {
constexpr InterfaceId IZqBaseInterface{0xbc90fca366551ab3ull, 0x514be292f7c5425full};
constexpr InterfaceId IServPlugin{0x983304d0414e2323ull, 0xe952825d7c884176ull};
constexpr InterfaceId IUserProcessImplementation{0x9217acdfb27e5ba3ull, 0x1cc953609ca646b6ull};
constexpr InterfaceId IUserProcessStopEvent{0x911e5aade7e676e8ull, 0x3bc8eb4d11da4042ull};
constexpr InterfaceId ISafeElevatedRunClient{0x9fde8942576bd266ull, 0xdc08006255ee4594ull};
constexpr InterfaceId FrameworkMainObject{0xab023426c0e83300ull, 0x17679a968482482full};
constexpr InterfaceId IProductInfo{0x666b97245666c9d0ull, 0xf666c93d61084666ull};
constexpr InterfaceId imsgbus{0xaa617355b06721f0ull, 0xfe27bd12ba2248dfull};
constexpr InterfaceId msgbus_bus{0x81545151a4e72244ull, 0xd17fef4f16524321ull};
constexpr InterfaceId ibus_config{0xa7e80e7eee184d08ull, 0xf4eeb3e76b424ed9ull};
constexpr InterfaceId ibus_config2{0xa1e1d40f33a5e9d8ull, 0x5767eb840607475aull};
constexpr InterfaceId ibus_config3{0x9f95b2ff0b39b462ull, 0xa243b90534344950ull};

// Not an interface: the value that IUserProcessStopEvent::GetStopEventId reports.
constexpr InterfaceId StopEventId{0xb1cc0934ec2fb510ull, 0xd036eab85c994f5dull};
}  // namespace ids
