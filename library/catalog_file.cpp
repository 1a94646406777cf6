// SPDX-License-Identifier: BSD-2-Clause
// The records of one file: its archive's facts and entries, or what it is
// instead.
#include "library/catalog_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "library/deep_sfx.hpp"
#include "library/member_access.hpp"
#include "library/nested.hpp"
#include "platform/memory_source.hpp"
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

// Reads standard input into `bytes`, holding at most `limit` bytes.
bool ReadStandardInput(std::uint64_t limit, std::vector<std::uint8_t>& bytes, OpenError& error) {
  constexpr std::size_t kStep = 64 * 1024;
  for (;;) {
    const std::size_t had = bytes.size();
    if (had > limit) {
      error = {Reason::IoError, EFBIG, "standard input holds more than " + std::to_string(limit) + " bytes"};
      return false;
    }
    // One byte past the limit is enough to know that it was passed.
    const std::uint64_t room = limit - had + 1 == 0 ? limit - had : limit - had + 1;
    const std::size_t want = room < kStep ? static_cast<std::size_t>(room) : kStep;
    bytes.resize(had + want);
    const ssize_t got = ::read(STDIN_FILENO, bytes.data() + had, want);
    if (got < 0 && errno == EINTR) {
      bytes.resize(had);
      continue;
    }
    if (got < 0) {
      error = SystemError(errno);
      return false;
    }
    bytes.resize(had + static_cast<std::size_t>(got));
    if (got == 0) return true;
  }
}

}  // namespace

void SourceCataloguer::Emit(Record& record) {
  record.path = host_;
  record.inside = chain_;
  emit_(record);
}

void SourceCataloguer::Error(const OpenError& error) {
  summary_.failed = true;
  Record record;
  record.type = RecordType::Error;
  record.error = &error;
  Emit(record);
}

void SourceCataloguer::Unopened(const OpenError& error) {
  Record record;
  record.type = RecordType::Unopened;
  record.error = &error;
  Emit(record);
}

OpenResult SourceCataloguer::Open(const ByteSource& source) {
  const bool disk = source.where == ByteSource::Where::Disk;
  OpenResult result = disk ? lister_.Open(source.path) : lister_.Open(source.bytes, source.name);
  if (result || result.error().reason != Reason::NotAnArchive || !options_.deep_sfx) return result;
  // The archive behind a program with a large stub in front.
  if (disk) return OpenArchiveInProgram(platform::PosixFileBackend(), std::string(source.path), options_.profile);
  return OpenArchiveInProgram(std::make_unique<platform::MemorySource>(source.bytes), std::string(source.name),
                              options_.profile);
}

void SourceCataloguer::Catalog(const ByteSource& source, unsigned depth) { CatalogOpened(Open(source), depth); }

void SourceCataloguer::CatalogOpened(OpenResult result, unsigned depth) {
  if (!result) {
    const OpenError& error = result.error();
    switch (error.reason) {
      case Reason::NotAnArchive:
        // Images: a disc or disk image is recognised here, by its content,
        // and each file inside it catalogued through Catalog() as a window
        // of the image, with a step {image kind, name in the image} on
        // chain_ and depth + 1 (Options::images, Options::max_depth).
        if (options_.all) {
          Record record;
          record.type = RecordType::File;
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
  Archive& archive = *result;
  const ArchiveFacts& facts = archive.Facts();
  if (depth == 0) summary_.archive = true;
  if (facts.truncated) summary_.truncated = true;

  Record record;
  record.type = RecordType::Archive;
  record.facts = &facts;
  record.archive = &archive;
  Emit(record);
  const auto selection = static_cast<nesting::Selection>(options_.nested);
  for (const Entry& entry : archive) {
    record.type = RecordType::Entry;
    record.entry = &entry;
    Emit(record);
    ++summary_.entries;
    if (!entry.directory && nesting::Selects(selection, entry.name)) CatalogMember(archive, entry, depth + 1);
  }
}

void SourceCataloguer::CatalogMember(Archive& host, const Entry& entry, unsigned depth) {
  Step& step = chain_.emplace_back();
  step.kind = KindName(host.Facts().kind);
  step.name = entry.name;
  step.text = entry.name_is_utf8 ? entry.name : Cp437ToUtf8(entry.name, ControlBytes::Glyphs);
  CatalogMemberAt(host, entry, depth);
  chain_.pop_back();
}

void SourceCataloguer::CatalogMemberAt(Archive& host, const Entry& entry, unsigned depth) {
  if (depth > options_.max_depth) {
    Error({Reason::NotAnArchive, 0, nesting::DepthReason(options_.max_depth)});
    return;
  }
  const MemberPlace place = CurrentMemberOf(host);
  if (!place.member.stored && !place.member.zipDeflate) {
    Unopened({Reason::NotAnArchive, 0, "not opened: compressed with " + Cp437ToUtf8(entry.method) +
                                           ", which is not unpacked to look inside"});
    return;
  }
  nesting::MemberBytes status;
  const nesting::MemberOptions member{options_.profile, options_.max_member_size, options_.deep_sfx};
  OpenResult opened = nesting::OpenMember(*place.backend, place.path, place.member, entry.name, member, status);
  if (status.outcome != nesting::Outcome::Ok) {
    Error({status.outcome == nesting::Outcome::ReadError ? Reason::IoError : Reason::NotAnArchive, 0, status.reason});
    return;
  }
  CatalogOpened(std::move(opened), depth);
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

FileSummary CatalogPath(Lister& lister, const std::string& path, const Options& options,
                        const std::function<void(const Record& record)>& record) {
  FileSummary summary;
  SourceCataloguer cataloguer(lister, options, path, record, summary);
  if (options.standard_input && path == kStandardInput) {
    std::vector<std::uint8_t> bytes;
    OpenError error;
    if (!ReadStandardInput(options.max_member_size, bytes, error)) {
      cataloguer.Error(error);
      return summary;
    }
    summary.bytes = bytes.size();
    cataloguer.Catalog({ByteSource::Where::Memory, {}, bytes, kStandardInput}, 0);
    return summary;
  }
  struct stat status {};
  if (options.progress && ::stat(path.c_str(), &status) == 0) summary.bytes = static_cast<std::uint64_t>(status.st_size);
  cataloguer.Catalog({ByteSource::Where::Disk, path, {}, {}}, 0);
  return summary;
}

}  // namespace taloris::catalog
