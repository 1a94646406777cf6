// SPDX-License-Identifier: BSD-2-Clause
// ARJ archives, plain or behind a DOS self-extractor: a main header, then
// a local header and the packed data of each entry, then an end marker (a
// header of size 0). The main header gives the version needed and the
// security envelope.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/compressor.hpp"

namespace taloris {

class ArjObject final : public CompressorObject {
 public:
  ArjObject();

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  // The main header, then the first local header.
  WalkStep First() override;
  WalkStep Next() override;
  // Reads the fixed part of the header at HeaderPos; false on a short read.
  // `endMark`: the header read is the end marker.
  bool ReadHeaderRecord(ArchiveFile& file, bool& endMark);
  // The local header just read into Facts, HeaderPos past its data; or
  // the end of the walk.
  WalkStep ReadLocalHeader(ArchiveFile& file);
  void FillEntry(ArchiveFile& file, std::uint64_t dataPos);
  // The name-and-comment area of the header at HeaderPos, as much of it
  // as the file holds; valid until the next call.
  std::string_view ReadNameAndComment(ArchiveFile& file);
  // The entry's comment, host, attributes or mode, garbling and Unix time.
  void TakeMetadata(std::string_view area, std::uint8_t host);
  // The position behind the header at `headerStart`: past its CRC and any
  // extended headers.
  std::uint64_t EndOfHeader(ArchiveFile& file, std::uint64_t headerStart);

  // The fixed part shared by main and local headers, as read last.
  static constexpr std::uint32_t kHeaderRecordSize = 34;
  std::array<std::uint8_t, kHeaderRecordSize> header_{};
  // The last header's name and comment; its storage is kept.
  std::string area_;
};

}  // namespace taloris
