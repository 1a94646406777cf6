// SPDX-License-Identifier: BSD-2-Clause
// A file backend over byte buffers, for tests and fuzzers: files are fed
// without touching the disk, opens can be made to fail with a chosen error,
// and the flags of every open are kept.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file.hpp"

namespace taloris::platform {

class MemoryFileBackend final : public FileBackend {
 public:
  void AddFile(const std::string& path, std::vector<std::uint8_t> bytes);
  void FailOpen(const std::string& path, int error);
  void Clear();

  const std::vector<int>& OpenFlags() const { return openFlags_; }
  std::size_t OpenCount() const { return openFlags_.size(); }
  std::size_t OpenNow() const { return open_.size(); }
  std::size_t ReadCount() const { return readCount_; }

  int Open(const std::string& path, int flags, FileHandle& handle) override;
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override;
  int Size(FileHandle handle, std::uint64_t& size) override;
  void Close(FileHandle handle) override;

 private:
  std::map<std::string, std::vector<std::uint8_t>> files_;
  std::map<std::string, int> failures_;
  std::map<FileHandle, const std::vector<std::uint8_t>*> open_;
  std::vector<int> openFlags_;
  FileHandle nextHandle_ = 3;
  std::size_t readCount_ = 0;
};

}  // namespace taloris::platform
