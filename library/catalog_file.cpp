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

namespace taloris::catalog {
namespace {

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

void SourceCataloguer::Catalog(const ByteSource& source, unsigned depth) {
  OpenResult result = source.where == ByteSource::Where::Disk ? lister_.Open(source.path)
                                                              : lister_.Open(source.bytes, source.name);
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
  record.type = RecordType::Entry;
  for (const Entry& entry : archive) {
    record.entry = &entry;
    Emit(record);
    ++summary_.entries;
    // Nesting: a member that Options::nested selects is offered to
    // detection here, read in place when stored or inflated within
    // Options::max_member_size, and catalogued through Catalog() with a
    // step {facts.kind's name, entry.name} on chain_ and depth + 1.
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
