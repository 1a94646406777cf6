// SPDX-License-Identifier: BSD-2-Clause
// HYP archives: from offset 0, a plain sequence of headers, each followed
// at once by its entry's data. The first header's version byte names the
// program version.
#pragma once

#include <array>
#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class HypObject final : public CompressorObject {
 public:
  HypObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The first header also names the version.
  WalkStep First() override;
  WalkStep Next() override;
  // Reads the header at HeaderPos into Facts and moves past its data; a
  // header cut short, or none at all, ends the walk.
  WalkStep ReadHeader();
  void FillEntry(Bytes header);

  // 22 fixed bytes and a name of up to 255.
  std::array<std::uint8_t, 277> header_{};
};

}  // namespace taloris
