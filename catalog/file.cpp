// SPDX-License-Identifier: BSD-2-Clause
// The records of one file: its archive's facts and entries, or what it is
// instead.
#include "catalog/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <new>
#include <memory>
#include <cerrno>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>

#include "images/image.hpp"
#include "images/kinds.hpp"
#include "library/nested.hpp"
#include "library/sources.hpp"
#include "platform/dostime.hpp"
#include "platform/spool.hpp"
#include "taloris/text.hpp"

namespace taloris::catalog {
namespace {

// The catalogue's choice of members is the nesting's own.
static_assert(static_cast<int>(Nested::Off) == static_cast<int>(nesting::Selection::None) &&
              static_cast<int>(Nested::Names) == static_cast<int>(nesting::Selection::Names) &&
              static_cast<int>(Nested::All) == static_cast<int>(nesting::Selection::All));

constexpr std::string_view kStandardInput = "-";

OpenError SystemError(int error) {
  return {Reason::IoError, error, std::error_code(error, std::generic_category()).message()};
}

OpenError OutOfMemory() { return {Reason::IoError, ENOMEM, "not opened: out of memory"}; }

// Reads standard input into `bytes`, at most `limit` of them.
bool ReadStandardInput(std::uint64_t limit, platform::Spool& bytes, OpenError& error) {
  constexpr std::size_t kStep = 64 * 1024;
  std::array<std::uint8_t, kStep> step;
  for (;;) {
    const std::uint64_t had = bytes.Written();
    if (had > limit) {
      error = {Reason::IoError, EFBIG, "standard input holds more than " + std::to_string(limit) + " bytes"};
      return false;
    }
    // One byte past the limit is enough to know that it was passed.
    const std::uint64_t room = limit - had + 1 == 0 ? limit - had : limit - had + 1;
    const std::size_t want = room < kStep ? static_cast<std::size_t>(room) : kStep;
    const ssize_t got = ::read(STDIN_FILENO, step.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = SystemError(errno);
      return false;
    }
    if (got == 0) return true;
    if (const int failed = bytes.Append(std::span(step.data(), static_cast<std::size_t>(got))); failed != 0) {
      error = {Reason::IoError, failed, "standard input: no room to hold it: " + platform::ErrorText(failed)};
      return false;
    }
  }
}

std::uint64_t WindowSize(const ByteSource& source) {
  std::uint64_t size = 0;
  for (const platform::Extent& extent : source.extents) size += extent.length;
  return size;
}

// The image problem `reason`, as the error of the file or folder it is about.
OpenError ImageError(std::string_view reason) { return {Reason::IoError, 0, std::string(reason)}; }

// Where a CUE sheet's data file was looked for. Only the sheet's own folder
// is looked in, by a name of one component; what lies outside it is never
// looked at, so the messages tell nothing about it.
enum class Beside : std::uint8_t { Found, Missing, NotInFolder };

// Whether the folder's own entry `path` is a regular file: a symbolic
// link, even to a file beside it, leads out of the folder.
Beside EntryKind(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return Beside::Missing;
  return S_ISREG(status.st_mode) ? Beside::Found : Beside::NotInFolder;
}

// The file a CUE sheet names, in the sheet's folder: by its exact name, else
// by a name that differs only in case (sheets made on DOS name "GAME.BIN"
// for "game.bin"). A name with a folder in it ("..\DISC.BIN", "/tmp/x")
// is not in the sheet's folder.
Beside FileBeside(std::string_view sheet, std::string name, std::string& found) {
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return Beside::NotInFolder;
  const std::size_t slash = sheet.rfind('/');
  const std::string folder(slash == std::string_view::npos ? std::string_view() : sheet.substr(0, slash + 1));
  found = folder + name;
  if (const Beside exact = EntryKind(found); exact != Beside::Missing) return exact;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return Beside::Missing;
  const auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  const std::string wanted = lower(name);
  Beside kind = Beside::Missing;
  while (const dirent* entry = ::readdir(dir)) {
    if (lower(entry->d_name) == wanted) {
      found = folder + entry->d_name;
      kind = EntryKind(found);
      break;
    }
  }
  ::closedir(dir);
  return kind;
}

// A volume a set needs is there: a regular file by the name its naming gives.
bool VolumeThere(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

// An image's stamp as the catalogue's: an instant as a Unix stamp, a DOS
// stamp as its wall-clock numbers.
Timestamp StampOf(const images::VolumeTime& time) {
  switch (time.kind) {
    case images::VolumeTime::Kind::None: break;
    case images::VolumeTime::Kind::Utc:
      if (time.utcSeconds < 0 || time.utcSeconds > 0xFFFFFFFF) break;
      return {TimeKind::Unix, true, 0, 0, 0, 0, 0, 0, static_cast<std::uint32_t>(time.utcSeconds)};
    case images::VolumeTime::Kind::Dos: {
      const platform::DateTime t = platform::UnpackDosDateTime(time.dos);
      return {TimeKind::Dos, platform::IsRealDateTime(t), t.year, t.month, t.day, t.hour, t.minute, t.second, 0};
    }
  }
  return {TimeKind::Unsupported};
}

// Each file an image walk finds is catalogued as a window of the image,
// one step further in; each volume gets a Volume record first.
class ImageCataloguer final : public images::ImageVisitor {
 public:
  ImageCataloguer(SourceCataloguer& cataloguer, images::ImageSource& image, unsigned depth)
      : c_(cataloguer), image_(image), depth_(depth), outer_volume_(cataloguer.in_volume_) {}
  ~ImageCataloguer() override { c_.in_volume_ = outer_volume_; }
  ImageCataloguer(const ImageCataloguer&) = delete;
  ImageCataloguer& operator=(const ImageCataloguer&) = delete;

  void OnVolume(const images::VolumeFacts& facts) override {
    kind_ = images::ImageKindName(facts.kind);
    partition_ = facts.partition;
    // Volumes are numbered in the host's order: work on another thread
    // cannot know how many come before its own.
    if (c_.inner_ && c_.Abandon()) return;
    c_.in_volume_ = ++c_.volumes_;
    Volume volume;
    volume.kind = kind_;
    volume.joliet = facts.joliet;
    volume.rock_ridge = facts.rockRidge;
    volume.raw_sectors = image_.userData != nullptr;
    volume.partition = facts.partition;
    volume.label = facts.label;
    volume.created = StampOf(facts.created);
    volume.size = facts.size;
    Record record;
    record.type = RecordType::Volume;
    record.volume = &volume;
    c_.Emit(record);
  }
  // The files of an image that is the host file itself may go to other
  // workers, read through a descriptor of their own on it.
  void ShareFrom(std::string_view host) {
    auto file = std::make_shared<HostFile>();
    if (platform::PosixFileBackend().Open(std::string(host), platform::ReadOnlyOpenFlags(), file->handle) == 0) {
      shared_ = std::move(file);
    }
  }

  void OnFile(const images::ImageFile& file) override {
    if (file.folder) return;
    Enter(file);
    if (depth_ + 1 > c_.options_.max_depth) {
      c_.Error(ImageError(nesting::DepthReason(c_.options_.max_depth)));
    } else if (shared_) {
      InnerWork work;
      work.host = c_.host_;
      work.chain = c_.chain_;
      work.depth = depth_ + 1;
      work.image = shared_;
      work.extents.assign(file.extents.begin(), file.extents.end());
      work.name = file.path;
      work.budget = c_.SharedBudget();
      work.in_volume = c_.in_volume_;
      work.file_number = c_.file_number_;
      work.file = FileFacts{file.size, StampOf(file.modified)};
      c_.helpers_->Hand(std::move(work));
    } else {
      facts_ = {file.size, StampOf(file.modified)};
      c_.file_facts_ = &facts_;
      c_.Catalog(ByteSource::InWindow(*image_.backend, image_.handle, file.extents, file.path), depth_ + 1);
      c_.file_facts_ = nullptr;
    }
    c_.chain_.pop_back();
  }
  void OnProblem(const images::ImageFile& place, std::string_view reason) override {
    // Before any volume, the problem is the disk's own.
    if (kind_.empty()) return c_.Error(ImageError(reason));
    Enter(place);
    c_.Error(ImageError(reason));
    c_.chain_.pop_back();
  }
  bool Stopped() const override { return c_.budget_->Spent() || c_.abandoned_; }

 private:
  void Enter(const images::ImageFile& file) {
    c_.chain_.push_back({std::string(kind_), file.stored, file.path, partition_});
  }

  SourceCataloguer& c_;
  images::ImageSource& image_;
  unsigned depth_;
  std::uint32_t outer_volume_;  // the volume the image lies in, given back at the end
  std::string_view kind_;       // of the volume being walked; empty before the first
  unsigned partition_ = 0;
  FileFacts facts_;
  std::shared_ptr<const HostFile> shared_;
};

bool SourceCataloguer::CatalogImage(const ByteSource& source, unsigned depth) {
  // A file on disk is the one the lister just found no archive in: where
  // the lister still keeps it, its head is read already.
  const std::unique_ptr<SourceBytes> opened = lister_.Bytes(source);
  if (opened->Backend() == nullptr) return false;
  images::ImageReader reader(*opened->Backend(), opened->Handle(), opened->Size());
  images::ImageSource image;
  if (!images::RecogniseImage(reader, image)) {
    // A sheet names a file beside it, which only a file on disk has.
    if (source.where != ByteSource::Where::Disk) return false;
    for (const images::ImageKindRow& row : images::kImageKinds) {
      if (row.sheet != nullptr && CatalogSheet(row, source.path, reader, depth)) return true;
    }
    return false;
  }
  if (depth == 0) summary_.archive = true;
  ImageCataloguer visitor(*this, image, depth);
  // Raw sectors are read through their user data, which other threads
  // do not share.
  if (helpers_ != nullptr && source.where == ByteSource::Where::Disk && !image.userData) {
    visitor.ShareFrom(source.path);
  }
  return images::WalkImage(image, visitor);
}

// A sheet (CUE) leads to its data track. A track at the start of its file
// (a BIN) is found in that file itself, where the walk meets it; one
// further in (behind audio tracks or a pregap) is walked from here.
bool SourceCataloguer::CatalogSheet(const images::ImageKindRow& kind, std::string_view path,
                                    images::ImageReader& sheet, unsigned depth) {
  if (sheet.Size() > kind.largest_sheet) return false;
  // Every file that is no archive comes here: its text is looked at where
  // the lister's read-ahead holds it, else read without being cleared.
  const auto size = static_cast<std::size_t>(sheet.Size());
  std::span<const std::uint8_t> bytes = sheet.View(0, size);
  std::unique_ptr<std::uint8_t[]> copy;
  if (bytes.size() != size) {
    copy = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    if (!sheet.Read(0, {copy.get(), size})) return false;
    bytes = {copy.get(), size};
  }
  const std::optional<images::SheetTrack> track = kind.sheet({reinterpret_cast<const char*>(bytes.data()), size});
  if (!track || track->offset == 0) return false;
  if (depth == 0) summary_.archive = true;
  const std::string sheet_name = "the " + std::string(kind.name) + "'s";
  std::string bin;
  const Beside beside = FileBeside(path, track->file, bin);
  if (beside == Beside::Missing) {
    Error(ImageError(sheet_name + " data file " + track->file + " is not there"));
    return true;
  }
  // Opened without following a link that took the entry's place since.
  SourceBytes file(ByteSource::OnDisk(bin), platform::PosixFileBackend(), O_NOFOLLOW);
  if (beside == Beside::NotInFolder || (file.Backend() == nullptr && file.OpenError() == ELOOP)) {
    Error(ImageError(sheet_name + " data file " + track->file + " is not a file in the sheet's folder"));
    return true;
  }
  if (file.Backend() == nullptr || file.Size() <= track->offset) {
    Error(ImageError(sheet_name + " data track lies past the end of " + track->file));
    return true;
  }
  const platform::Extent extent{track->offset, file.Size() - track->offset};
  SourceBytes window(ByteSource::InWindow(*file.Backend(), file.Handle(), std::span(&extent, 1), track->file));
  images::ImageReader reader(*window.Backend(), window.Handle(), window.Size());
  images::ImageSource image;
  if (!images::RecogniseImage(reader, image)) {
    Error(ImageError(sheet_name + " data track holds no ISO 9660 volume"));
    return true;
  }
  ImageCataloguer visitor(*this, image, depth);
  images::WalkImage(image, visitor);
  return true;
}

void SourceCataloguer::Emit(Record& record) {
  if (!Within(1, 0)) return;
  record.path = host_;
  record.inside = chain_;
  record.volume_number = in_volume_;
  emit_(record);
}

bool SourceCataloguer::Within(std::uint64_t records, std::uint64_t bytes) {
  if (!abandoned_ && budget_->Take(records, bytes)) return true;
  // Work that shares the budget with other threads ends at once: where the
  // cut lies depends on their pace, so the host is made again in order.
  if (abandoned_ || Abandon()) return false;
  if (!budget_->ClaimCut()) return false;
  summary_.failed = true;
  const OpenError cut{Reason::NotAnArchive, 0, budget_->Cut()};
  Record record;
  record.type = RecordType::Error;
  record.error = &cut;
  record.path = host_;
  record.inside = chain_;
  emit_(record);
  return false;
}

std::uint64_t SourceCataloguer::HostSize() const {
  if (hostSize_) return *hostSize_;
  struct stat status {};
  return ::stat(std::string(host_).c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

void SourceCataloguer::Error(const OpenError& error) {
  summary_.failed = true;
  Record record;
  record.type = RecordType::Error;
  record.error = &error;
  Emit(record);
}

void SourceCataloguer::MissingVolumes(const VolumePlace& place, bool lastContinues) {
  // Each volume looks for the one after it when the set goes on, and the
  // second volume for the first: every missing volume is named once, by
  // the volume in front of it (the first by the one behind it).
  const bool goesOn = place.more || lastContinues;
  for (const std::string* needed : {goesOn ? &place.next : nullptr, place.index == 1u ? &place.previous : nullptr}) {
    if (needed == nullptr || needed->empty() || VolumeThere(*needed) || !Within(1, 0)) continue;
    summary_.failed = true;
    const OpenError error{Reason::NotFound, ENOENT, "a volume of a multi-volume set, not there beside the others"};
    Record record;
    record.type = RecordType::Error;
    record.error = &error;
    record.path = *needed;
    emit_(record);
  }
}

void SourceCataloguer::Unopened(const OpenError& error) {
  Record record;
  record.type = RecordType::Unopened;
  record.error = &error;
  Emit(record);
}

void SourceCataloguer::Catalog(const ByteSource& source, unsigned depth) {
  if (source.where == ByteSource::Where::Window && !Within(0, WindowSize(source))) return;
  if (budget_->Spent()) return;
  OpenedArchive result = lister_.Open(source);
  // The archive is the file on disk itself, not one behind a program in it.
  bool on_disk = source.where == ByteSource::Where::Disk;
  if (!result && result.error().reason == Reason::NotAnArchive) {
    // A disc or disk image, recognised by its content: each file inside
    // is catalogued as a window of the image, one step further in.
    if (options_.images && CatalogImage(source, depth)) return;
    if (options_.deep_sfx) result = lister_.OpenProgramArchive(source);
    on_disk = false;
  }
  if (!result) {
    const OpenError& error = result.error();
    switch (error.reason) {
      case Reason::NotAnArchive:
        if (options_.all) {
          Record record;
          record.type = RecordType::File;
          record.file = file_facts_;
          if (content_.ForFiles()) record.content = &content_.OfSource(source);
          Emit(record);
        }
        break;
      case Reason::IsDirectory:
      case Reason::NotRegularFile: break;  // became something else since the walk saw it
      case Reason::NotFound:
      case Reason::PermissionDenied:
      case Reason::IoError: Error(error); break;
    }
    return;
  }
  CatalogArchive(result, source, depth, on_disk);
}

bool SourceCataloguer::Abandon() {
  if (helpers_ == nullptr || !helpers_->Abandon()) return false;
  abandoned_ = true;
  return true;
}

std::shared_ptr<WorkBudget> SourceCataloguer::SharedBudget() {
  if (!shared_budget_) {
    shared_budget_ = own_budget_.Shared();
    budget_ = shared_budget_.get();
  }
  return shared_budget_;
}

void SourceCataloguer::CatalogInner(const InnerWork& work) {
  chain_ = work.chain;
  shared_budget_ = work.budget;
  budget_ = shared_budget_.get();
  inner_ = true;
  in_volume_ = work.in_volume;
  file_number_ = work.file_number;
  file_facts_ = work.file ? &*work.file : nullptr;
  // Memory that cannot be had ends this work alone, with a record.
  try {
    if (work.member) {
      CatalogMember(*work.member, work.depth);
    } else {
      Catalog(ByteSource::InWindow(platform::PosixFileBackend(), work.image->handle, work.extents, work.name),
              work.depth);
    }
  } catch (const std::bad_alloc&) {
    Error(OutOfMemory());
  }
}

HostFile::~HostFile() {
  if (handle != platform::kNoFile) platform::PosixFileBackend().Close(handle);
}

void SourceCataloguer::CatalogArchive(OpenedArchive& opened, const ByteSource& source, unsigned depth,
                                      bool on_disk) {
  Archive& archive = *opened;
  archive.SetNameEncoding(lister_.Names());  // whatever opened it
  const ArchiveFacts& facts = archive.Facts();
  if (depth == 0) summary_.archive = true;
  ++summary_.archives;
  if (facts.truncated) summary_.truncated = true;

  Record record;
  record.archive_id = file_number_ << 32 | summary_.archives;
  record.type = RecordType::Archive;
  record.facts = &facts;
  record.archive = &archive;
  if (content_.ForFiles()) record.content = &content_.OfSource(source);
  Emit(record);
  // The members to look into are noted during the walk and catalogued
  // after it, so that each archive's entries follow its record unbroken.
  const auto selection = static_cast<nesting::Selection>(options_.nested);
  std::vector<PendingMember> members;
  bool lastContinues = false;
  for (const Entry& entry : archive) {
    lastContinues = entry.continues;
    if (budget_->Spent()) return;
    record.type = RecordType::Entry;
    record.entry = &entry;
    // Each entry's data is decoded once, for its test and its hashes.
    record.content = content_.ForEntries() && !entry.directory ? &content_.OfEntry(archive, summary_.data) : nullptr;
    Emit(record);
    ++summary_.entries;
    if (!entry.directory && nesting::Selects(selection, entry.name)) {
      members.push_back({opened.CurrentMember(), entry.name, entry.name_text, entry.method});
    }
  }
  // A read that failed during the walk ends the archive's records there,
  // with an error record after them.
  if (const ReadStatus& status = archive.LastWalk(); !status.ok()) {
    const OpenError error{Reason::IoError, status.system_error, "read error: " + status.message};
    Error(error);
  }
  if (depth == 0 && chain_.empty() && facts.volume.in_set) MissingVolumes(facts.volume, lastContinues);
  for (PendingMember& member : members) {
    if (budget_->Spent()) return;
    chain_.push_back({std::string(KindName(facts.kind)), member.name, member.text});
    if (helpers_ != nullptr && on_disk) {
      // Read by its path on another thread, through a backend of its own.
      member.place.backend = &platform::PosixFileBackend();
      InnerWork work;
      work.host = host_;
      work.chain = chain_;
      work.depth = depth + 1;
      work.member = std::move(member);
      work.budget = SharedBudget();
      work.in_volume = in_volume_;
      work.file_number = file_number_;
      if (file_facts_ != nullptr) work.file = *file_facts_;
      helpers_->Hand(std::move(work));
    } else {
      CatalogMember(member, depth + 1);
    }
    chain_.pop_back();
  }
}

void SourceCataloguer::CatalogMember(const PendingMember& pending, unsigned depth) {
  if (depth > options_.max_depth) {
    Error({Reason::NotAnArchive, 0, nesting::DepthReason(options_.max_depth)});
    return;
  }
  const MemberPlace& place = pending.place;
  if (place.member.encrypted) {
    Unopened({Reason::NotAnArchive, 0, "encrypted"});
    return;
  }
  if (!place.member.stored && !place.member.zipDeflate && place.member.method == nullptr) {
    Unopened({Reason::NotAnArchive, 0, "not opened: compressed with " + Cp437ToUtf8(pending.method) +
                                           ", which is not unpacked to look inside"});
    return;
  }
  // Unpacking is work too: counted before it is done.
  if (!place.member.stored && !Within(0, place.member.originalSize)) return;
  // Memory that cannot be had fails this member alone.
  try {
    nesting::ReachedMember reached;
    const nesting::MemberBytes status = ReachMember(place, options_.max_member_size, reached, memory_);
    if (status.outcome != nesting::Outcome::Ok) {
      const bool system = status.outcome == nesting::Outcome::ReadError || status.outcome == nesting::Outcome::NoRoom;
      Error({system ? Reason::IoError : Reason::NotAnArchive, status.error, status.reason});
      return;
    }
    // A stored member is read in place; the host stays open meanwhile.
    Catalog(ByteSource::OfMember(reached, pending.name), depth);
  } catch (const std::bad_alloc&) {
    Error(OutOfMemory());
  }
}

FileSummary CatalogUnreachable(const std::string& path, const OpenError& error, bool argument,
                               const RecordCallback& emit) {
  FileSummary summary;
  summary.failed = true;
  summary.missing_argument = argument && error.reason == Reason::NotFound;
  Record record;
  record.type = RecordType::Error;
  record.path = path;
  record.error = &error;
  record.missing_argument = summary.missing_argument;
  emit(record);
  return summary;
}

SourceCataloguer::SourceCataloguer(SourceLister& lister, const Options& options, std::string_view host,
                                   const RecordCallback& emit, FileSummary& summary, platform::MemoryBudget* memory)
    : lister_(lister), options_(options), host_(host), emit_(emit), summary_(summary),
      own_budget_(options, [this] { return HostSize(); }),
      ownMemory_(memory != nullptr ? nullptr : std::make_unique<platform::MemoryBudget>(options.max_memory)),
      memory_(memory != nullptr ? memory : ownMemory_.get()),
      content_(options) {}

SourceCataloguer::~SourceCataloguer() = default;

void SourceCataloguer::CatalogStandardInput() {
  platform::Spool bytes(0, memory_);
  OpenError error;
  if (!ReadStandardInput(options_.max_member_size, bytes, error)) return Error(error);
  summary_.bytes = bytes.Written();
  SetHostSize(bytes.Written());
  const platform::Extent whole{0, bytes.Written()};
  Catalog(bytes.InFile() ? ByteSource::InWindow(bytes, 0, std::span(&whole, 1), kStandardInput)
                         : ByteSource::InMemory(bytes.InMemory(), kStandardInput),
          0);
}

FileSummary CatalogPath(SourceLister& lister, const std::string& path, const Options& options,
                        const RecordCallback& record, platform::MemoryBudget* memory, std::uint64_t file_number,
                        InnerWorkers* helpers) {
  FileSummary summary;
  if (lister.Names().Name() != options.names) lister.SetNameEncoding(options.names);
  SourceCataloguer cataloguer(lister, options, path, record, summary, memory);
  cataloguer.SetFileNumber(file_number);
  cataloguer.HandInnerWorkTo(helpers);
  // Memory that cannot be had ends this file alone, with a record.
  try {
    if (options.standard_input && path == kStandardInput) {
      cataloguer.CatalogStandardInput();
      return summary;
    }
    struct stat status {};
    if (options.progress && ::stat(path.c_str(), &status) == 0) summary.bytes = static_cast<std::uint64_t>(status.st_size);
    cataloguer.Catalog(ByteSource::OnDisk(path), 0);
  } catch (const std::bad_alloc&) {
    cataloguer.Error(OutOfMemory());
  }
  lister.ReleaseUnrecognised();
  return summary;
}

FileCataloguer::FileCataloguer(const Options& options)
    : options_(options),
      next_file_number_(options.first_file_number),
      lister_(std::make_unique<SourceLister>(options.profile, ListerOptions{.listing_lines = options.listing_lines})),
      memory_(std::make_unique<platform::MemoryBudget>(options.max_memory)) {}
FileCataloguer::FileCataloguer(FileCataloguer&&) noexcept = default;
FileCataloguer& FileCataloguer::operator=(FileCataloguer&&) noexcept = default;
FileCataloguer::~FileCataloguer() = default;

FileSummary FileCataloguer::Catalog(const std::string& path, const std::function<void(const Record& record)>& record) {
  return CatalogPath(*lister_, path, options_, record, memory_.get(), next_file_number_++);
}

FileSummary CatalogPath(Lister& lister, const std::string& path, const Options& options,
                        const std::function<void(const Record& record)>& record) {
  SourceLister sources(lister.Profile(), {.listing_lines = options.listing_lines});
  return CatalogPath(sources, path, options, record);
}

}  // namespace taloris::catalog
