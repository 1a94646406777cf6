// ZIP archives, plain or behind a DOS self-extractor: the chain of local
// file headers is walked from the first to the central directory, whose
// first header gives the version needed and the authenticity mark.
#pragma once

#include <array>
#include <cstdint>

#include "archive/compressor.hpp"

namespace taloris {

class ZipObject final : public CompressorObject {
 public:
  ZipObject();

  void FindFirstEntry() override;
  void FindNextEntry() override;
  void ScanArchive() override;
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // Reads the header at HeaderPos; at the central directory, takes its
  // facts when asked to, and ends the walk.
  void ReadHeader(bool takeCentralFacts);
  void FillEntry(ArchiveFile& file, Bytes header);
  void TakeCentralFacts(ArchiveFile& file, Bytes header);

  // The highest version needed of the local headers since FindFirstEntry.
  std::uint16_t maxVersion_ = 0;
  // The 42 bytes that follow a header's 4-byte signature.
  std::array<std::uint8_t, 42> header_{};
  // Whether the last local header read filled Entry.
  bool filled_ = false;
};

}  // namespace taloris
