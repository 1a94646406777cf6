// SPDX-License-Identifier: BSD-2-Clause
// Bytes written once, front to back, then read as a file: a member being
// unpacked, standard input. Up to kSpoolInMemory of them are held in
// memory, taken from a budget; beyond that, or when the budget has no room
// left, they go to an unnamed temporary file (O_TMPFILE in $TMPDIR, else
// /tmp; where the file system has none, a file made by mkstemp and removed
// at once), so that no member takes memory of its size and nothing is left
// behind however the process ends.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file_backend.hpp"
#include "platform/memory_budget.hpp"

namespace taloris::platform {

// The most bytes of one spool held in memory.
inline constexpr std::uint64_t kSpoolInMemory = std::uint64_t{4} << 20;

class Spool final : public FileBackend {
 public:
  // `expected`: the bytes that will be appended, when known (0: not
  // known). `budget` may be null: no account is kept then.
  Spool(std::uint64_t expected, MemoryBudget* budget);
  ~Spool() override;
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends `bytes`: 0, or the errno value of a failure (ENOMEM when
  // neither memory nor a temporary file could be had, ENOSPC when the
  // file's disk is full ...); the spool is then of no further use.
  int Append(std::span<const std::uint8_t> bytes);
  std::uint64_t Written() const { return size_; }
  // All the bytes, when they are held in memory; empty otherwise.
  std::span<const std::uint8_t> InMemory() const;
  bool InFile() const { return fd_ >= 0; }

  // Reading what was appended, by any path.
  int Open(const std::string& path, int flags, FileHandle& handle) override;
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) override;
  int Size(FileHandle handle, std::uint64_t& size) override;
  void Close(FileHandle handle) override;

 private:
  bool Hold(std::uint64_t more);
  int MoveToFile();
  int WriteToFile(std::span<const std::uint8_t> bytes);
  void ReleaseMemory();

  MemoryBudget* budget_;
  std::vector<std::uint8_t> memory_;
  std::uint64_t reserved_ = 0;  // taken from the budget for memory_
  std::uint64_t size_ = 0;
  bool fileFirst_ = false;  // the size known is too large for memory
  int fd_ = -1;
  int error_ = 0;
};

// Opens an unnamed temporary file for reading and writing in $TMPDIR (or
// /tmp): a descriptor, or -errno.
int OpenUnnamedTemporary();

}  // namespace taloris::platform
