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
OpenResult OpenOnSource(BuildProfile profile, std::unique_ptr<platform::FileBackend> source,
                        std::string_view name = {}, ListerOptions options = {});

}  // namespace taloris
