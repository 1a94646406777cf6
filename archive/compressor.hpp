// SPDX-License-Identifier: BSD-2-Clause
// The handler object that every archive reader derives from: what a caller
// can learn about one archive and its current entry, detection, and the
// one walk over the entries with its handler calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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
// once per header and nothing else; the listing's texts and cuts are
// derived from it above the readers (listing/entry_record.hpp), so they
// cannot drift apart from what a caller of the library is told.
struct EntryFacts {
  // The whole name as the archive gives it (no 127-byte cut), its folder
  // included where the format keeps the folder apart.
  std::string Name;
  // Where in Name the listing's name starts: 0, except for a format whose
  // listing shows the name without the folder it keeps apart (ZOO).
  std::uint32_t ListedFrom = 0;
  // The format marks the name as UTF-8 (ZIP's flag bit 11) and it is
  // displayable UTF-8 (archive/text.hpp): the reader sets it only then.
  bool NameUtf8Flag = false;
  // The listing shows "<DIR>     " for its method (the listing's own rule).
  bool Directory = false;
  // The archive says the entry is a folder (what its header holds; for a
  // format without folder entries, never).
  bool Folder = false;
  // The entry's data is kept as it is, uncompressed: its CompressedSize
  // bytes at DataPos are its contents.
  bool Stored = false;
  // File offset where the entry's stored data begins, kNoPosition when the
  // reader cannot say.
  std::uint64_t DataPos = kNoPosition;
  std::uint64_t OriginalSize = 0;
  std::uint64_t CompressedSize = 0;
  std::uint32_t MethodCode = 0;
  // What a decoder needs of the header beside the method code: ZIP's
  // general-purpose bits (implode's window and trees), RAR's version
  // needed to extract (which of its compressed forms the data is in).
  std::uint16_t MethodFlags = 0;
  // The entry's data is encrypted (ZIP's general-purpose bit 0, ARJ's
  // garbled flag, RAR's encrypted flag): it is never decoded.
  bool Encrypted = false;
  // The entry's data comes from the volume before (ContinuedFrom) or goes
  // on in the next one (ContinuesIn) of a multi-volume set (RAR's and ARJ's
  // split flags): it is not whole here.
  bool ContinuedFrom = false;
  bool ContinuesIn = false;
  bool Split() const { return ContinuedFrom || ContinuesIn; }
  // The format's method text, padded as the listing shows it.
  NameString Method;
  std::uint32_t Crc = 0;
  std::uint8_t CrcBits = 32;
  StampKind Stamp = StampKind::Dos;
  std::uint32_t StampValue = 0;
  SecurityString SecurityMark;
  bool Deleted = false;

  // What the archive stores about the entry beyond the listing's facts,
  // where its format keeps it (empty otherwise). A reader that fills any
  // of them starts each entry with ClearMetadata.
  // The entry's comment, its bytes as stored, cut to the area that holds it.
  std::string Comment;
  // The format marks the comment as UTF-8 (ZIP's flag bit 11) and each of
  // its lines is displayable UTF-8: the reader sets it only then.
  bool CommentUtf8Flag = false;
  // The system the entry was stored on, by the format's own table.
  std::string_view HostSystem;
  // DOS attribute bits, from a host whose attributes are DOS ones.
  std::optional<std::uint32_t> Attributes;
  // A Unix mode (type and permission bits), from a host that stores one.
  std::optional<std::uint32_t> UnixMode;
  // The entry's data is encrypted.
  bool DataEncrypted = false;
  // The modification time as seconds since 1970 UTC, where the archive
  // keeps one beside (or instead of) its DOS stamp.
  std::optional<std::int64_t> UtcTime;

  // Sets Name to `text`, which never lies inside it, in place: a name no
  // longer than the last costs a copy, without the general assign's
  // overlap checks (this runs once per entry).
  void SetName(std::string_view text) {
    Name.resize(text.size());
    if (!text.empty()) std::memcpy(Name.data(), text.data(), text.size());
    ListedFrom = 0;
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
  void ClearMetadata() {
    Comment.clear();  // keeps its capacity: no allocation per entry
    CommentUtf8Flag = false;
    HostSystem = {};
    Attributes.reset();
    UnixMode.reset();
    DataEncrypted = false;
    UtcTime.reset();
  }
};

// What a handler works with, lent by the lister or the archive that holds
// it: the build profile (a copy: a handler outlives the lister that
// detected its archive) and the file layer its files open through.
struct ReaderContext {
  ProfileTraits profile = kDosProfile;
  platform::FileLayer* files = nullptr;
  // The caller reads the metadata beyond the listing's facts: a reader
  // whose metadata costs reads of their own (a ZIP's central directory)
  // makes them only then.
  bool metadata = false;
};

// How far the scan walks before the information block: the readers whose
// archive-wide facts stand in their first headers stop early.
enum class ScanReach : std::uint8_t {
  Nothing,     // no header is read (MDCD)
  FirstEntry,  // the first step only (ARJ, HYP)
  AllEntries,  // the whole walk
};

// The defaults a reader's constructor sets over the base defaults, and how
// far its scan walks.
struct FormatDefaults {
  std::string_view compressorName;
  PlatformID platform = ID_IBM;
  ScanReach scanReach = ScanReach::AllEntries;
};

// How one step of a walk ended.
enum class StepEnd : std::uint8_t {
  Entry,    // an entry was read: the facts hold it
  End,      // the walk is over; `endMarkSeen` says whether the format's end mark was met
  Cut,      // a header or data runs past the end of the file, at `position`
  IoError,  // a read failed, or the file changed under the walk: `error` (an errno value)
};

// Sixteen bytes, so that a step is returned in registers.
struct WalkStep {
  StepEnd end = StepEnd::End;
  bool endMarkSeen = false;
  int error = 0;
  std::uint64_t position = 0;

  bool IsEntry() const { return end == StepEnd::Entry; }
  static constexpr WalkStep AnEntry() { return {StepEnd::Entry}; }
  static constexpr WalkStep Ended(bool endMark) { return {StepEnd::End, endMark}; }
  static constexpr WalkStep CutAt(std::uint64_t position) { return {StepEnd::Cut, false, 0, position}; }
  static constexpr WalkStep Failed(int error) { return {StepEnd::IoError, false, error}; }
};
static_assert(sizeof(WalkStep) == 16);

// What a whole walk yielded: its entries and how it ended (never Entry).
struct WalkSummary {
  std::uint64_t entries = 0;
  WalkStep end;
};

class ArchiveFile;  // archive/archive_file.hpp: a format operation's open archive

// The handler of one archive kind: detection, and one walk over the
// archive's entries. A reader decodes each header once, into Facts, in
// its First and Next steps, and says how each step ended; the handler
// calls below (the order velquist lists in) are built on those two.
class CompressorObject {
 public:
  CompressorObject();
  virtual ~CompressorObject() = default;
  CompressorObject(const CompressorObject&) = delete;
  CompressorObject& operator=(const CompressorObject&) = delete;

  // Resets the handler, then answers whether it reads the file whose head
  // is `buffer` (kDetectBufferSize bytes, zero behind the `count` read).
  // HeaderPos is left on the first header.
  virtual bool IsThisTypeFile(Bytes buffer, std::uint32_t count) = 0;

  // The walk as far as the reader's archive-wide facts need it (its
  // ScanReach), then HeaderPos back on the first header. Returns the
  // failed read that ended it, or an end without an entry.
  WalkStep ScanArchive();
  // The count the last scan made when its reach is every entry (the
  // scan's walk is then the whole walk), otherwise nothing.
  const WalkSummary* ScanCount() const { return scanCounted_ ? &scanCount_ : nullptr; }
  // The walk's first step, from HeaderPos: an entry in Facts, or the end.
  WalkStep FindFirstEntry();
  // The step after the last one; after the walk has ended, its end again.
  // Defined here: an entry, the common case, costs a check and a count.
  WalkStep FindNextEntry() {
    if (!step_.IsEntry()) return step_;
    const WalkStep step = Next();
    if (step.IsEntry() && !Files().SystemFailure().Any()) {
      ++walkEntries_;
      return step;
    }
    return Finish(step);
  }
  // The whole walk from the first header, counting its entries; HeaderPos
  // is put back on the first header afterwards.
  WalkSummary CountEntries();
  // How the last step ended.
  const WalkStep& LastStep() const { return step_; }

  std::string FileName;
  NameString CompressorName;
  std::uint64_t HeaderPos = 0;
  bool SecurityEnvelope = false;
  bool SelfExtractor = false;
  bool Encrypted = false;
  bool Solid = false;
  bool Locked = false;
  std::uint8_t MinVersion = 0;
  LineString ArchiveNote;
  PlatformID Platform = ID_IBM;
  // The archive's comment, its bytes as stored and cut to their area, and
  // the host system its archive-wide header names (empty where the format
  // stores none).
  std::string ArchiveComment;
  std::string_view ArchiveHostSystem;
  // The archive-wide header marks the archive a volume of a multi-volume
  // set (Volume), the set's first one (FirstVolume, where the format says
  // so), or says that a volume follows it (MoreVolumes).
  bool Volume = false;
  bool FirstVolume = false;
  bool MoreVolumes = false;
  // The header's flag of the newer volume names (RAR 3's NAME.partN.rar;
  // older RAR archives meant a packed comment by the same bit).
  bool NewVolumeNames = false;
  // The current entry, as the last step of the walk read it.
  EntryFacts Facts;

  // Lends the handler its profile and file layer.
  void Bind(const ReaderContext& context) { context_ = context; }
  const ReaderContext& Context() const { return context_; }
  const ProfileTraits& Traits() const { return context_.profile; }
  // The file layer the handler's files open through. A handler that no
  // lister lent one reads the system's files through a layer of its own.
  platform::FileLayer& Files() { return context_.files != nullptr ? *context_.files : OwnFiles(); }

 protected:
  // The reader's two steps. First reads the archive's first entry from
  // HeaderPos (the place detection left); Next the entry at HeaderPos.
  // Each decodes its header once into Facts, moves HeaderPos on and says
  // how it ended.
  virtual WalkStep First() = 0;
  virtual WalkStep Next() = 0;

  // The walk only counts its entries (CountEntries, and so the scan that
  // walks them all): a step must end exactly as it would otherwise, with the
  // same reads, but may leave the facts that no one reads unfilled.
  bool Counting() const { return counting_; }

  // The reset of a reader's constructor: base defaults, then the reader's
  // own. FileName, HeaderPos and Facts stay.
  void ResetTo(const FormatDefaults& defaults);
  // Detection of an archive that starts with `signature`: in a program
  // (a file starting with "MZ", which sets SelfExtractor) at the first match
  // inside `window`, otherwise at offset 0. HeaderPos is left on it.
  bool AcceptSignature(Bytes buffer, std::uint32_t count, SearchWindow window, std::string_view signature);

 private:
  friend class ArchiveFile;
  // A read the walk had to make whole was cut by the end of the file at
  // `position`: the first such place counts.
  void NoteCut(std::uint64_t position) {
    if (!cutSeen_) cutSeen_ = true, cutAt_ = position;
  }
  // The reader's step, with what the file layer saw: a failed read ends
  // the walk whatever the reader made of it, a cut seen on the way makes
  // an end without the end mark a cut, and a file whose size changed
  // since the walk began has changed under it.
  WalkStep Finish(WalkStep step);
  std::uint64_t FileSizeNow();

  void ResetBase();
  platform::FileLayer& OwnFiles();

  ReaderContext context_;
  std::unique_ptr<platform::FileLayer> ownFiles_;
  ScanReach scanReach_ = ScanReach::AllEntries;
  bool scanCounted_ = false;
  WalkSummary scanCount_;
  bool counting_ = false;
  WalkStep step_;
  bool cutSeen_ = false;
  std::uint64_t cutAt_ = 0;
  // The file's size when the walk began.
  std::uint64_t walkSize_ = 0;
  // The entries this walk has yielded, and those the last whole walk did
  // (kUnknownCount before one ended).
  static constexpr std::uint64_t kUnknownCount = ~std::uint64_t{0};
  std::uint64_t walkEntries_ = 0;
  std::uint64_t knownEntries_ = kUnknownCount;
};

}  // namespace taloris
