// SPDX-License-Identifier: BSD-2-Clause
// MDCD archives: from offset 0, a plain sequence of fixed 122-byte headers,
// each followed at once by its entry's data.
#pragma once

#include <array>
#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class MdcdObject final : public CompressorObject {
 public:
  MdcdObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  WalkStep First() override { return ReadHeader(); }
  WalkStep Next() override { return ReadHeader(); }
  // Reads the header at HeaderPos and moves past its data; a header cut
  // short, or none at all, ends the walk.
  WalkStep ReadHeader();
  void FillEntry(Bytes header);

  std::array<std::uint8_t, 122> header_{};
};

}  // namespace taloris
