// SPDX-License-Identifier: BSD-2-Clause
// The cache of the file being listed.
//
// Every format operation opens the archive, seeks, reads one header and
// closes it again, and the scan walks the archive once before the listing
// walks it again: two opens and a few small reads per entry. This backend
// keeps the file that detection opened (OpenAfresh), with a read-ahead block
// of it, until the next detection or Release(). An open of that same path
// then takes no system call, nor does a read that falls inside the block;
// a read outside it refills the block from the file.
//
// What follows from it: the listing of one archive reads the one file its
// detection opened, consistently, even if the path is replaced or removed
// meanwhile; the next detection opens the path afresh and sees whatever is
// there then. The block only ever holds bytes read from that descriptor, and
// a read gives no more than the descriptor gave. The size is the one first
// asked for while the file is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file.hpp"

namespace taloris::platform {

class CachedFileBackend final : public FileBackend {
 public:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  explicit CachedFileBackend(FileBackend& inner) : inner_(inner) {}
  CachedFileBackend(const CachedFileBackend&) = delete;
  CachedFileBackend& operator=(const CachedFileBackend&) = delete;
  ~CachedFileBackend() override { Release(); }

  int Open(const std::string& path, int flags, FileHandle& handle) override;
  int OpenAfresh(const std::string& path, int flags, FileHandle& handle) override;
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override;
  int Size(FileHandle handle, std::uint64_t& size) override;
  void Close(FileHandle handle) override;

  // Stops keeping the file; it is closed now, or by its holder's Close.
  void Release();
  // Takes over the file `other` keeps (not lent out), with its block.
  void TakeKeptFile(CachedFileBackend& other);

 private:
  bool IsKept(FileHandle handle) const { return kept_ && handle == keptHandle_; }
  bool BlockHolds(std::uint64_t offset, std::size_t size) const;
  std::int64_t ReadKept(void* buffer, std::size_t size, std::uint64_t offset);

  FileBackend& inner_;
  // The kept file. It is lent to one holder at a time: a second open of the
  // path while the first is still open goes to the inner backend.
  bool kept_ = false;
  bool lent_ = false;
  std::string keptPath_;
  int keptFlags_ = 0;
  FileHandle keptHandle_ = kNoFile;
  bool sizeKnown_ = false;
  std::uint64_t size_ = 0;
  // The read-ahead block: blockLength_ bytes of the file from blockStart_.
  // A block shorter than kBlockSize reached the end of the file.
  std::unique_ptr<std::uint8_t[]> block_;
  bool blockValid_ = false;
  std::uint64_t blockStart_ = 0;
  std::size_t blockLength_ = 0;
};

}  // namespace taloris::platform
