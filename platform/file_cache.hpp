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
// The block is sized to what is read: a read that lands far from the block
// (the next header of an archive whose members are large) fetches what it
// asks for, or kSmallestFetch if that is more, so that a header's name and
// fields after it come with it; while reads land in or just behind the
// block (headers close together, a directory read in order) the read-ahead
// doubles, up to kBlockSize. A run of headers therefore costs a few reads,
// and an archive of large members costs little more than its headers.
//
// What follows from it: the listing of one archive reads the one file its
// detection opened, consistently, even if the path is replaced or removed
// meanwhile; the next detection opens the path afresh and sees whatever is
// there then. The block only ever holds bytes read from that descriptor, and
// a read gives no more than the descriptor gave. The size is the one the
// open learnt (the system's backend checks the file after opening it), or
// else the one first asked for while the file is kept; a walk compares it
// with the size now to see a file that changed under it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "platform/file_backend.hpp"

namespace taloris::platform {

class CachedFileBackend final : public FileBackend {
 public:
  // The largest read-ahead, and the least a read that misses fetches.
  static constexpr std::size_t kBlockSize = 64 * 1024;
  static constexpr std::size_t kSmallestFetch = 512;

  explicit CachedFileBackend(FileBackend& inner) : inner_(inner) {}
  CachedFileBackend(const CachedFileBackend&) = delete;
  CachedFileBackend& operator=(const CachedFileBackend&) = delete;
  ~CachedFileBackend() override { Release(); }

  int Open(const std::string& path, int flags, FileHandle& handle) override;
  int OpenAfresh(const std::string& path, int flags, FileHandle& handle) override;
  // Defined here: a read inside the block, through a layer that knows this
  // class, costs a copy and no call.
  [[gnu::always_inline]] std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size,
                                             std::uint64_t offset) override {
    if (IsKept(handle) && BlockHolds(offset, size)) return CopyFromBlock(buffer, size, offset);
    return ReadMissed(handle, buffer, size, offset);
  }
  int Size(FileHandle handle, std::uint64_t& size) override;
  // The kept file's bytes where the block holds all of them.
  std::span<const std::uint8_t> View(FileHandle handle, std::size_t size, std::uint64_t offset) override {
    if (!IsKept(handle) || !blockValid_ || offset < blockStart_ || offset - blockStart_ > blockLength_ ||
        size > blockLength_ - (offset - blockStart_)) {
      return {};
    }
    return {block_.get() + (offset - blockStart_), size};
  }
  // The size the system gives now, not the one kept.
  int FreshSize(FileHandle handle, std::uint64_t& size) { return inner_.Size(handle, size); }
  void Close(FileHandle handle) override {
    if (IsKept(handle)) {
      lent_ = false;
      return;
    }
    inner_.Close(handle);
  }

  // Changes whenever the cache starts keeping a file: a caller that saw the
  // kept path equal to its own while KeptSerial() had a value knows the two
  // are still equal as long as it has that value.
  std::uint64_t KeptSerial() const { return keptSerial_; }
  // The open of a path and flags that the caller knows to be the kept ones
  // (see KeptSerial): lends the kept file when it is free, exactly as Open
  // would; false otherwise, and nothing changes.
  bool LendKept(FileHandle& handle) {
    if (!kept_ || lent_) return false;
    lent_ = true;
    handle = keptHandle_;
    return true;
  }
  // `handle` is the kept file.
  bool IsKept(FileHandle handle) const { return kept_ && handle == keptHandle_; }

  // The first `size` bytes of the kept file where the block holds them
  // all, from a read at its start: the block then stays as it is, and a
  // read outside it goes to the file without being kept, until
  // UnpinBlock() (or Release). Empty, and nothing pinned, otherwise.
  std::span<const std::uint8_t> PinHead(std::size_t size) {
    if (!kept_ || !blockValid_ || blockStart_ != 0 || blockLength_ < size) return {};
    pinned_ = true;
    return {block_.get(), size};
  }
  void UnpinBlock() { pinned_ = false; }

  // Stops keeping the file; it is closed now, or by its holder's Close.
  void Release();
  // Takes over the file `other` keeps (not lent out), with its block.
  void TakeKeptFile(CachedFileBackend& other);

 private:
  bool BlockHolds(std::uint64_t offset, std::size_t size) const {
    if (!blockValid_ || offset < blockStart_ || offset - blockStart_ > blockLength_) return false;
    const std::uint64_t available = blockLength_ - (offset - blockStart_);
    return size <= available || blockReachesEnd_;
  }
  // The read-ahead for a read at `offset` that the block misses: doubled
  // when it lands in the block or within the read-ahead behind it, back to
  // the least otherwise.
  std::size_t ReadAheadFor(std::uint64_t offset) const {
    const bool close = blockValid_ && offset >= blockStart_ && offset - blockStart_ <= blockLength_ + readAhead_;
    return close ? std::min(2 * readAhead_, kBlockSize) : kSmallestFetch;
  }
  [[gnu::always_inline]] std::int64_t CopyFromBlock(void* buffer, std::size_t size, std::uint64_t offset) const {
    const std::size_t skip = static_cast<std::size_t>(offset - blockStart_);
    const std::size_t count = std::min(size, blockLength_ - skip);
    // The whole read, the common case, as a copy of the size asked for: a
    // header of fixed size is then a few moves.
    if (count == size) {
      std::memcpy(buffer, block_.get() + skip, size);
    } else {
      std::memcpy(buffer, block_.get() + skip, count);
    }
    return static_cast<std::int64_t>(count);
  }
  // A read of another file, or outside the block.
  std::int64_t ReadMissed(FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset);

  FileBackend& inner_;
  // The kept file. It is lent to one holder at a time: a second open of the
  // path while the first is still open goes to the inner backend.
  bool kept_ = false;
  bool lent_ = false;
  std::string keptPath_;
  int keptFlags_ = 0;
  FileHandle keptHandle_ = kNoFile;
  std::uint64_t keptSerial_ = 1;
  bool sizeKnown_ = false;
  std::uint64_t size_ = 0;
  // The read-ahead block: blockLength_ bytes of the file from blockStart_,
  // in a buffer of kBlockSize; blockReachesEnd_ when the file ended before
  // the fetch did. readAhead_: what the last fetch would read at least.
  std::unique_ptr<std::uint8_t[]> block_;
  bool blockValid_ = false;
  bool blockReachesEnd_ = false;
  std::uint64_t blockStart_ = 0;
  std::size_t blockLength_ = 0;
  std::size_t readAhead_ = kSmallestFetch;
  // Someone looks at the block in place (PinHead).
  bool pinned_ = false;
};

}  // namespace taloris::platform
