// SPDX-License-Identifier: BSD-2-Clause
// One virtual file made of pieces (extents) of another open file: a file
// inside a disc or disk image, or a member stored in an archive, read in
// place. Every open, whatever its path, opens the virtual file, read-only.
//
// The underlying backend and its handle belong to the caller and must
// outlive the source; the source never closes the handle.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/file_backend.hpp"

namespace taloris::platform {

struct Extent {
  std::uint64_t offset = 0;  // in the underlying file
  std::uint64_t length = 0;
};

class ExtentSource final : public FileBackend {
 public:
  // The virtual file is the extents one after the other. Empty extents are
  // dropped; the list ends at the first extent whose end, or whose sum
  // with the ones before it, would not fit in 63 bits.
  ExtentSource(FileBackend& under, FileHandle handle, std::span<const Extent> extents);

  // The virtual file's size: the sum of the extents kept.
  std::uint64_t VirtualSize() const { return ends_.empty() ? 0 : ends_.back(); }

  int Open(const std::string& path, int flags, FileHandle& handle) override;
  // A read that meets a short or failed read of the underlying file stops
  // there: it delivers what it has, or the failure when it has nothing.
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) override;
  int Size(FileHandle handle, std::uint64_t& size) override;
  void Close(FileHandle handle) override;

 private:
  FileBackend& under_;
  FileHandle handle_;
  std::vector<Extent> extents_;
  // ends_[i]: the virtual offset just past extent i.
  std::vector<std::uint64_t> ends_;
};

}  // namespace taloris::platform
