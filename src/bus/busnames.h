// The names under which the HID service appears on the bus.
#pragma once

namespace qn::bus {

inline constexpr const char* kServiceName = "vorn.zorvik.Quorrin.Hid";
inline constexpr const char* kObjectPath = "/vorn/zorvik/Quorrin/Hid";
inline constexpr const char* kInterfaceName = "vorn.zorvik.Quorrin.Hid";

}  // namespace qn::bus
