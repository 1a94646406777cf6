// SPDX-License-Identifier: BSD-2-Clause
// Bytes in memory read as a file: every open, whatever its path, opens
// them, read-only. The bytes belong to the caller and must outlive the
// source.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file.hpp"

namespace taloris::platform {

class MemorySource final : public FileBackend {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  int Open(const std::string& path, int flags, FileHandle& handle) override;
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) override;
  int Size(FileHandle handle, std::uint64_t& size) override;
  void Close(FileHandle handle) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace taloris::platform
