// SPDX-License-Identifier: BSD-2-Clause
// A file layer over a test's own backend (files in memory, failing opens,
// counted reads), and a lister's machinery over it: what a test lends the
// handlers it drives.
#pragma once

#include "archive/compressor.hpp"
#include "library/lister_core.hpp"
#include "platform/file.hpp"
#include "platform/profile.hpp"

namespace testing_support {

class TestFiles {
 public:
  explicit TestFiles(taloris::platform::FileBackend& backend,
                     const taloris::ProfileTraits& profile = taloris::kDosProfile)
      : files_(backend, false), profile_(profile), lister_(profile, backend, false, true) {
    files_.SetFileMode(profile.defaultFileMode);
  }

  // The handler's files open through this layer, under this profile.
  void Lend(taloris::CompressorObject& handler) { handler.Bind({profile_, &files_}); }
  taloris::platform::FileLayer& files() { return files_; }
  // Every reader registered, in detection order, over the same backend.
  taloris::ListerCore& lister() { return lister_; }

 private:
  taloris::platform::FileLayer files_;
  taloris::ProfileTraits profile_;
  taloris::ListerCore lister_;
};

}  // namespace testing_support
