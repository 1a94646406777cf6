// SPDX-License-Identifier: BSD-2-Clause
// What the library's own code reads of an open archive beyond its public
// face: where the current entry's data lies, and how to read its file.
#pragma once

#include <string>

#include "library/nested.hpp"
#include "platform/file_backend.hpp"
#include "taloris/lister.hpp"

namespace taloris {

struct EntryFacts;

struct MemberPlace {
  // The archive's file is opened by `path` through `backend`, which lives
  // as long as the archive.
  platform::FileBackend* backend = nullptr;
  std::string path;
  // The entry the archive's iteration stands on.
  nesting::Member member;
};

// Where the current entry's data lies and what its reader says of it.
struct EntryData {
  platform::FileBackend* backend = nullptr;  // opens the archive's file by `path`
  std::string_view path;
  Kind kind = Kind::Zip;
  const EntryFacts* facts = nullptr;
};

// The library's way into an archive's state.
struct ArchiveAccess {
  static MemberPlace CurrentMember(Archive& archive);
  static EntryData CurrentData(Archive& archive);
};

inline MemberPlace CurrentMemberOf(Archive& archive) { return ArchiveAccess::CurrentMember(archive); }

}  // namespace taloris
