// SPDX-License-Identifier: BSD-2-Clause
// Self-extractors with large programs in front. Detection looks for an
// archive behind a DOS program only inside each kind's fixed window of
// the file's head; a Windows-era self-extractor carries a stub of 30 KB
// to several hundred KB, so its archive lies far behind. The deep search
// looks through the whole program for each kind's signature and takes a
// hit only when the archive behind it holds up as a whole: its header
// checksum or CRC where the kind has one, a ZIP's end record and central
// directory pointing back at it, and a walk that reaches the end mark.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_backend.hpp"
#include "taloris/entry.hpp"
#include "taloris/lister.hpp"

namespace taloris {

struct ProgramArchive {
  Kind kind = Kind::Zip;
  std::uint64_t offset = 0;  // where the archive starts in the program
};

// The first archive, in file order, that the deep search accepts in the
// program at `path` (a file starting with "MZ"), read through `backend`.
std::optional<ProgramArchive> FindArchiveInProgram(platform::FileBackend& backend, const std::string& path,
                                                   BuildProfile profile);

// The archive FindArchiveInProgram finds, opened: it reads the program from
// the archive's start to its end, and keeps the program open while it lives.
// NotAnArchive when there is none (or the file cannot be read: the caller
// opened it before and knows why).
// `opened`: as library/lister_state.hpp.
OpenResult OpenArchiveInProgram(platform::FileBackend& backend, const std::string& path, BuildProfile profile,
                                ListerOptions options = {}, Archive::State** opened = nullptr);
// The same for a program read from `source` (a member's window or bytes),
// which the archive owns; `name` stands in for the file name.
OpenResult OpenArchiveInProgram(std::unique_ptr<platform::FileBackend> source, const std::string& name,
                                BuildProfile profile, ListerOptions options = {}, Archive::State** opened = nullptr);

}  // namespace taloris
