// LHA archives.
#pragma once

#include "archive/compressor.hpp"

namespace taloris {

class LhaObject final : public CompressorObject {
 public:
  LhaObject();

  void FindFirstEntry() override;
  void FindNextEntry() override;
  void ScanArchive() override;
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;
};

}  // namespace taloris
