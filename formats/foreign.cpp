// SPDX-License-Identifier: BSD-2-Clause
#include "formats/foreign.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

#include "archive/archive_file.hpp"
#include "archive/format.hpp"
#include "archive/text.hpp"

namespace taloris {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kRar5Marker = "Rar!\x1A\x07\x01\x00"sv;
constexpr std::string_view kSevenZipMarker = "7z\xBC\xAF\x27\x1C"sv;
constexpr std::string_view kCabMarker = "MSCF\0\0\0\0"sv;
constexpr std::string_view kGzipMarker = "\x1F\x8B\x08"sv;
constexpr std::string_view kBzip2Marker = "BZh"sv;
constexpr std::string_view kBzip2BlockMarker = "1AY&SY"sv;  // behind the level digit
constexpr std::string_view kXzMarker = "\xFD" "7zXZ\0"sv;
constexpr std::string_view kCompressMarker = "\x1F\x9D"sv;
// A POSIX tar header's magic ("ustar\0" or GNU's "ustar  \0").
constexpr std::string_view kTarMagic = "ustar"sv;
constexpr std::size_t kTarMagicOffset = 257;

// A Windows program: the DOS header's pointer to the PE header, and in it
// the section count and the size of the optional header; the section
// table follows the optional header, 40 bytes a section.
constexpr std::size_t kPeHeaderPointer = 0x3C;
constexpr std::string_view kPeSignature = "PE\0\0"sv;
constexpr std::size_t kPeSectionCount = 6;
constexpr std::size_t kPeOptionalHeaderSize = 20;
constexpr std::size_t kPeSectionTable = 24;
constexpr std::size_t kPeSectionSize = 40;
constexpr std::size_t kPeRawSize = 16;
constexpr std::size_t kPeRawPointer = 20;

// gzip's header (RFC 1952): flags at 3, time at 4; the optional fields in
// order; the trailer's CRC-32 and size modulo 2^32.
constexpr std::size_t kGzipFlags = 3;
constexpr std::size_t kGzipTime = 4;
constexpr std::size_t kGzipFixedSize = 10;
constexpr std::uint8_t kGzipHeaderCrc = 0x02;
constexpr std::uint8_t kGzipExtra = 0x04;
constexpr std::uint8_t kGzipName = 0x08;
constexpr std::uint8_t kGzipComment = 0x10;
constexpr std::uint32_t kGzipTrailerSize = 8;
// The most of a gzip header read for its name; a longer name is cut.
constexpr std::uint32_t kGzipHeaderArea = 4096;

constexpr std::size_t kBlockSize = 64 * 1024;
constexpr std::size_t kMethodWidth = 10;
// The most of a directory kept for one walk: the names, and the entries.
constexpr std::size_t kMostNameBytes = std::size_t{64} << 20;
constexpr std::size_t kMostEntries = std::size_t{1} << 20;

struct ForeignTraits {
  FormatDefaults defaults;
  std::string_view marker;     // at the archive's start
  bool behindPrograms;         // also found behind a Windows program
  bool utf8Names;              // libarchive gives the names as UTF-8
  void (*enable)(struct archive* reader);
};

void EnableRar5(struct archive* reader) { archive_read_support_format_rar5(reader); }
void EnableSevenZip(struct archive* reader) { archive_read_support_format_7zip(reader); }
void EnableCab(struct archive* reader) { archive_read_support_format_cab(reader); }
void EnableTar(struct archive* reader) {
  archive_read_support_format_tar(reader);
  archive_read_support_filter_gzip(reader);
  archive_read_support_filter_bzip2(reader);
  archive_read_support_filter_xz(reader);
  archive_read_support_filter_compress(reader);
}

const ForeignTraits& TraitsOf(ForeignKind kind) {
  static constexpr ForeignTraits kTraits[] = {
      {{"RAR 5"}, kRar5Marker, true, true, EnableRar5},
      {{"7-Zip"}, kSevenZipMarker, true, true, EnableSevenZip},
      {{"Cabinet"}, kCabMarker, true, true, EnableCab},
      {{"TAR"}, {}, false, false, EnableTar},
      {{"gzip"}, kGzipMarker, false, false, nullptr},
      {{"bzip2"}, kBzip2Marker, false, false, nullptr},
  };
  return kTraits[static_cast<std::size_t>(kind)];
}

// Where the last section of a Windows program ends, read from its headers
// in `buffer`: 0 when it is no such program or its headers lie elsewhere.
std::uint64_t ProgramEnd(Bytes buffer) {
  if (!HasExeSignature(buffer)) return 0;
  const std::uint64_t pe = Le32(buffer, kPeHeaderPointer);
  if (pe > buffer.size() || !HasTextAt(buffer, pe, kPeSignature)) return 0;
  const std::uint16_t sections = Le16(buffer, pe + kPeSectionCount);
  const std::uint64_t table = pe + kPeSectionTable + Le16(buffer, pe + kPeOptionalHeaderSize);
  std::uint64_t end = 0;
  for (std::uint16_t i = 0; i < sections; ++i) {
    const std::uint64_t section = table + std::uint64_t{i} * kPeSectionSize;
    if (!HasBytes(buffer, section, kPeSectionSize)) return 0;
    end = std::max(end, std::uint64_t{Le32(buffer, section + kPeRawPointer)} + Le32(buffer, section + kPeRawSize));
  }
  return end;
}

bool IsBzip2(Bytes buffer) {
  return HasTextAt(buffer, 0, kBzip2Marker) && Le8(buffer, 3) >= '1' && Le8(buffer, 3) <= '9' &&
         HasTextAt(buffer, 4, kBzip2BlockMarker);
}

bool IsCompressedStream(Bytes buffer) {
  return HasTextAt(buffer, 0, kGzipMarker) || IsBzip2(buffer) || HasTextAt(buffer, 0, kXzMarker) ||
         HasTextAt(buffer, 0, kCompressMarker);
}

// A compressed stream whose head unpacks to a tar header.
bool HoldsTar(Bytes buffer) {
  struct archive* reader = archive_read_new();
  if (reader == nullptr) return false;
  EnableTar(reader);
  bool tar = false;
  if (archive_read_open_memory(reader, buffer.data(), buffer.size()) == ARCHIVE_OK) {
    struct archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader, &entry);
    tar = (result == ARCHIVE_OK || result == ARCHIVE_WARN) && archive_format(reader) != 0 &&
          (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
  }
  archive_read_free(reader);
  return tar;
}

// The last component of a path without the extension the compressor gave
// it: "docs/readme.txt.gz" gives "readme.txt", "x.tgz" "x.tar".
std::string_view StoredNameOf(std::string_view path, std::span<const std::string_view> extensions) {
  const std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const std::string_view extension : extensions) {
    if (name.size() <= extension.size()) continue;
    const std::string_view tail = name.substr(name.size() - extension.size());
    if (std::equal(tail.begin(), tail.end(), extension.begin(),
                   [](char a, char b) { return (a | 0x20) == (b | 0x20); })) {
      return name.substr(0, name.size() - extension.size());
    }
  }
  return name;
}

// A method text as the listing's column holds it: ten characters.
NameString MethodText(std::string_view text) {
  std::string padded(text.substr(0, kMethodWidth));
  padded.resize(kMethodWidth, ' ');
  return NameString(padded);
}

}  // namespace

struct ForeignCallbacks {
  static la_ssize_t ReadBlock(struct archive* reader, void* self, const void** block);
  static la_int64_t Skip(struct archive* reader, void* self, la_int64_t request);
  static la_int64_t SeekTo(struct archive* reader, void* self, la_int64_t offset, int whence);
};

ForeignObject::ForeignObject(ForeignKind kind) : kind_(kind) { ResetTo(TraitsOf(kind).defaults); }

ForeignObject::~ForeignObject() { CloseReader(); }

void ForeignObject::CloseReader() {
  if (reader_ != nullptr) archive_read_free(reader_);
  reader_ = nullptr;
  file_.reset();
}

bool ForeignObject::IsThisTypeFile(Bytes buffer, std::uint32_t count) {
  CloseReader();
  ResetTo(TraitsOf(kind_).defaults);
  HeaderPos = 0;
  start_ = 0;
  const Bytes head = buffer.first(std::min<std::size_t>(count, buffer.size()));
  const ForeignTraits& traits = TraitsOf(kind_);
  switch (kind_) {
    case ForeignKind::Tar:
      if (HasTextAt(head, kTarMagicOffset, kTarMagic)) return true;
      return IsCompressedStream(head) && HoldsTar(head);
    case ForeignKind::Bzip2: return IsBzip2(head);
    default: break;
  }
  if (HasTextAt(head, 0, traits.marker)) return true;
  if (!traits.behindPrograms) return false;
  // A self-extractor for Windows: the archive follows the program.
  const std::uint64_t end = ProgramEnd(head);
  if (end == 0) return false;
  std::array<std::uint8_t, 8> marker{};
  if (end + traits.marker.size() <= head.size()) {
    std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(end), traits.marker.size(), marker.begin());
  } else {
    platform::BinaryFile file(Files());
    if (!file.Open(FileName) || !file.Seek(end) ||
        file.Read(marker.data(), static_cast<std::uint32_t>(traits.marker.size())) != traits.marker.size()) {
      return false;
    }
  }
  if (!HasTextAt(Bytes(marker), 0, traits.marker)) return false;
  start_ = end;
  HeaderPos = end;
  SelfExtractor = true;
  return true;
}

WalkStep ForeignObject::First() {
  CloseReader();
  done_ = false;
  if (kind_ == ForeignKind::Gzip) return GzipEntry();
  if (kind_ == ForeignKind::Bzip2) return Bzip2Entry();
  ReadDirectory();
  next_ = 0;
  return Next();
}

WalkStep ForeignObject::Next() {
  if (kind_ == ForeignKind::Gzip || kind_ == ForeignKind::Bzip2) return WalkStep::Ended(true);
  if (next_ >= entries_.size()) return end_;
  TakeEntry(entries_[next_++]);
  return WalkStep::AnEntry();
}

// libarchive reads an archive as one stream: its whole directory is read
// in the first step, into a list, and the file closed again, so that no
// file stays open between the steps of a walk.
void ForeignObject::ReadDirectory() {
  entries_.clear();
  names_.clear();
  end_ = WalkStep::Ended(true);
  file_ = std::make_unique<platform::BinaryFile>(Files());
  if (!file_->Open(FileName)) {
    end_ = WalkStep::Ended(false);
    return CloseReader();
  }
  size_ = file_->Size();
  block_.resize(kBlockSize);
  reader_ = archive_read_new();
  if (reader_ == nullptr) {
    end_ = WalkStep::Failed(ENOMEM);
    return CloseReader();
  }
  TraitsOf(kind_).enable(reader_);
  archive_read_set_read_callback(reader_, ForeignCallbacks::ReadBlock);
  archive_read_set_skip_callback(reader_, ForeignCallbacks::Skip);
  archive_read_set_seek_callback(reader_, ForeignCallbacks::SeekTo);
  archive_read_set_callback_data(reader_, this);
  if (!file_->Seek(start_) || archive_read_open1(reader_) != ARCHIVE_OK) {
    end_ = WalkStep::CutAt(start_);
    return CloseReader();
  }
  while (ReadHeader()) {
  }
  CloseReader();
}

bool ForeignObject::ReadHeader() {
  struct archive_entry* entry = nullptr;
  const int result = archive_read_next_header(reader_, &entry);
  if (archive_read_has_encrypted_entries(reader_) > 0) Encrypted = true;
  if (result == ARCHIVE_EOF) return false;
  // Damage or a cut: what was read so far stands. Headers that are
  // encrypted cannot be read on, which is no fault of the file; nor is a
  // directory too large to keep.
  if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
    if (!Encrypted) end_ = WalkStep::CutAt(size_);
    return false;
  }
  const bool filtered = archive_filter_count(reader_) > 1;
  if (kind_ == ForeignKind::Tar && filtered) {
    CompressorName = std::string_view("TAR (" + std::string(archive_filter_name(reader_, 0)) + ")");
    method_ = MethodText(archive_filter_name(reader_, 0));
  } else {
    method_ = MethodText(kind_ == ForeignKind::Tar ? "Stored" : "Unknown");
  }
  if (archive_entry_is_encrypted(entry)) Encrypted = true;
  const char* utf8 = TraitsOf(kind_).utf8Names ? archive_entry_pathname_utf8(entry) : nullptr;
  const char* name = utf8 != nullptr ? utf8 : archive_entry_pathname(entry);
  const std::string_view text = name != nullptr ? std::string_view(name) : std::string_view();
  if (names_.size() + text.size() > kMostNameBytes || entries_.size() >= kMostEntries) return false;
  ForeignEntry& kept = entries_.emplace_back();
  kept.nameAt = names_.size();
  kept.nameSize = text.size();
  names_ += text;
  kept.size = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
  kept.packed = kind_ == ForeignKind::Tar && !filtered ? kept.size : 0;
  kept.folder = archive_entry_filetype(entry) == AE_IFDIR;
  kept.stamped = archive_entry_mtime_is_set(entry) && archive_entry_mtime(entry) >= 0 &&
                 archive_entry_mtime(entry) <= std::numeric_limits<std::uint32_t>::max();
  kept.mtime = kept.stamped ? static_cast<std::uint32_t>(archive_entry_mtime(entry)) : 0;
  // The place the walk has read to, for a caller that looks.
  const la_int64_t consumed = std::max<la_int64_t>(0, archive_filter_bytes(reader_, -1));
  kept.position = start_ + static_cast<std::uint64_t>(consumed);
  return true;
}

void ForeignObject::TakeEntry(const ForeignEntry& kept) {
  HeaderPos = std::max(HeaderPos, kept.position);
  Facts.SetData(kNoPosition, false);
  Facts.OriginalSize = kept.size;
  Facts.CompressedSize = kept.packed;
  if (Counting()) return;
  Facts.SetName(std::string_view(names_).substr(kept.nameAt, kept.nameSize));
  Facts.NameUtf8Flag = IsDisplayableUtf8(Facts.Name);
  Facts.Folder = kept.folder;
  Facts.Directory = Facts.Folder;
  Facts.MethodCode = 0;
  Facts.Method = method_;
  Facts.Crc = 0;
  Facts.CrcBits = 0;
  Facts.SetStamp(kept.stamped ? StampKind::Unix : StampKind::Unsupported, kept.mtime);
  Facts.SecurityMark = "";
  Facts.Deleted = false;
}

WalkStep ForeignObject::GzipEntry() {
  ArchiveFile file(*this);
  const std::uint64_t size = file.Size();
  std::array<std::uint8_t, kGzipHeaderArea> area{};
  const std::uint32_t got = file.ReadSomeAt(0, area.data(), kGzipHeaderArea, kGzipFixedSize);
  const Bytes header(area.data(), got);
  if (got < kGzipFixedSize || size < kGzipFixedSize + kGzipTrailerSize) return WalkStep::CutAt(size);
  std::array<std::uint8_t, kGzipTrailerSize> trailerArea{};
  if (!file.ReadAt(size - kGzipTrailerSize, trailerArea.data(), kGzipTrailerSize)) return WalkStep::CutAt(size);
  const Bytes trailer(trailerArea);
  const std::uint8_t flags = Le8(header, kGzipFlags);

  // The optional fields, each checked against what was read; a name
  // longer than the area is cut to it.
  std::uint64_t at = kGzipFixedSize;
  if ((flags & kGzipExtra) != 0) at += 2 + std::uint64_t{Le16(header, kGzipFixedSize)};
  std::string_view storedName;
  auto zeroEnded = [&](std::uint64_t from) {
    if (from >= header.size()) return std::string_view();
    const std::string_view rest = AsText(header.subspan(from));
    return rest.substr(0, rest.find('\0'));
  };
  if ((flags & kGzipName) != 0) {
    storedName = zeroEnded(at);
    at += storedName.size() + 1;
  }
  if ((flags & kGzipComment) != 0) at += zeroEnded(at).size() + 1;
  if ((flags & kGzipHeaderCrc) != 0) at += 2;
  const bool dataKnown = at <= header.size() && at + kGzipTrailerSize <= size;

  HeaderPos = size;
  Facts.OriginalSize = Le32(trailer, 4);
  Facts.CompressedSize = dataKnown ? size - at - kGzipTrailerSize : 0;
  Facts.SetData(dataKnown ? at : kNoPosition, false);
  if (Counting()) return WalkStep::AnEntry();
  static constexpr std::string_view kExtensions[] = {".gz", ".z", "-gz", "_z"};
  const std::string_view name = storedName.empty() ? StoredNameOf(FileName, kExtensions) : storedName;
  Facts.SetName(name);
  Facts.NameUtf8Flag = false;
  Facts.Folder = Facts.Directory = false;
  Facts.MethodCode = 8;
  Facts.Method = MethodText("Deflated");
  Facts.SetCrc32(Le32(trailer, 0));
  const std::uint32_t time = Le32(header, kGzipTime);
  Facts.SetStamp(time != 0 ? StampKind::Unix : StampKind::Unsupported, time);
  Facts.SecurityMark = "";
  Facts.Deleted = false;
  return WalkStep::AnEntry();
}

WalkStep ForeignObject::Bzip2Entry() {
  ArchiveFile file(*this);
  const std::uint64_t size = file.Size();
  HeaderPos = size;
  Facts.OriginalSize = 0;
  Facts.CompressedSize = size;
  Facts.SetData(0, false);
  if (Counting()) return WalkStep::AnEntry();
  static constexpr std::string_view kExtensions[] = {".bz2", ".bz"};
  Facts.SetName(StoredNameOf(FileName, kExtensions));
  Facts.NameUtf8Flag = false;
  Facts.Folder = Facts.Directory = false;
  Facts.MethodCode = 0;
  Facts.Method = MethodText("bzip2");
  Facts.Crc = 0;
  Facts.CrcBits = 0;
  Facts.SetStamp(StampKind::Unsupported, 0);
  Facts.SecurityMark = "";
  Facts.Deleted = false;
  return WalkStep::AnEntry();
}

la_ssize_t ForeignCallbacks::ReadBlock(struct archive*, void* self, const void** block) {
  auto& reader = *static_cast<ForeignObject*>(self);
  *block = reader.block_.data();
  return reader.file_->Read(reader.block_.data(), static_cast<std::uint32_t>(reader.block_.size()));
}

la_int64_t ForeignCallbacks::Skip(struct archive*, void* self, la_int64_t request) {
  auto& reader = *static_cast<ForeignObject*>(self);
  if (request <= 0) return 0;
  const std::uint64_t position = reader.file_->Position();
  const std::uint64_t target = std::min<std::uint64_t>(reader.size_, position + static_cast<std::uint64_t>(request));
  if (target <= position || !reader.file_->Seek(target)) return 0;
  return static_cast<la_int64_t>(target - position);
}

la_int64_t ForeignCallbacks::SeekTo(struct archive*, void* self, la_int64_t offset, int whence) {
  auto& reader = *static_cast<ForeignObject*>(self);
  // Offsets count from the archive's start, past a program in front.
  const std::uint64_t base = whence == SEEK_SET   ? reader.start_
                             : whence == SEEK_CUR ? reader.file_->Position()
                                                  : reader.size_;
  const auto lowest = -static_cast<la_int64_t>(base - std::min(base, reader.start_));
  if (offset < lowest) return ARCHIVE_FATAL;
  const std::uint64_t target = offset < 0 ? base - static_cast<std::uint64_t>(-offset) : base + static_cast<std::uint64_t>(offset);
  if (target > reader.size_ || !reader.file_->Seek(target)) return ARCHIVE_FATAL;
  return static_cast<la_int64_t>(target - reader.start_);
}

}  // namespace taloris
