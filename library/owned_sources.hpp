// SPDX-License-Identifier: BSD-2-Clause
// Byte sources that own what they read: a file held open on a backend, a
// window of such a file (a member stored in place, the archive behind a
// program), and bytes unpacked into a spool. An archive opened on one
// (OpenOnSource) keeps it, and with it the file, for as long as it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/extent_source.hpp"
#include "platform/file_backend.hpp"
#include "platform/memory_source.hpp"
#include "platform/spool.hpp"

namespace taloris {

// A file opened read-only on a backend, closed with the object.
class OpenFile {
 public:
  OpenFile(platform::FileBackend& backend, const std::string& path);
  // The same on a backend that the file owns (a window, bytes in memory).
  OpenFile(std::unique_ptr<platform::FileBackend> backend, const std::string& path);
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // 0, or the errno value of the failed open or size.
  int Error() const { return error_; }
  bool IsOpen() const { return handle_ != platform::kNoFile; }
  std::uint64_t Size() const { return size_; }
  platform::FileBackend& Backend() { return backend_; }
  platform::FileHandle Handle() const { return handle_; }

  // Exactly `size` bytes at `offset`, or false.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size);
  // The same into a vector; empty when they cannot be read.
  std::vector<std::uint8_t> Bytes(std::uint64_t offset, std::size_t size);

 private:
  std::unique_ptr<platform::FileBackend> owned_;
  platform::FileBackend& backend_;
  platform::FileHandle handle_ = platform::kNoFile;
  int error_ = 0;
  std::uint64_t size_ = 0;
};

// A backend that reads through a `Source` over what it keeps alive: the
// source is made from the kept object (`make(*kept)`) and lives no longer.
template <typename Kept, typename Source>
class KeepingSource final : public platform::FileBackend {
 public:
  template <typename Make>
  KeepingSource(Kept kept, Make make) : kept_(std::move(kept)), source_(make(*kept_)) {}

  int Open(const std::string& path, int flags, platform::FileHandle& handle) override {
    return source_.Open(path, flags, handle);
  }
  std::int64_t ReadAt(platform::FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) override {
    return source_.ReadAt(handle, buffer, size, offset);
  }
  int Size(platform::FileHandle handle, std::uint64_t& size) override { return source_.Size(handle, size); }
  void Close(platform::FileHandle handle) override { source_.Close(handle); }

 private:
  Kept kept_;
  Source source_;
};

// A window of extents of an open file that it owns.
inline std::unique_ptr<platform::FileBackend> WindowOf(std::unique_ptr<OpenFile> file,
                                                       std::span<const platform::Extent> extents) {
  return std::make_unique<KeepingSource<std::unique_ptr<OpenFile>, platform::ExtentSource>>(
      std::move(file),
      [extents](OpenFile& kept) { return platform::ExtentSource(kept.Backend(), kept.Handle(), extents); });
}

// A member's bytes unpacked into a spool that the source owns, with every
// other source of them.
inline std::unique_ptr<platform::FileBackend> SpoolOf(std::shared_ptr<platform::Spool> spool) {
  return std::make_unique<KeepingSource<std::shared_ptr<platform::Spool>, platform::ExtentSource>>(
      std::move(spool), [](platform::Spool& kept) {
        const platform::Extent whole{0, kept.Written()};
        return platform::ExtentSource(kept, 0, std::span(&whole, 1));
      });
}

}  // namespace taloris
