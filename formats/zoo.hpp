// ZOO archives.
#pragma once

#include "archive/compressor.hpp"

namespace taloris {

class ZooObject final : public CompressorObject {
 public:
  ZooObject();

  void FindFirstEntry() override;
  void FindNextEntry() override;
  void ScanArchive() override;
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;
};

}  // namespace taloris
