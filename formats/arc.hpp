// SPDX-License-Identifier: BSD-2-Clause
// ARC archives, and PAK and ARC7 archives, which share their layout; plain
// or behind a DOS self-extractor. Each entry is a 29-byte header followed by
// its data, up to a header whose method is 0. PAK and ARC7 are told apart
// from ARC only by the methods of their entries.
#pragma once

#include <array>
#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class ArcObject final : public CompressorObject {
 public:
  ArcObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  WalkStep First() override { return ReadHeader(); }
  WalkStep Next() override { return ReadHeader(); }
  // Reads the header at HeaderPos and steps past the entry's data.
  WalkStep ReadHeader();
  void FillEntry(Bytes header);

  // The header last read.
  std::array<std::uint8_t, 29> header_{};
};

}  // namespace taloris
