// SPDX-License-Identifier: BSD-2-Clause
#include "library/whole_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "library/owned_sources.hpp"

namespace taloris {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;
// What Drain says when the receiver stopped it (no reader's message reads so).
constexpr const char* kStoppedMark = "\x01stopped";

// The file as libarchive's reader reads it: blocks at a position.
struct Feed {
  OpenFile& file;
  std::uint64_t position = 0;
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockSize);
  int error = 0;
};

la_ssize_t ReadBlock(struct archive*, void* data, const void** block) {
  auto& feed = *static_cast<Feed*>(data);
  const std::int64_t got = feed.file.Backend().ReadAt(feed.file.Handle(), feed.block.data(), kBlockSize, feed.position);
  if (got < 0) {
    feed.error = static_cast<int>(-got);
    return -1;
  }
  feed.position += static_cast<std::uint64_t>(got);
  *block = feed.block.data();
  return got;
}

la_int64_t SeekTo(struct archive*, void* data, la_int64_t offset, int whence) {
  auto& feed = *static_cast<Feed*>(data);
  const auto size = static_cast<la_int64_t>(feed.file.Size());
  la_int64_t target = offset;
  if (whence == SEEK_CUR) target += static_cast<la_int64_t>(feed.position);
  if (whence == SEEK_END) target += size;
  if (target < 0) return ARCHIVE_FATAL;
  feed.position = static_cast<std::uint64_t>(target);
  return target;
}

la_int64_t Skip(struct archive* reader, void* data, la_int64_t request) {
  auto& feed = *static_cast<Feed*>(data);
  const la_int64_t before = static_cast<la_int64_t>(feed.position);
  return SeekTo(reader, data, request, SEEK_CUR) - before;
}

struct ReaderFree {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};

std::string Slashed(std::string_view name) {
  std::string text(name);
  for (char& c : text) c = c == '\\' ? '/' : c;
  return text;
}

WholeArchiveResult Ended(WholeArchiveEnd end, struct archive* reader) {
  const char* text = reader != nullptr ? archive_error_string(reader) : nullptr;
  return {end, text != nullptr ? text : ""};
}

}  // namespace

struct WholeArchiveSession::Reader {
  explicit Reader(OpenFile& file) : feed{file} {}
  Feed feed;
  std::unique_ptr<struct archive, ReaderFree> archive{archive_read_new()};
};

WholeArchiveSession::WholeArchiveSession(WholeReader kind, platform::FileBackend& backend, std::string path)
    : kind_(kind), backend_(backend), path_(std::move(path)) {}

WholeArchiveSession::~WholeArchiveSession() = default;

WholeArchiveResult WholeArchiveSession::Open() {
  reader_.reset();
  next_ = 0;
  file_ = std::make_unique<OpenFile>(backend_, path_);
  if (!file_->IsOpen()) {
    return {WholeArchiveEnd::ReadError, std::error_code(file_->Error(), std::generic_category()).message()};
  }
  reader_ = std::make_unique<Reader>(*file_);
  struct archive* reader = reader_->archive.get();
  if (reader == nullptr) return {WholeArchiveEnd::ReadError, std::error_code(ENOMEM, std::generic_category()).message()};
  // ZIP's streaming reader walks the local headers, as the library's does.
  if (kind_ == WholeReader::Rar) {
    archive_read_support_format_rar(reader);
  } else {
    archive_read_support_format_zip_streamable(reader);
  }
  archive_read_set_read_callback(reader, ReadBlock);
  archive_read_set_skip_callback(reader, Skip);
  archive_read_set_seek_callback(reader, SeekTo);
  archive_read_set_callback_data(reader, &reader_->feed);
  if (archive_read_open1(reader) != ARCHIVE_OK) {
    WholeArchiveResult failed = Ended(WholeArchiveEnd::NotFound, reader);
    reader_.reset();
    return failed;
  }
  return {};
}

WholeArchiveResult WholeArchiveSession::Read(std::uint64_t ordinal, std::string_view name, std::uint64_t size,
                                             bool solid,
                                             const std::function<bool(const std::uint8_t*, std::size_t)>& piece) {
  // Entries asked for in order go on from where the last one ended; any
  // other, or after a solid entry left half read, starts again.
  if (reader_ == nullptr || ordinal < next_ || (solid && !between_)) {
    const WholeArchiveResult opened = Open();
    if (opened.end != WholeArchiveEnd::Done) return opened;
  }
  between_ = false;
  struct archive* reader = reader_->archive.get();
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int header = archive_read_next_header(reader, &entry);
    if (header != ARCHIVE_OK && header != ARCHIVE_WARN) {
      WholeArchiveResult failed = Ended(WholeArchiveEnd::NotFound, reader);
      reader_.reset();
      return failed;
    }
    if (next_++ == ordinal) break;
    // A solid archive's entries are decoded in order, each from the
    // dictionary the ones before it left.
    if (solid && !Drain([](const std::uint8_t*, std::size_t) { return true; }).empty()) {
      WholeArchiveResult failed = Ended(WholeArchiveEnd::NotFound, reader);
      reader_.reset();
      return failed;
    }
  }
  // The entry at that place is the one asked for: its name, or where the
  // reader made its own text of a name (RAR's Unicode names), its size.
  const char* found = archive_entry_pathname(entry);
  const bool sameSize = archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) == size;
  if (!sameSize && (found == nullptr || Slashed(found) != Slashed(name))) {
    return {WholeArchiveEnd::NotFound, "another entry at its place"};
  }
  const std::string failure = Drain(piece);
  if (failure.empty()) {
    between_ = true;
    return {};
  }
  // A stop of the sink leaves a non-solid reader where it can go on: the
  // next header skips the rest.
  between_ = !solid;
  if (failure == kStoppedMark) return {WholeArchiveEnd::Stopped, {}};
  const int error = reader_->feed.error;
  reader_.reset();
  if (error != 0) return {WholeArchiveEnd::ReadError, std::error_code(error, std::generic_category()).message()};
  const bool cut = failure.find("runcated") != std::string::npos;
  return {cut ? WholeArchiveEnd::CutShort : WholeArchiveEnd::Damaged, failure};
}

// The current entry's data to its end, each block to `piece`: empty, or
// kStoppedMark when `piece` asked to stop, or the reader's message.
std::string WholeArchiveSession::Drain(const std::function<bool(const std::uint8_t*, std::size_t)>& piece) {
  struct archive* reader = reader_->archive.get();
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(reader, &block, &size, &offset);
    if (read == ARCHIVE_EOF) return {};
    if (read != ARCHIVE_OK && read != ARCHIVE_WARN) {
      const std::string message = Ended(WholeArchiveEnd::Damaged, reader).message;
      return message.empty() ? "damaged data" : message;
    }
    if (size > 0 && !piece(static_cast<const std::uint8_t*>(block), size)) return kStoppedMark;
  }
}

}  // namespace taloris
