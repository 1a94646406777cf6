// SPDX-License-Identifier: BSD-2-Clause
// Both builds of the program come from this file; the OS/2 build is
// compiled with VELQUIST_OS2_BUILD.
#include "programs/velquist/program.hpp"
#include "platform/profile.hpp"

int main(int argc, char** argv) {
#ifdef VELQUIST_OS2_BUILD
  taloris::SetBuildProfile(taloris::BuildProfile::Os2);
#else
  taloris::SetBuildProfile(taloris::BuildProfile::Dos);
#endif
  return taloris::RunVelquist(argc, argv);
}
