// SPDX-License-Identifier: BSD-2-Clause
// The build profile: the few places where the DOS and the OS/2 build of the
// program behave differently. Each executable fixes one at start-up; a
// library caller may pick either (DOS is the default).
#pragma once

#include <cstdint>

namespace taloris {

enum class BuildProfile : std::uint8_t { Dos, Os2 };

struct ProfileTraits {
  std::uint8_t searchAttributes;  // directory-search attribute mask
  std::uint8_t defaultFileMode;   // the run time's file-open mode outside a frame
  std::uint32_t countMask;        // width of BytesRead and of the detection count
  bool longDisplayNames;          // name column: long names instead of 8.3 cuts
  std::uint32_t stripPathLimit;   // StripPath cut (0: not cut)
};

void SetBuildProfile(BuildProfile profile);
BuildProfile CurrentBuildProfile();
const ProfileTraits& Profile();

}  // namespace taloris
