// The names of the HID service as a client sees them.
#pragma once

namespace qn::e2e {

inline constexpr const char* kHidName = "vorn.zorvik.Quorrin.Hid";
inline constexpr const char* kHidPath = "/vorn/zorvik/Quorrin/Hid";
inline constexpr const char* kHidInterface = "vorn.zorvik.Quorrin.Hid";

}  // namespace qn::e2e
