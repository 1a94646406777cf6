// SPDX-License-Identifier: BSD-2-Clause
// The program: banner, usage, the walk over the files that match the
// argument, and the listing sequence on each detected archive.
#pragma once

namespace taloris {

namespace platform {
class Console;
class FileBackend;
}
class CompressorObject;
class TextOut;
struct ProfileTraits;
struct WalkStep;

// The fixed sequence on an accepted archive: an empty line, the scan, the
// information block, then one line per entry. Tests and fuzzers run it on
// one file without a folder walk. Returns how the listing walk ended (an
// entry when a failed write stopped it), or the scan's failed read, after
// which no entry is listed.
WalkStep ListArchive(CompressorObject& handler, TextOut& out);

// Runs the whole program in the build profile; returns the exit code: 0,
// or 1 after a failed write of standard output (reported on standard error
// as "<program name>: write error: <reason>") or after a read that failed
// while an archive was listed ("<program name>: <file>: read error:
// <reason>", and the listing goes on with the next file).
struct ProgramSetting {
  // Files are the system's, output goes to standard output, unless a test
  // lends a backend or a console of its own.
  platform::FileBackend* files = nullptr;
  platform::Console* console = nullptr;
};
int RunVelquist(const ProfileTraits& profile, int argc, const char* const* argv, const ProgramSetting& setting = {});

}  // namespace taloris
