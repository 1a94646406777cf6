// SPDX-License-Identifier: BSD-2-Clause
// Inside the catalogue: the records of one byte source, and of a path the
// walk could not reach.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "taloris/catalog.hpp"

namespace taloris::catalog {

using RecordCallback = std::function<void(const Record& record)>;

// A run of bytes to catalogue: a file on disk, or bytes in memory
// (standard input; the images' windows and nested members come here too).
struct ByteSource {
  enum class Where : std::uint8_t { Disk, Memory };
  Where where = Where::Disk;
  std::string_view path;                 // Disk: the path to open
  std::span<const std::uint8_t> bytes;   // Memory: the bytes, alive during the call
  std::string_view name;                 // Memory: the name the archive is opened by
};

// Catalogues byte sources for one file on disk (its `host` path) and
// everything inside it, handing each record to `emit` in order.
class SourceCataloguer {
 public:
  SourceCataloguer(Lister& lister, const Options& options, std::string_view host, const RecordCallback& emit,
                   FileSummary& summary)
      : lister_(lister), options_(options), host_(host), emit_(emit), summary_(summary) {}

  // The records of `source`, found at the end of the chain of steps taken
  // so far (`depth` of them: 0 for the file on disk itself).
  void Catalog(const ByteSource& source, unsigned depth);

  // An Error record for the source at the end of the chain.
  void Error(const OpenError& error);

 private:
  void Emit(Record& record);
  // An Unopened record for the member at the end of the chain.
  void Unopened(const OpenError& error);
  // The source opened, or searched as a program with Options::deep_sfx.
  OpenResult Open(const ByteSource& source);
  // The records of an opened source (or of what it is instead) at `depth`.
  void CatalogOpened(OpenResult result, unsigned depth);
  // The member at `entry` of `host`, at `depth`, with its step on the chain.
  void CatalogMember(Archive& host, const Entry& entry, unsigned depth);
  void CatalogMemberAt(Archive& host, const Entry& entry, unsigned depth);

  Lister& lister_;
  const Options& options_;
  std::string_view host_;
  const RecordCallback& emit_;
  FileSummary& summary_;
  std::vector<Step> chain_;  // from the host file inwards
};

// The Error record of a path the walk could not reach.
FileSummary CatalogUnreachable(const std::string& path, const OpenError& error, bool argument,
                               const RecordCallback& emit);

}  // namespace taloris::catalog
