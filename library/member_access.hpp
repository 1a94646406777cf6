// SPDX-License-Identifier: BSD-2-Clause
// What the library's own code reads of an open archive beyond its public
// face: where the current entry's data lies, and how to read its file.
#pragma once

#include <string>

#include "library/nested.hpp"
#include "platform/file_backend.hpp"
#include "taloris/lister.hpp"

namespace taloris {

struct MemberPlace {
  // The archive's file is opened by `path` through `backend`, which lives
  // as long as the archive.
  platform::FileBackend* backend = nullptr;
  std::string path;
  // The entry the archive's iteration stands on.
  nesting::Member member;
};

// The library's way into an archive's state.
struct ArchiveAccess {
  static MemberPlace CurrentMember(Archive& archive);
};

inline MemberPlace CurrentMemberOf(Archive& archive) { return ArchiveAccess::CurrentMember(archive); }

}  // namespace taloris
