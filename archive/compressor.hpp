// SPDX-License-Identifier: BSD-2-Clause
// The handler object that every archive reader derives from: what a caller
// can learn about one archive and its current entry, and the six operations
// through which the driver works.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "archive/bytes.hpp"
#include "archive/format.hpp"
#include "archive/short_string.hpp"
#include "archive/walk.hpp"
#include "platform/file.hpp"
#include "platform/profile.hpp"

namespace taloris {

// Size of the head of a file that detection offers to the handlers.
inline constexpr std::uint32_t kDetectBufferSize = 25600;

enum PlatformID : std::uint8_t { ID_IBM = 0, ID_MAC = 1, ID_MULTI = 2 };

// How an entry's time stamp is stored.
enum class StampKind : std::uint8_t { Dos, Unix, Unsupported };

// What a reader learns about one entry. Every reader fills this record
// and nothing else; the listing's texts and cuts are derived from it above
// the readers (listing/entry_record.hpp), so they cannot drift apart from
// what a caller of the library is told.
struct EntryFacts {
  // The whole name as the archive gives it (no 127-byte cut).
  std::string Name;
  // The format marks the name as UTF-8 (ZIP's flag bit 11) and it is
  // displayable UTF-8 (archive/text.hpp): the reader sets it only then.
  bool NameUtf8Flag = false;
  // The listing shows "<DIR>     " for its method.
  bool Directory = false;
  // The entry's data is kept as it is, uncompressed: its CompressedSize
  // bytes at DataPos are its contents.
  bool Stored = false;
  // File offset where the entry's stored data begins, kNoPosition when the
  // reader cannot say.
  std::uint64_t DataPos = kNoPosition;
  std::uint64_t OriginalSize = 0;
  std::uint64_t CompressedSize = 0;
  std::uint32_t MethodCode = 0;
  // The format's method text, padded as the listing shows it.
  NameString Method;
  std::uint32_t Crc = 0;
  std::uint8_t CrcBits = 32;
  StampKind Stamp = StampKind::Dos;
  std::uint32_t StampValue = 0;
  SecurityString SecurityMark;
  MacName ExtraName;
  bool Deleted = false;

  // Sets Name to `text`, which never lies inside it, in place: a name no
  // longer than the last costs a copy, without the general assign's
  // overlap checks (this runs once per entry).
  void SetName(std::string_view text) {
    Name.resize(text.size());
    if (!text.empty()) std::memcpy(Name.data(), text.data(), text.size());
  }
  void SetCrc16(std::uint16_t crc) { Crc = crc, CrcBits = 16; }
  void SetCrc32(std::uint32_t crc) { Crc = crc, CrcBits = 32; }
  void SetStamp(StampKind kind, std::uint32_t value) { Stamp = kind, StampValue = value; }
  template <std::size_t N>
  void SetMethod(std::uint32_t code, const MethodName (&table)[N]) {
    MethodCode = code;
    Method = LookupMethod(table, code);
  }
  // The facts of data that starts at `position`, stored or not.
  void SetData(std::uint64_t position, bool stored) { DataPos = position, Stored = stored; }
};

// What a handler works with, lent by the lister or the archive that holds
// it: the build profile (a copy: a handler outlives the lister that
// detected its archive) and the file layer its files open through.
struct ReaderContext {
  ProfileTraits profile = kDosProfile;
  platform::FileLayer* files = nullptr;
};

// The defaults a reader's constructor sets over the base defaults.
struct FormatDefaults {
  std::string_view compressorType;
  std::string_view compressorName;
  PlatformID platform = ID_IBM;
};

class ArchiveFile;  // archive/archive_file.hpp: a format operation's open archive

// The file-open mode of every format operation: read-only, deny none.
inline constexpr std::uint8_t kReadOnlyDenyNone = 64;

class CompressorObject {
 public:
  CompressorObject();
  virtual ~CompressorObject() = default;
  CompressorObject(const CompressorObject&) = delete;
  CompressorObject& operator=(const CompressorObject&) = delete;

  // Reads the entry at the first header: fills Facts unless Scanning,
  // moves HeaderPos on, sets LastEntry when the walk has ended.
  virtual void FindFirstEntry() = 0;
  // The same for the entry at HeaderPos.
  virtual void FindNextEntry() = 0;
  // Walks the archive silently for archive-wide facts, then puts HeaderPos
  // back and clears Scanning and LastEntry.
  virtual void ScanArchive() = 0;
  // Resets the handler, then answers whether it reads the file whose head
  // is `buffer` (kDetectBufferSize bytes, zero behind the `count` read).
  virtual bool IsThisTypeFile(Bytes buffer, std::uint32_t count) = 0;

  std::string FileName;
  CompressorID CompressorType;
  NameString CompressorName;
  std::uint64_t HeaderPos = 0;
  bool SecurityEnvelope = false;
  bool SelfExtractor = false;
  bool HasPaths = false;
  bool Encrypted = false;
  bool Solid = false;
  bool Locked = false;
  std::uint8_t MinVersion = 0;
  LineString ArchiveNote;
  PlatformID Platform = ID_IBM;
  bool LastEntry = false;
  bool Scanning = false;
  std::uint8_t SavedFileMode = 0;
  std::uint32_t BytesRead = 0;
  // The current entry, as the last step of the walk read it.
  EntryFacts Facts;
  // The walk's evidence of a cut: a header or data that runs past the end
  // of the file, and whether the format's end mark was reached. Cleared by
  // the reset and at the start of each walk.
  bool CutShort = false;
  bool EndMarkSeen = false;
  // The entries the last scan walk yielded, when it walked them all.
  std::uint64_t ScannedEntries = 0;
  bool ScanCountedEntries = false;

  // The scan walk over every entry, for readers whose ScanArchive reads
  // only the first headers: ScannedEntries, CutShort and EndMarkSeen then
  // describe the whole archive.
  void CountEntries() { ScanAllEntries(); }
  // Starts a walk's record of a cut.
  void StartWalk() { CutShort = EndMarkSeen = false; }

  // Lends the handler its profile and file layer.
  void Bind(const ReaderContext& context) { context_ = context; }
  const ReaderContext& Context() const { return context_; }
  const ProfileTraits& Traits() const { return context_.profile; }
  // The file layer the handler's files open through. A handler that no
  // lister lent one reads the system's files through a layer of its own.
  platform::FileLayer& Files() { return context_.files != nullptr ? *context_.files : OwnFiles(); }

  void SaveFileMode(std::uint8_t mode) {
    SavedFileMode = Files().FileMode();
    Files().SetFileMode(mode);
  }
  void RestoreFileMode() {
    Files().SetFileMode(SavedFileMode);
    SavedFileMode = 0;
  }

 protected:
  // The reset of a reader's constructor: base defaults, then the reader's
  // own. FileName, HeaderPos, Facts, SavedFileMode and BytesRead stay.
  void ResetTo(const FormatDefaults& defaults);
  // Detection of an archive that starts with `signature`: in a program
  // (a file starting with "MZ", which sets SelfExtractor) at the first match
  // inside `window`, otherwise at offset 0. HeaderPos is left on it.
  bool AcceptSignature(Bytes buffer, std::uint32_t count, SearchWindow window, std::string_view signature);
  // The common scan: the walk of FindFirstEntry and FindNextEntry until
  // LastEntry, with Scanning set, then HeaderPos back and LastEntry clear.
  void ScanAllEntries();
  // Ends a scan whose walk the reader did itself.
  void FinishScan(std::uint64_t startPos);
 private:
  friend class ArchiveFile;
  // Records the count of a block read in BytesRead (16 bits in the DOS
  // build) and returns it.
  std::uint32_t CountRead(std::uint32_t count) {
    BytesRead = count & Traits().countMask;
    return count;
  }

  void ResetBase();
  platform::FileLayer& OwnFiles();

  ReaderContext context_;
  std::unique_ptr<platform::FileLayer> ownFiles_;
};

}  // namespace taloris
