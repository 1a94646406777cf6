// SPDX-License-Identifier: BSD-2-Clause
// Disc and disk images walked like folders: an ISO 9660 volume (plain, or
// in raw 2352-byte CD sectors), a FAT12/16/32 volume (alone, or in the
// partitions of an MBR disk). The readers yield the files inside as lists
// of extents of the image, so a caller reads each in place, and report
// each damaged part with a reason instead of stopping.
//
// Every offset an image gives is checked against the image's size before
// it is read; every walk ends, in time proportional to the image: each
// byte is read as part of a folder once at most, and a folder that points
// at or into one already walked is passed over (the first of them with a
// problem).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extent_source.hpp"
#include "platform/file_backend.hpp"

namespace taloris::images {

enum class ImageKind : std::uint8_t { Iso9660, Fat12, Fat16, Fat32 };

// "ISO9660", "FAT12", "FAT16", "FAT32".
std::string_view ImageKindName(ImageKind kind);

// Reads of the image: whole ranges or nothing, and the bytes asked for
// counted.
class ImageReader {
 public:
  ImageReader(platform::FileBackend& backend, platform::FileHandle handle, std::uint64_t size)
      : backend_(backend), handle_(handle), size_(size) {}

  std::uint64_t Size() const { return size_; }
  // True when [offset, offset + length) lies inside the image.
  bool Holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // All of `out` from `offset`; false when the range leaves the image or
  // the read fails or comes short (Error() then says why, when it can).
  bool Read(std::uint64_t offset, std::span<std::uint8_t> out);
  // The `length` bytes at `offset` where the backend holds them in memory
  // already (FileBackend::View), else empty.
  std::span<const std::uint8_t> View(std::uint64_t offset, std::size_t length) {
    if (!Holds(offset, length)) return {};
    return backend_.View(handle_, length, offset);
  }
  // The errno value of the last failed read, 0 when it left the image.
  int Error() const { return error_; }
  std::uint64_t BytesRead() const { return bytesRead_; }
  platform::FileBackend& Backend() { return backend_; }
  platform::FileHandle Handle() const { return handle_; }

 private:
  platform::FileBackend& backend_;
  platform::FileHandle handle_;
  std::uint64_t size_;
  std::uint64_t bytesRead_ = 0;
  int error_ = 0;
};

// A time stamp as a volume stores it.
struct VolumeTime {
  enum class Kind : std::uint8_t { None, Utc, Dos };
  Kind kind = Kind::None;
  std::int64_t utcSeconds = 0;  // Utc: seconds since 1970
  std::uint32_t dos = 0;        // Dos: the packed date (high half) and time
};

// What a volume says of itself.
struct VolumeFacts {
  ImageKind kind = ImageKind::Iso9660;
  unsigned index = 0;      // the volumes of a partitioned disk counted from 0
  unsigned partition = 0;  // its MBR partition (1-4 primary, 5 on logical); 0: none
  bool joliet = false;     // ISO 9660: a Joliet tree
  bool rockRidge = false;  // ISO 9660: Rock Ridge entries in the primary tree
  std::string label;       // as UTF-8, the blanks that pad it cut; empty: none
  VolumeTime created;      // ISO 9660: the creation date; FAT: the label's date
  std::uint64_t size = 0;  // bytes, as the volume gives its size
};

struct ImageFile {
  // The path inside the volume, '/' between folders, as UTF-8. A '/'
  // inside a name shows as "%2F", and a name "." or ".." as "%2E" for each
  // dot, so that no name reads as a folder of its own.
  std::string path;
  // The same path as the volume stores its names, '/' between folders:
  // ISO 9660 and FAT 8.3 names as their bytes (without the ISO version),
  // Rock Ridge names as the bytes the host gave, Joliet and VFAT long names
  // (UCS-2) as UTF-8 of their units, a unit that is no character (a lone
  // surrogate) in its three-byte form. Equal to `path` where each name is
  // its own text.
  std::string stored;
  bool folder = false;
  std::uint64_t size = 0;
  VolumeTime modified;
  // Where the file's bytes lie in the image that was walked, in order;
  // their lengths add up to `size`. Empty for folders.
  std::vector<platform::Extent> extents;
};

class ImageVisitor {
 public:
  virtual ~ImageVisitor() = default;
  // A volume begins: every file and problem up to the next call is in it.
  virtual void OnVolume(const VolumeFacts& volume) = 0;
  // Folders come before the files in them.
  virtual void OnFile(const ImageFile& file) = 0;
  // A part of the volume that cannot be read: `place` the file or folder
  // concerned (an empty path: the volume itself; before the first volume:
  // the disk), `reason` for people.
  virtual void OnProblem(const ImageFile& place, std::string_view reason) = 0;
  // True once the caller wants nothing more: the walk ends before the next
  // file or problem.
  virtual bool Stopped() const { return false; }
};

// The byte source a walk reads: the image itself, or the user data of its
// raw CD sectors. Extents the walk reports are offsets in this source.
struct ImageKindRow;  // images/kinds.hpp

struct ImageSource {
  // The kind that recognised it.
  const ImageKindRow* kind = nullptr;
  // Non-null when the image is raw sectors: the 2048-byte user data of
  // each sector, one after the other.
  std::unique_ptr<platform::FileBackend> userData;
  platform::FileBackend* backend = nullptr;
  platform::FileHandle handle = platform::kNoFile;
  std::uint64_t size = 0;
};

// What the head of an image shows: false when it is no image of a kind of
// volume in images/kinds.hpp. `image` reads the file; `source` is set up
// for the walk.
bool RecogniseImage(ImageReader& image, ImageSource& source);

// Walks a recognised image's volumes. Returns false when the source turns
// out to hold no volume after all (nothing was reported then).
bool WalkImage(ImageSource& source, ImageVisitor& visitor, std::uint64_t* bytesRead = nullptr);

// Each reader on its own, for the tests and the fuzzers: true when the
// bytes at `volumeStart` hold such a volume, which was then walked.
bool WalkIso9660(ImageReader& image, ImageVisitor& visitor);
bool WalkFat(ImageReader& image, std::uint64_t volumeStart, unsigned index, ImageVisitor& visitor,
             unsigned partition = 0);
// A FAT volume alone, or the FAT volumes of an MBR partition table.
bool WalkFatDisk(ImageReader& image, ImageVisitor& visitor);

// The head of a raw CD sector: the sync pattern, then the mode byte 1 or 2.
bool IsRawSectorImage(std::span<const std::uint8_t> head);

// The user data of raw 2352-byte sectors: 2048 bytes from byte 16 (mode 1)
// or byte 24 (mode 2 form 1) of each sector.
class RawSectorSource final : public platform::FileBackend {
 public:
  static constexpr std::uint64_t kRawSector = 2352;
  static constexpr std::uint64_t kUserData = 2048;
  RawSectorSource(platform::FileBackend& under, platform::FileHandle handle, std::uint64_t rawSize,
                  std::uint32_t dataOffset);
  std::uint64_t VirtualSize() const { return sectors_ * kUserData; }

  int Open(const std::string& path, int flags, platform::FileHandle& handle) override;
  std::int64_t ReadAt(platform::FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) override;
  int Size(platform::FileHandle handle, std::uint64_t& size) override;
  void Close(platform::FileHandle handle) override;

 private:
  platform::FileBackend& under_;
  platform::FileHandle handle_;
  std::uint64_t sectors_;
  std::uint32_t dataOffset_;
};

// Text helpers the readers share.
// UCS-2 big-endian (Joliet) or little-endian (VFAT) units as UTF-8;
// surrogate pairs are joined, a lone surrogate becomes U+FFFD, or with
// `keepLone` its own three-byte form (the stored form of such a name).
void AppendUtf16(std::string& out, std::span<const std::uint16_t> units, bool keepLone = false);
// A name in the volume as its text and its stored form.
struct ImageName {
  std::string text;
  std::string stored;
};
// The name as a path shows it: '/' as "%2F", "." and ".." with "%2E" for
// each dot.
void ShowAsOneName(std::string& text);
// A label's text: code page 437 bytes, the blanks that pad it cut.
std::string LabelText(std::string_view bytes);
// The seconds since 1970 of a date and time in the Gregorian calendar,
// `offsetMinutes` east of UTC.
std::int64_t SecondsSince1970(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second, int offsetMinutes);
// `folder` + '/' + `name` (just `name` at the root), text and stored form.
ImageFile JoinedPath(const ImageFile& folder, const ImageName& name);
// Bytes of code page 437 (8.3 names) as UTF-8.
void AppendCp437(std::string& out, std::string_view bytes);

}  // namespace taloris::images
