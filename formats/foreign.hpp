// SPDX-License-Identifier: BSD-2-Clause
// The kinds that share the shelves with the ten: RAR 5, 7z, CAB, TAR
// (plain or compressed), and single files compressed by gzip or bzip2.
// Their directories are read through libarchive, except a gzip file's,
// whose header and trailer say all there is. RAR 5, 7z and CAB archives
// are also found behind a Windows program (a self-extractor), where the
// program's last section ends.
//
// A walk here keeps its file and libarchive's reader open from the first
// step to the last: libarchive reads an archive as one stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "archive/compressor.hpp"

struct archive;

namespace taloris {

enum class ForeignKind : std::uint8_t { Rar5, SevenZip, Cab, Tar, Gzip, Bzip2 };

class ForeignObject : public CompressorObject {
 public:
  explicit ForeignObject(ForeignKind kind);
  ~ForeignObject() override;

  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override;

 private:
  WalkStep First() override;
  WalkStep Next() override;
  // libarchive's next header as the entry; the walk's end, cut or error.
  WalkStep NextHeader();
  // A gzip file's one entry, from its header and trailer.
  WalkStep GzipEntry();
  // A bzip2 file's one entry: the stream keeps no name, size or time.
  WalkStep Bzip2Entry();
  void CloseReader();

  // libarchive's callbacks, reading the file from start_.
  friend struct ForeignCallbacks;

  ForeignKind kind_;
  // Where the archive starts in the file (past a Windows program).
  std::uint64_t start_ = 0;
  std::unique_ptr<platform::BinaryFile> file_;
  struct archive* reader_ = nullptr;
  std::uint64_t size_ = 0;  // of the file, from the walk's first step
  std::vector<std::uint8_t> block_;
  bool done_ = false;  // the single entry of a compressed file was given
};

template <ForeignKind K>
class ForeignReader final : public ForeignObject {
 public:
  ForeignReader() : ForeignObject(K) {}
};

}  // namespace taloris
