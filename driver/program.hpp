// The program: banner, usage, the walk over the files that match the
// argument, and the listing sequence on each detected archive.
#pragma once

namespace taloris {

// Runs the whole program in the current build profile; returns the exit
// code (always 0).
int RunVelquist(int argc, const char* const* argv);

}  // namespace taloris
