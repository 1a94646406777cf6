// SPDX-License-Identifier: BSD-2-Clause
// The caller's API: listers, archives and their entries.
#include "taloris/lister.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "archive/format.hpp"
#include "archive/text.hpp"
#include "listing/listing.hpp"
#include "library/lister_core.hpp"
#include "library/reader_table.hpp"
#include "library/readers.hpp"
#include "platform/dostime.hpp"
#include "library/lister_state.hpp"
#include "library/volume_set.hpp"
#include "library/overwrite.hpp"
#include "library/sources.hpp"
#include "platform/memory_source.hpp"

namespace taloris {
namespace {

constexpr std::string_view kReasonTexts[] = {
    "not found", "is a directory", "not a regular file", "permission denied", "I/O error", "not an archive",
};

// A failed detection's error: the file layer's own code for a file that
// is not a regular one, or an errno value.
OpenError ErrorFor(int error) {
  if (error == platform::kNotRegularFile) {
    return {Reason::NotRegularFile, error, std::string(ReasonText(Reason::NotRegularFile))};
  }
  return ErrorFromErrno(error);
}

// A walk that a failed read ended; a file that changed under it has no
// errno value of its own and is given as EIO, with its own message.
ReadStatus WalkFailure(int error) {
  return {error == platform::kFileChanged ? EIO : error, platform::ErrorText(error)};
}

Timestamp DosTimestamp(std::uint32_t packed) {
  const platform::DateTime t = platform::UnpackDosDateTime(packed);
  Timestamp stamp{TimeKind::Dos, false, t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
  stamp.valid = platform::IsRealDateTime(t);
  return stamp;
}

Timestamp UnixTimestamp(std::uint32_t seconds) {
  platform::DateTime t{};
  Timestamp stamp{TimeKind::Unix};
  stamp.unix_seconds = seconds;
  if (!UnixTimeToLocal(seconds, t)) return stamp;
  return {TimeKind::Unix, true, t.year, t.month, t.day, t.hour, t.minute, t.second, seconds};
}

Timestamp TimestampOf(const EntryFacts& facts) {
  switch (facts.Stamp) {
    case StampKind::Dos: return DosTimestamp(facts.StampValue);
    case StampKind::Unix: return UnixTimestamp(facts.StampValue);
    case StampKind::Unsupported: break;
  }
  return {TimeKind::Unsupported};
}

// The entry line of the handler's current entry, without its line end.
void ListingLineOf(const CompressorObject& handler, std::string& line) {
  line.clear();
  StringOut out(line);
  PrintEntry(handler, out);
  line.pop_back();
}

// Most entries of an archive share their method and security mark: the
// entry's copy stays when it is the same.
void AssignIfChanged(std::string& kept, std::string_view text) {
  const bool same = kept.size() == text.size() && (text.empty() || std::memcmp(kept.data(), text.data(), text.size()) == 0);
  if (!same) kept.assign(text);
}

std::string_view WithoutTrailingBlanks(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return text.substr(0, end == std::string_view::npos ? 0 : end + 1);
}

}  // namespace

std::string_view ReasonText(Reason reason) { return kReasonTexts[static_cast<std::size_t>(reason)]; }

OpenError ErrorFromErrno(int error) {
  Reason reason = Reason::IoError;
  switch (error) {
    case 0: reason = Reason::NotAnArchive; break;
    case ENOENT:
    case ENOTDIR: reason = Reason::NotFound; break;
    case EISDIR: reason = Reason::IsDirectory; break;
    case EACCES:
    case EPERM: reason = Reason::PermissionDenied; break;
    default: break;
  }
  std::string message(ReasonText(reason));
  if (reason == Reason::IoError) message = std::error_code(error, std::generic_category()).message();
  return {reason, error, std::move(message)};
}

// The public platforms are the handlers' PlatformID values, in order.
static_assert(static_cast<int>(Platform::Ibm) == ID_IBM && static_cast<int>(Platform::Mac) == ID_MAC &&
              static_cast<int>(Platform::Multi) == ID_MULTI);

std::string_view PlatformName(Platform platform) { return PlatformName(static_cast<PlatformID>(platform)); }

// ---- Archive ------------------------------------------------------------


bool Archive::State::Scan(const ReaderRow& kind) {
  CompressorObject& h = *handler;
  // The information block shows what the reader's own scan learns; the
  // count and the cut need the whole walk, which may learn more.
  walkEnd = h.ScanArchive();
  if (walkEnd.end == StepEnd::IoError) return false;

  facts.kind = kind.kind;
  facts.file_name = h.FileName;
  facts.compressor.assign(h.CompressorName.View());
  facts.min_version = h.MinVersion;
  facts.self_extractor = h.SelfExtractor;
  facts.encrypted = h.Encrypted;
  facts.solid = h.Solid;
  facts.locked = h.Locked;
  facts.security_envelope = h.SecurityEnvelope;
  facts.note.assign(h.ArchiveNote.View());
  facts.platform = static_cast<Platform>(h.Platform);
  TakeComment(h.ArchiveComment, facts.comment, facts.comment_text, false);
  facts.host_os = h.ArchiveHostSystem;
  // The information block is printed from these facts when asked for.
  firstHeader = h.HeaderPos;

  // A scan that walked every entry has counted them already.
  const WalkSummary* scanned = h.ScanCount();
  const WalkSummary count = scanned != nullptr ? *scanned : h.CountEntries();
  walkEnd = count.end;
  if (walkEnd.end == StepEnd::IoError) return false;
  facts.entries = count.entries;
  facts.truncated = walkEnd.end == StepEnd::Cut || (!walkEnd.endMarkSeen && kind.end.present);
  // RAR's end block, which says whether a volume follows, is met by the count.
  facts.volume = VolumePlaceOf(kind.kind, h.FileName, h);
  return true;
}

void Archive::State::TakeEntry() {
  const EntryFacts& f = handler->Facts;
  Overwrite(entry.name, f.Name);
  entry.name_is_utf8 = f.NameUtf8Flag;
  if (entry.name_is_utf8) {
    Overwrite(entry.name_text, entry.name);
  } else {
    names.Decode(entry.name, entry.name_text);
  }
  entry.directory = f.Folder;
  entry.original_size = f.OriginalSize;
  entry.compressed_size = f.CompressedSize;
  entry.method_code = f.MethodCode;
  AssignIfChanged(entry.method, WithoutTrailingBlanks(f.Method.View()));
  entry.crc = {f.Crc, f.CrcBits};
  entry.time = TimestampOf(f);
  AssignIfChanged(entry.security_mark, f.SecurityMark.View());
  entry.deleted = f.Deleted;
  TakeComment(f.Comment, entry.comment, entry.comment_text, f.CommentUtf8Flag);
  entry.host_os = f.HostSystem;
  entry.attributes = f.Attributes;
  entry.unix_mode = f.UnixMode;
  entry.encrypted = f.DataEncrypted;
  entry.utc_time = f.UtcTime;
  entry.continues = f.ContinuesIn;
  entry.continued = f.ContinuedFrom;
  if (listingLines) ListingLineOf(*handler, entry.listing_line);
}

void Archive::State::TakeComment(std::string_view stored, std::string& comment, std::string& text, bool utf8) {
  // Most entries have none: nothing to decode.
  if (stored.empty() && comment.empty()) return;
  Overwrite(comment, stored);
  if (!utf8) {
    names.DecodeLines(stored, text);
    return;
  }
  // Displayable UTF-8 line by line: only the line ends change.
  text.clear();
  ForEachLine(stored, [&](std::string_view line, bool more) {
    text += line;
    if (more) text += '\n';
  });
}

Archive::Archive(std::unique_ptr<State> state) : state_(std::move(state)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

const ArchiveFacts& Archive::Facts() const { return state_->facts; }

const ReadStatus& Archive::LastWalk() const { return state_->status; }

void Archive::State::EndWalk(const WalkStep& step) {
  walkEnd = step;
  status = step.end == StepEnd::IoError ? WalkFailure(step.error) : ReadStatus{};
}

std::string Archive::InformationBlock() const {
  const ArchiveFacts& facts = state_->facts;
  const ArchiveInfo info{facts.file_name,   facts.compressor, facts.self_extractor,
                         facts.min_version, facts.note,       static_cast<PlatformID>(facts.platform)};
  std::string block;
  StringOut out(block);
  PrintArchiveInfo(info, state_->handler->Traits(), out);
  return block;
}

void Archive::ListingLine(std::string& out) const { ListingLineOf(*state_->handler, out); }

std::string Archive::ListingLine() const {
  std::string line;
  ListingLine(line);
  return line;
}

void Archive::SetNameEncoding(const NameEncoding& names) {
  // The same encoding keeps its converter.
  if (names.Name() != state_->names.Name()) state_->names = names;
}

EntryIterator Archive::begin() {
  CompressorObject& handler = *state_->handler;
  handler.HeaderPos = state_->firstHeader;
  const WalkStep step = handler.FindFirstEntry();
  if (!step.IsEntry()) {
    state_->EndWalk(step);
    return {};
  }
  state_->status = {};
  state_->walkIndex = 0;
  state_->TakeEntry();
  return EntryIterator(this);
}

const Entry& EntryIterator::operator*() const { return archive_->state_->entry; }

EntryIterator& EntryIterator::operator++() {
  CompressorObject& handler = *archive_->state_->handler;
  const WalkStep step = handler.FindNextEntry();
  if (step.IsEntry()) {
    ++archive_->state_->walkIndex;
    archive_->state_->TakeEntry();
  } else {
    archive_->state_->EndWalk(step);
    archive_ = nullptr;
  }
  return *this;
}

// ---- OpenResult ---------------------------------------------------------

OpenResult::OpenResult(Archive archive) : archive_(std::make_unique<Archive>(std::move(archive))) {}
OpenResult::OpenResult(OpenError error) : error_(std::move(error)) {}
OpenResult::OpenResult(OpenResult&&) noexcept = default;
OpenResult& OpenResult::operator=(OpenResult&&) noexcept = default;
OpenResult::~OpenResult() = default;

// ---- Lister -------------------------------------------------------------


namespace {

// A name given as {} has no bytes at all; the file layer compares names
// with memcmp, which wants a pointer even for none.
std::string_view SourceName(std::string_view name) { return name.data() == nullptr ? std::string_view("", 0) : name; }

}  // namespace

OpenResult Lister::State::OpenOwnSource(const ProfileTraits& profile, std::unique_ptr<platform::FileBackend> source,
                                        bool cached, std::string_view name, ListerOptions options,
                                        Archive::State** opened) {
  platform::FileBackend& under = *source;
  ListerCore detector(profile, under, cached, options.other_kinds);
  return OpenThrough(detector, SourceName(name), under, cached, options, std::move(source), false, opened);
}

OpenResult Lister::State::OpenOwnSource(ListerCore& detector, std::unique_ptr<platform::FileBackend> source,
                                        bool cached, std::string_view name, ListerOptions options,
                                        Archive::State** opened) {
  platform::FileBackend& under = *source;
  detector.Rebind(under, cached);
  return OpenThrough(detector, SourceName(name), under, cached, options, std::move(source), false, opened);
}

OpenResult Lister::State::OpenThrough(ListerCore& detector, std::string_view path, platform::FileBackend& backend,
                                      bool cached, ListerOptions options, std::unique_ptr<platform::FileBackend> source,
                                      bool keepUnrecognised, Archive::State** opened) {
  CompressorObject* accepted = nullptr;
  if (!detector.DetectArchive(path, accepted)) {
    if (!keepUnrecognised || detector.OpenError() != 0) detector.Files().ReleaseKeptFile();
    return OpenResult(ErrorFor(detector.OpenError()));
  }
  const ReaderRow& kind = KindOfSlot(detector.AcceptedSlot());
  auto archive = std::make_unique<Archive::State>(backend, cached);
  archive->listingLines = options.listing_lines;
  archive->source = std::move(source);
  archive->files.TakeKeptFile(detector.Files());
  archive->handler = detector.TakeAccepted();
  archive->handler->Bind({detector.Profile(), &archive->files, options.metadata});
  if (!archive->Scan(kind)) {
    const ReadStatus failure = WalkFailure(archive->walkEnd.error);
    return OpenResult(OpenError{Reason::IoError, failure.system_error, failure.message});
  }
  if (opened != nullptr) *opened = archive.get();
  return OpenResult(Archive(std::move(archive)));
}

OpenResult Lister::State::OpenPath(std::string_view path, Archive::State** opened) {
  // The system would read such a path only up to its NUL and open another
  // file; no file has this name.
  if (path.find('\0') != std::string_view::npos) {
    return OpenResult(OpenError{Reason::NotFound, ENOENT, "not found: the path holds a NUL byte"});
  }
  OpenResult result = OpenThrough(core, path, core.Backend(), core.Cached(), options, nullptr, keepUnrecognised, opened);
  if (result) result->SetNameEncoding(names);
  return result;
}

OpenResult Lister::State::OpenBytes(std::span<const std::uint8_t> bytes, std::string_view name,
                                    Archive::State** opened) {
  OpenResult result =
      OpenOwnSource(core.Profile(), std::make_unique<platform::MemorySource>(bytes), false, name, options, opened);
  if (result) result->SetNameEncoding(names);
  return result;
}

Lister::Lister(BuildProfile profile, ListerOptions options) : state_(std::make_unique<State>(profile, options)) {}
Lister::Lister(Lister&&) noexcept = default;
Lister& Lister::operator=(Lister&&) noexcept = default;
Lister::~Lister() = default;

BuildProfile Lister::Profile() const { return state_->publicProfile; }

bool Lister::SetNameEncoding(std::string_view name) { return state_->names.Choose(name); }

const NameEncoding& Lister::Names() const { return state_->names; }

OpenResult Lister::Open(std::string_view path) { return state_->OpenPath(path); }

OpenResult Lister::Open(std::span<const std::uint8_t> bytes, std::string_view name) {
  return state_->OpenBytes(bytes, name);
}

OpenResult OpenOnSource(BuildProfile profile, std::unique_ptr<platform::FileBackend> source, std::string_view name,
                        ListerOptions options, Archive::State** opened) {
  return Lister::State::OpenOwnSource(TraitsOf(profile), std::move(source), true, name, options, opened);
}

}  // namespace taloris
