// SPDX-License-Identifier: BSD-2-Clause
// Archives on byte sources of the library's own: a file inside a disc or
// disk image, or a member read in place, served by a backend such as
// platform::ExtentSource.
#pragma once

#include <memory>
#include <string_view>

#include "platform/file_backend.hpp"
#include "taloris/lister.hpp"

namespace taloris {

// Opens `source` as an archive, as Lister::Open opens a file: detection
// reads it through a lister core of `profile`, and the archive owns the
// source (whatever the source reads from must outlive the archive).
// `name` stands in for the file name.
// The catalogue's way into a lister.
struct ListerAccess {
  // A lister for the files a walk of folders found to be regular
  // (platform::WalkedPosixFileBackend: no stat before each open). A file
  // it finds no archive in stays open, with the head its detection read,
  // until ReleaseUnrecognised or the next open of a path.
  static Lister ForWalkedFiles(BuildProfile profile, ListerOptions options);
  // Where that file opens again at no cost: by its path, with
  // platform::ReadOnlyOpenFlags(). Any other path opens as usual.
  static platform::FileBackend& Unrecognised(Lister& lister);
  static void ReleaseUnrecognised(Lister& lister);
};

OpenResult OpenOnSource(BuildProfile profile, std::unique_ptr<platform::FileBackend> source,
                        std::string_view name = {}, ListerOptions options = {});

}  // namespace taloris
