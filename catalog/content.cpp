// SPDX-License-Identifier: BSD-2-Clause
#include "catalog/content.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <string>

#include "library/sources.hpp"
#include "library/digests.hpp"
#include "platform/file_backend.hpp"

namespace taloris::catalog {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

void Count(DataStatus status, DataCounts& counts) {
  switch (status) {
    case DataStatus::Ok: ++counts.ok; break;
    case DataStatus::CrcMismatch:
    case DataStatus::SizeMismatch:
    case DataStatus::CutShort: ++counts.damaged; break;
    case DataStatus::Encrypted: ++counts.encrypted; break;
    case DataStatus::NotDecoded: ++counts.not_decoded; break;
    case DataStatus::ReadError:
    case DataStatus::Stopped: ++counts.unreadable; break;
  }
}

}  // namespace

ContentReader::ContentReader(const Options& options) : test_(options.test), hash_(options.hash) {}
ContentReader::~ContentReader() = default;

bool ContentReader::StartHashes() {
  if (!hash_.Any()) return false;
  if (!digests_) digests_ = std::make_unique<Digests>();
  return digests_->Begin(hash_);
}

const Content& ContentReader::Finished(bool hashed) {
  if (hashed) {
    digests_->Finish(hashes_);
  } else {
    hashes_ = {};
  }
  content_.hashes = hash_.Any() ? &hashes_ : nullptr;
  return content_;
}

const Content& ContentReader::OfEntry(Archive& archive, DataCounts& counts) {
  content_ = {};
  const bool hashing = StartHashes();
  DataSink sink;
  if (hashing) {
    sink = [this](std::span<const std::uint8_t> piece) {
      digests_->Update(piece);
      return true;
    };
  }
  data_ = archive.ReadData(sink);
  if (test_) Count(data_.status, counts);
  content_.data = &data_;
  content_.tested = test_;
  // Hashes of the whole data only: a damaged entry's bytes are no file.
  return Finished(hashing && data_.status == DataStatus::Ok);
}

const Content& ContentReader::OfSource(const ByteSource& source) {
  content_ = {};
  const bool hashing = StartHashes();
  bool whole = true;
  const auto take = [&](std::span<const std::uint8_t> bytes) {
    if (hashing) digests_->Update(bytes);
    content_.size += bytes.size();
  };
  // A file on disk, or a window of an image or of a host archive, is read
  // a block at a time; bytes in memory are there already.
  std::unique_ptr<SourceBytes> window;
  switch (source.where) {
    case ByteSource::Where::Memory: take(source.bytes); break;
    case ByteSource::Where::Disk: whole = ReadFile(source.path, take); break;
    case ByteSource::Where::Window: window = std::make_unique<SourceBytes>(source); break;
  }
  if (window) {
    block_.resize(kBlockSize);
    for (std::uint64_t at = 0;;) {
      const std::int64_t got = window->Backend()->ReadAt(window->Handle(), block_.data(), block_.size(), at);
      if (got < 0) whole = false;
      if (got <= 0) break;
      take({block_.data(), static_cast<std::size_t>(got)});
      at += static_cast<std::uint64_t>(got);
    }
  }
  content_.measured = whole;
  return Finished(hashing && whole);
}

template <typename Take>
bool ContentReader::ReadFile(std::string_view path, const Take& take) {
  const int fd = ::open(std::string(path).c_str(), platform::ReadOnlyOpenFlags());
  if (fd < 0) return false;
  struct stat status {};
  bool whole = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (whole) {
    content_.timed = true;
    content_.mtime = status.st_mtime;
    block_.resize(kBlockSize);
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd, block_.data(), block_.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) whole = false;
      if (got <= 0) break;
      take({block_.data(), static_cast<std::size_t>(got)});
      at += got;
    }
  }
  ::close(fd);
  return whole;
}

}  // namespace taloris::catalog
