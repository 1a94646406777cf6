// SPDX-License-Identifier: BSD-2-Clause
#include "platform/profile.hpp"

#include "platform/file.hpp"

namespace taloris {
namespace {

// Keeps one process-wide profile, DOS until set, and picks its traits at each call; setting it
// also passes that profile's file mode on.
constexpr ProfileTraits kDosTraits{0x3F, 2, 0xFFFF, false, 79};
constexpr ProfileTraits kOs2Traits{0x37, 66, 0xFFFFFFFF, true, 0};

BuildProfile current = BuildProfile::Dos;

}  // namespace

void SetBuildProfile(BuildProfile profile) {
  current = profile;
  // Needs current stored first, since Profile() reads it.
  platform::SetFileMode(Profile().defaultFileMode);
}

BuildProfile CurrentBuildProfile() { return current; }

const ProfileTraits& Profile() {
  return current == BuildProfile::Os2 ? kOs2Traits : kDosTraits;
}

}  // namespace taloris
