// SPDX-License-Identifier: BSD-2-Clause
// The seam of the files: the system calls behind one small interface, so
// that a caller can feed bytes in memory as a file, and tests and fuzzers
// can make an open fail or watch its flags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace taloris::platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// The flags of every open: the program never writes, never waits on a
// FIFO or device and never takes a terminal as its controlling one.
int ReadOnlyOpenFlags();

class FileBackend {
 public:
  virtual ~FileBackend() = default;
  // Opens a regular file; 0 or an errno value.
  virtual int Open(const std::string& path, int flags, FileHandle& handle) = 0;
  // Up to `size` bytes at `offset`: the count delivered, or -errno.
  virtual std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size,
                              std::uint64_t offset) = 0;
  // 0 or an errno value.
  virtual int Size(FileHandle handle, std::uint64_t& size) = 0;
  virtual void Close(FileHandle handle) = 0;
  // Opens the file whose listing begins, never from a cache; a caching
  // backend keeps it for the opens of the same path that follow.
  virtual int OpenAfresh(const std::string& path, int flags, FileHandle& handle) {
    return Open(path, flags, handle);
  }
  // Open, and the file's size when the open learnt it on the way
  // (`sizeKnown`), so that a cache need not ask for it again.
  virtual int OpenLearningSize(const std::string& path, int flags, FileHandle& handle, std::uint64_t& size,
                               bool& sizeKnown) {
    sizeKnown = false;
    size = 0;
    return Open(path, flags, handle);
  }
  // The `size` bytes at `offset` where the backend holds them in memory
  // already, valid until its next call; empty where it does not, and the
  // caller reads them instead.
  virtual std::span<const std::uint8_t> View(FileHandle /*handle*/, std::size_t /*size*/, std::uint64_t /*offset*/) {
    return {};
  }
};

// The system calls themselves, without a cache. Stateless, so one object
// serves every file layer.
FileBackend& PosixFileBackend();
// The same for paths a walk of folders found to be regular files (the
// folder's own entry type said so, or a stat of the walk's): the open
// costs no stat before it. A path that has become a FIFO or device since
// is opened (never blocking, never as a terminal) and refused by the
// fstat after the open, as the other backend refuses it.
FileBackend& WalkedPosixFileBackend();

// An open's failure for a path that exists but is neither a regular file
// nor a folder (a FIFO, device or socket): never opened at all.
inline constexpr int kNotRegularFile = 0x10000;
// A walk's failure for a file whose size changed while it was read (it
// was cut or rewritten under the walk).
inline constexpr int kFileChanged = 0x10001;

// The text of an errno value or of the two failures above, for people.
std::string ErrorText(int error);

}  // namespace taloris::platform
