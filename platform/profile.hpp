// SPDX-License-Identifier: BSD-2-Clause
// The build profiles: the few places where the DOS and the OS/2 build of
// the program behave differently. A lister holds one; each executable
// fixes its own.
#pragma once

#include <cstdint>

namespace taloris {

struct ProfileTraits {
  std::uint8_t searchAttributes;  // directory-search attribute mask
  std::uint8_t defaultFileMode;   // the run time's file-open mode outside a frame
  std::uint32_t countMask;        // width of the detection count
  bool longDisplayNames;          // name column: long names instead of 8.3 cuts
  std::uint32_t stripPathLimit;   // StripPath cut (0: not cut)
};

inline constexpr ProfileTraits kDosProfile{0x3F, 2, 0xFFFF, false, 79};
inline constexpr ProfileTraits kOs2Profile{0x37, 66, 0xFFFFFFFF, true, 0};

}  // namespace taloris
