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

  void FindFirstEntry() override;
  void FindNextEntry() override;
  void ScanArchive() override;
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // Reads the header at HeaderPos and moves past its data; a header cut
  // short, or none at all, ends the walk.
  void ReadHeader();
  void FillEntry(Bytes header);

  std::array<std::uint8_t, 122> header_{};
};

}  // namespace taloris
