// SPDX-License-Identifier: BSD-2-Clause
// DWC archives: the directory and a trailer ending in "DWC" close the
// file, so the reader works from the end and finds an archive behind a DOS
// self-extractor the same way.
#pragma once

#include <array>
#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class DwcObject final : public CompressorObject {
 public:
  DwcObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The directory's place from the trailer, then its first entry.
  WalkStep First() override;
  WalkStep Next() override;
  void FillEntry(Bytes record);

  // One directory entry.
  std::array<std::uint8_t, 34> record_{};
};

}  // namespace taloris
