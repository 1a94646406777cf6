// SPDX-License-Identifier: BSD-2-Clause
// Both builds of the program come from this file; the OS/2 build is
// compiled with VELQUIST_OS2_BUILD.
#include "platform/profile.hpp"
#include "programs/velquist/program.hpp"

int main(int argc, char** argv) {
#ifdef VELQUIST_OS2_BUILD
  return taloris::RunVelquist(taloris::kOs2Profile, argc, argv);
#else
  return taloris::RunVelquist(taloris::kDosProfile, argc, argv);
#endif
}
