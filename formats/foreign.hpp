// SPDX-License-Identifier: BSD-2-Clause
// The kinds that share the shelves with the ten: RAR 5, 7z, CAB, TAR
// (plain or compressed), and single files compressed by gzip or bzip2.
// Their directories are read through libarchive, except a gzip file's,
// whose header and trailer say all there is. RAR 5, 7z and CAB archives
// are also found behind a Windows program (a self-extractor), where the
// program's last section ends.
//
// libarchive reads an archive as one stream: a walk's first step reads the
// whole directory into a list, which the steps then give out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  // One entry of the directory, as the first step read it.
  struct ForeignEntry {
    std::size_t nameAt = 0, nameSize = 0;  // in names_
    std::uint64_t size = 0, packed = 0, position = 0;
    std::uint32_t mtime = 0;
    bool stamped = false, folder = false;
  };

  WalkStep First() override;
  WalkStep Next() override;
  // The whole directory into entries_, and how the walk ends into end_.
  void ReadDirectory();
  // libarchive's next header into entries_; false at the end.
  bool ReadHeader();
  void TakeEntry(const ForeignEntry& kept);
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
  std::vector<ForeignEntry> entries_;
  std::string names_;
  NameString method_;  // the same for every entry of an archive
  std::size_t next_ = 0;
  WalkStep end_;
};

template <ForeignKind K>
class ForeignReader final : public ForeignObject {
 public:
  ForeignReader() : ForeignObject(K) {}
};

}  // namespace taloris
