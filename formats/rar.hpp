// RAR archives.
#pragma once

#include "archive/compressor.hpp"

namespace taloris {

class RarObject final : public CompressorObject {
 public:
  RarObject();

  void FindFirstEntry() override;
  void FindNextEntry() override;
  void ScanArchive() override;
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;
};

}  // namespace taloris
