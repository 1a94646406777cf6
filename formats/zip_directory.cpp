// SPDX-License-Identifier: BSD-2-Clause
#include "formats/zip_directory.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include "archive/archive_file.hpp"
#include "archive/compressor.hpp"
#include "archive/walk.hpp"

namespace taloris {
namespace {

constexpr std::uint32_t kZip64Escape32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Escape16 = 0xFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::size_t kExtraBlockHeadSize = 4;

// Extra blocks that keep a modification time. NTFS: 4 reserved bytes, then
// tagged attributes; tag 1 holds modification, access and creation time
// as FILETIMEs (100 ns units since 1601).
constexpr std::uint16_t kNtfsExtraId = 0x000A;
constexpr std::size_t kNtfsFirstTag = 4;
constexpr std::uint16_t kNtfsTimesTag = 0x0001;
constexpr std::uint16_t kNtfsTimesSize = 24;
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000;
constexpr std::uint64_t kFiletimeSecondsTo1970 = 11'644'473'600;
// Extended timestamp: a flags byte, then the modification time (32-bit
// seconds since 1970) when bit 0 is set.
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint8_t kHasModificationTime = 0x01;
// Info-ZIP Unix (old) and Unix blocks: access time, then modification time.
constexpr std::uint16_t kInfoZipUnixId = 0x5855;
constexpr std::uint16_t kUnixExtraId = 0x000D;
constexpr std::size_t kUnixModificationTime = 4;

// End of central directory record.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kEndFixedSize = 22;
constexpr std::uint32_t kEndMaxCommentSize = 0xFFFF;
constexpr std::uint32_t kEndSearchSize = kEndFixedSize + kEndMaxCommentSize;  // 65,557
constexpr std::size_t kEndTotalEntries = 10;
constexpr std::size_t kEndDirectorySize = 12;
constexpr std::size_t kEndDirectoryOffset = 16;
constexpr std::size_t kEndCommentLength = 20;

// Zip64 end of central directory locator, just in front of the end record.
constexpr std::uint32_t kLocatorSignature = 0x07064B50;
constexpr std::uint32_t kLocatorSize = 20;
constexpr std::size_t kLocatorEndOffset = 8;

// Zip64 end of central directory record (its fixed part).
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64EndFixedSize = 56;
constexpr std::size_t kZip64EndTotalEntries = 32;
constexpr std::size_t kZip64EndDirectorySize = 40;
constexpr std::size_t kZip64EndDirectoryOffset = 48;

// Central directory file header.
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kDigitalSignature = 0x05054B50;
constexpr std::uint32_t kCentralFixedSize = 46;
constexpr std::size_t kCentralVersionMadeBy = 4;
constexpr std::size_t kCentralFlags = 8;
constexpr std::size_t kCentralCrc = 16;
constexpr std::size_t kCentralCompressedSize = 20;
constexpr std::size_t kCentralOriginalSize = 24;
constexpr std::size_t kCentralNameLength = 28;
constexpr std::size_t kCentralExtraLength = 30;
constexpr std::size_t kCentralCommentLength = 32;
constexpr std::size_t kCentralExternalAttributes = 38;
constexpr std::size_t kCentralLocalOffset = 42;

// Hosts (the high byte of "version made by") whose external attributes
// hold DOS attributes in their low byte: MS-DOS, OS/2 HPFS, NTFS, VFAT.
constexpr std::uint8_t kDosAttributeHosts[] = {0, 6, 10, 14};
constexpr std::uint32_t kDosFolderAttribute = 0x10;

bool IsDosFolder(Bytes fixed) {
  const std::uint8_t host = Le8(fixed, kCentralVersionMadeBy + 1);
  const bool dosHost = std::find(std::begin(kDosAttributeHosts), std::end(kDosAttributeHosts), host) !=
                       std::end(kDosAttributeHosts);
  return dosHost && (Le32(fixed, kCentralExternalAttributes) & kDosFolderAttribute) != 0;
}

// The table costs at most 32 bytes per entry of the directory.
static_assert(sizeof(ZipDirectoryRecord) <= 32);

// Large enough for the end-record search and for a whole extra field.
constexpr std::uint32_t kWindowSize = 128 * 1024;
static_assert(kWindowSize >= kEndSearchSize && kWindowSize >= 0xFFFF);

// A read-ahead window over the open archive, so that the directory is read
// in large blocks rather than one small read per field.
// `File` reads as ArchiveFile does: Seek, then Read.
template <typename File>
class FileWindow {
 public:
  explicit FileWindow(File& file) : file_(file), buffer_(kWindowSize) {}

  // Exactly `size` bytes (at most kWindowSize) at `position`, or nothing
  // when the file ends before them.
  std::optional<Bytes> Fetch(std::uint64_t position, std::uint32_t size) {
    if (size > kWindowSize) return std::nullopt;
    if (position < start_ || position - start_ > length_ || size > length_ - (position - start_)) {
      start_ = position;
      length_ = file_.Seek(position) ? file_.Read(buffer_.data(), kWindowSize) : 0;
      if (size > length_) return std::nullopt;
    }
    return Bytes(buffer_).subspan(static_cast<std::size_t>(position - start_), size);
  }

 private:
  File& file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t start_ = 0;
  std::uint32_t length_ = 0;
};

// Where the directory lies, as the end records describe it.
struct DirectoryPlace {
  // File offset where the directory ends: the Zip64 end record, or the
  // classic end record when there is no Zip64 one.
  std::uint64_t end = 0;
  std::uint64_t size = 0;
  // The directory's offset as the end record gives it; a self-extractor
  // whose offsets were not adjusted gives it from the archive's start.
  std::uint64_t claimedOffset = 0;
  std::uint64_t entryCount = 0;
  // The archive comment behind the classic end record.
  ZipCommentPlace comment;
};

// The last end record in the last `reach` bytes of the file whose comment
// fits in the file.
template <typename Window>
std::optional<std::uint64_t> FindEndRecordWithin(Window& window, std::uint64_t fileSize, std::uint32_t reach) {
  const auto searched = static_cast<std::uint32_t>(std::min<std::uint64_t>(fileSize, reach));
  const std::uint64_t tailStart = fileSize - searched;
  const std::optional<Bytes> tail = window.Fetch(tailStart, searched);
  if (!tail) return std::nullopt;
  for (std::size_t at = searched - kEndFixedSize + 1; at-- > 0;) {
    if (Le32(*tail, at) != kEndSignature) continue;
    if (at + kEndFixedSize + Le16(*tail, at + kEndCommentLength) <= searched) return tailStart + at;
  }
  return std::nullopt;
}

// The last end record in the file's final 65,557 bytes whose comment fits
// in the file. Most archives end in the record itself or a short comment:
// the last kilobyte is searched first, which finds the same record when it
// lies there (a record found there is the last of the whole reach), and
// the whole reach only when it does not.
template <typename Window>
std::optional<std::uint64_t> FindEndRecord(Window& window, std::uint64_t fileSize) {
  if (fileSize < kEndFixedSize) return std::nullopt;
  constexpr std::uint32_t kFirstReach = 1024;
  if (const std::optional<std::uint64_t> found = FindEndRecordWithin(window, fileSize, kFirstReach)) return found;
  if (fileSize <= kFirstReach) return std::nullopt;
  return FindEndRecordWithin(window, fileSize, kEndSearchSize);
}

// The Zip64 end record that the locator in front of the end record points
// to. An unadjusted self-extractor's locator points from the archive's
// start, so the place right in front of the locator is tried as well.
template <typename Window>
std::optional<std::uint64_t> FindZip64EndRecord(Window& window, std::uint64_t endRecord) {
  if (endRecord < kLocatorSize) return std::nullopt;
  const std::uint64_t locatorAt = endRecord - kLocatorSize;
  const std::optional<Bytes> locator = window.Fetch(locatorAt, kLocatorSize);
  if (!locator || Le32(*locator, 0) != kLocatorSignature) return std::nullopt;
  const auto isZip64End = [&](std::uint64_t at) {
    if (at > locatorAt || locatorAt - at < kZip64EndFixedSize) return false;
    const std::optional<Bytes> record = window.Fetch(at, kZip64EndFixedSize);
    return record && Le32(*record, 0) == kZip64EndSignature;
  };
  const std::uint64_t claimed = Le64(*locator, kLocatorEndOffset);
  if (isZip64End(claimed)) return claimed;
  if (locatorAt >= kZip64EndFixedSize && isZip64End(locatorAt - kZip64EndFixedSize)) {
    return locatorAt - kZip64EndFixedSize;
  }
  return std::nullopt;
}

template <typename Window>
std::optional<DirectoryPlace> LocateDirectory(Window& window, std::uint64_t fileSize) {
  const std::optional<std::uint64_t> endRecord = FindEndRecord(window, fileSize);
  if (!endRecord) return std::nullopt;
  const std::optional<Bytes> end = window.Fetch(*endRecord, kEndFixedSize);
  if (!end) return std::nullopt;
  DirectoryPlace place;
  place.end = *endRecord;
  place.comment = {*endRecord + kEndFixedSize, Le16(*end, kEndCommentLength)};
  place.entryCount = Le16(*end, kEndTotalEntries);
  place.size = Le32(*end, kEndDirectorySize);
  place.claimedOffset = Le32(*end, kEndDirectoryOffset);
  const bool sizeEscaped = place.size == kZip64Escape32;
  const bool offsetEscaped = place.claimedOffset == kZip64Escape32;

  // Where there is a Zip64 end record, the directory ends in front of it,
  // whether or not the classic record escapes its fields.
  if (const std::optional<std::uint64_t> zip64At = FindZip64EndRecord(window, *endRecord)) {
    const std::optional<Bytes> zip64 = window.Fetch(*zip64At, kZip64EndFixedSize);
    if (!zip64) return std::nullopt;
    place.end = *zip64At;
    if (place.entryCount == kZip64Escape16) place.entryCount = Le64(*zip64, kZip64EndTotalEntries);
    if (sizeEscaped) place.size = Le64(*zip64, kZip64EndDirectorySize);
    if (offsetEscaped) place.claimedOffset = Le64(*zip64, kZip64EndDirectoryOffset);
  } else if (sizeEscaped || offsetEscaped) {
    return std::nullopt;
  }
  return place;
}

// Reads the central headers from `start` to `place.end`. Any record that is
// cut, runs past the directory, points at or behind the directory, or does
// not lie beyond the record before it makes the whole directory unusable.
template <typename Window>
bool ReadRecords(Window& window, const DirectoryPlace& place, std::uint64_t start,
                 std::vector<ZipDirectoryRecord>& records, std::vector<ZipDirectoryMeta>* meta) {
  // Every record takes at least 46 bytes, which caps the table by the
  // directory's size in the file, whatever count the end record claims.
  const std::uint64_t shift = start - place.claimedOffset;
  const auto expected = static_cast<std::size_t>(std::min(place.entryCount, place.size / kCentralFixedSize));
  records.reserve(expected);
  if (meta != nullptr) meta->reserve(expected);
  std::uint64_t position = start;
  while (position < place.end) {
    const std::optional<Bytes> fixed = window.Fetch(position, kCentralFixedSize);
    if (!fixed) return false;
    const std::uint32_t signature = Le32(*fixed, 0);
    if (signature == kDigitalSignature && !records.empty()) break;
    if (signature != kCentralSignature) return false;
    const std::uint16_t nameLength = Le16(*fixed, kCentralNameLength);
    const std::uint16_t extraLength = Le16(*fixed, kCentralExtraLength);
    const std::uint64_t next =
        StepFrom(position, {kCentralFixedSize, nameLength, extraLength, Le16(*fixed, kCentralCommentLength)});
    if (next > place.end) return false;

    Zip64Fields fields{Le32(*fixed, kCentralOriginalSize), Le32(*fixed, kCentralCompressedSize),
                       Le32(*fixed, kCentralLocalOffset)};
    if (fields.originalSize == kZip64Escape32 || fields.compressedSize == kZip64Escape32 ||
        fields.localOffset == kZip64Escape32) {
      const std::optional<Bytes> extra = window.Fetch(position + kCentralFixedSize + nameLength, extraLength);
      if (!extra) return false;
      TakeZip64Fields(*extra, fields);
    }
    if (fields.localOffset >= place.claimedOffset) return false;
    const std::uint64_t localOffset = fields.localOffset + shift;
    if (!records.empty() && localOffset <= records.back().localOffset) return false;
    records.push_back({localOffset, fields.compressedSize, fields.originalSize, Le32(*fixed, kCentralCrc),
                       Le16(*fixed, kCentralFlags), IsDosFolder(*fixed)});
    if (meta != nullptr) {
      const std::uint8_t host = Le8(*fixed, kCentralVersionMadeBy + 1);
      const std::uint32_t attributes = Le32(*fixed, kCentralExternalAttributes);
      meta->push_back({StepFrom(position, {kCentralFixedSize, nameLength, extraLength}), attributes,
                       Le16(*fixed, kCentralCommentLength), extraLength, host});
    }
    position = next;
  }
  return !records.empty();
}

// Calls `take(id, data)` for each whole block of `extra`, in order, until
// it returns true or a block runs past the field.
template <typename Take>
void ForEachExtraBlock(Bytes extra, Take take) {
  std::size_t at = 0;
  while (HasBytes(extra, at, kExtraBlockHeadSize)) {
    const std::uint16_t size = Le16(extra, at + 2);
    const std::size_t dataAt = at + kExtraBlockHeadSize;
    if (!HasBytes(extra, dataAt, size)) return;
    if (take(Le16(extra, at), extra.subspan(dataAt, size))) return;
    at = dataAt + size;
  }
}

std::optional<std::int64_t> NtfsTime(Bytes block) {
  for (std::size_t at = kNtfsFirstTag; HasBytes(block, at, kExtraBlockHeadSize);) {
    const std::uint16_t tag = Le16(block, at);
    const std::uint16_t size = Le16(block, at + 2);
    const std::size_t dataAt = at + kExtraBlockHeadSize;
    if (!HasBytes(block, dataAt, size)) break;
    if (tag == kNtfsTimesTag && size >= kNtfsTimesSize) {
      // Whole seconds, rounded down; every 64-bit FILETIME fits.
      const std::uint64_t seconds = Le64(block, dataAt) / kFiletimeUnitsPerSecond;
      return static_cast<std::int64_t>(seconds) - static_cast<std::int64_t>(kFiletimeSecondsTo1970);
    }
    at = dataAt + size;
  }
  return std::nullopt;
}

}  // namespace

void TakeZip64Fields(Bytes extra, Zip64Fields& fields) {
  ForEachExtraBlock(extra, [&](std::uint16_t id, Bytes block) {
    if (id != kZip64ExtraId) return false;
    std::size_t field = 0;
    for (std::uint64_t* value : {&fields.originalSize, &fields.compressedSize, &fields.localOffset}) {
      if (*value != kZip64Escape32) continue;
      if (!HasBytes(block, field, 8)) break;
      *value = Le64(block, field);
      field += 8;
    }
    return true;
  });
}

std::optional<std::int64_t> ExtraFieldTime(Bytes extra) {
  // The blocks in the order of their precision; the first that holds a
  // time gives it.
  std::optional<std::int64_t> ntfs, extended, unix_time;
  ForEachExtraBlock(extra, [&](std::uint16_t id, Bytes block) {
    switch (id) {
      case kNtfsExtraId:
        if (!ntfs) ntfs = NtfsTime(block);
        break;
      case kExtendedTimestampId:
        if (!extended && HasBytes(block, 0, 5) && (Le8(block, 0) & kHasModificationTime) != 0) {
          extended = Le32(block, 1);
        }
        break;
      case kInfoZipUnixId:
      case kUnixExtraId:
        if (!unix_time && HasBytes(block, kUnixModificationTime, 4)) unix_time = Le32(block, kUnixModificationTime);
        break;
      default:
        break;
    }
    return false;
  });
  return ntfs ? ntfs : extended ? extended : unix_time;
}

void ZipDirectory::Reset(bool metadata) {
  records_.clear();
  meta_.clear();
  metadata_ = metadata;
  comment_ = {};
  start_ = 0;
  next_ = 0;
  tried_ = false;
}

void ZipDirectory::LoadOnce(ArchiveFile& file) {
  if (tried_) return;
  tried_ = true;
  // A directory that cannot be read whole is not used at all.
  if (!Load(file)) records_.clear(), meta_.clear();
}

const ZipDirectoryMeta* ZipDirectory::MetaOf(const ZipDirectoryRecord& record) const {
  const auto index = static_cast<std::size_t>(&record - records_.data());
  return index < meta_.size() ? &meta_[index] : nullptr;
}

ZipCommentPlace ZipDirectory::ArchiveComment(ArchiveFile& file) {
  LoadOnce(file);
  return comment_;
}

const ZipDirectoryRecord* ZipDirectory::Find(ArchiveFile& file, std::uint64_t localOffset) {
  LoadOnce(file);
  // The walk asks in the directory's order: the record after the last one
  // found is tried before the search.
  if (next_ < records_.size() && records_[next_].localOffset == localOffset) return &records_[next_++];
  const auto found = std::lower_bound(
      records_.begin(), records_.end(), localOffset,
      [](const ZipDirectoryRecord& record, std::uint64_t offset) { return record.localOffset < offset; });
  if (found == records_.end() || found->localOffset != localOffset) return nullptr;
  next_ = static_cast<std::size_t>(found - records_.begin()) + 1;
  return &*found;
}

std::uint64_t ZipDirectory::NextHeaderAfter(const ZipDirectoryRecord& record) const {
  const auto next = std::upper_bound(
      records_.begin(), records_.end(), record.localOffset,
      [](std::uint64_t offset, const ZipDirectoryRecord& other) { return offset < other.localOffset; });
  return next != records_.end() ? next->localOffset : start_;
}

namespace {

// The directory lies in front of where it ends; where it really starts,
// compared with where the end record says, is a self-extractor's shift
// (never negative: an archive does not start before the file).
std::optional<std::uint64_t> DirectoryStart(const DirectoryPlace& place) {
  if (place.size > place.end) return std::nullopt;
  const std::uint64_t start = place.end - place.size;
  if (place.claimedOffset > start) return std::nullopt;
  return start;
}

}  // namespace

bool ZipDirectory::Load(ArchiveFile& file) {
  FileWindow window(file);
  const std::optional<DirectoryPlace> place = LocateDirectory(window, file.Size());
  if (!place) return false;
  comment_ = place->comment;
  const std::optional<std::uint64_t> start = DirectoryStart(*place);
  if (!start || !ReadRecords(window, *place, *start, records_, metadata_ ? &meta_ : nullptr)) return false;
  start_ = *start;
  return true;
}

std::optional<std::uint64_t> FirstLocalHeader(PositionedReader& file) {
  FileWindow window(file);
  const std::optional<DirectoryPlace> place = LocateDirectory(window, file.Size());
  if (!place) return std::nullopt;
  const std::optional<std::uint64_t> start = DirectoryStart(*place);
  std::vector<ZipDirectoryRecord> records;
  if (!start || !ReadRecords(window, *place, *start, records, nullptr)) return std::nullopt;
  return records.front().localOffset;
}

}  // namespace taloris
