// SPDX-License-Identifier: BSD-2-Clause
// Inside the catalogue: the records of one byte source, and of a path the
// walk could not reach.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/content.hpp"
#include "catalog/work_budget.hpp"
#include "images/image.hpp"
#include "images/kinds.hpp"
#include "library/sources.hpp"
#include "platform/memory_budget.hpp"
#include "taloris/catalog.hpp"

namespace taloris::catalog {

using RecordCallback = std::function<void(const Record& record)>;

// Catalogues byte sources for one file on disk (its `host` path) and
// everything inside it, handing each record to `emit` in order.
class SourceCataloguer {
 public:
  // `memory` is the run's budget; null: one of Options::max_memory for
  // this cataloguer alone.
  SourceCataloguer(SourceLister& lister, const Options& options, std::string_view host, const RecordCallback& emit,
                   FileSummary& summary, platform::MemoryBudget* memory = nullptr);
  ~SourceCataloguer();

  // The file's place in the run, for its archives' ids.
  void SetFileNumber(std::uint64_t number) { file_number_ = number; }

  // The records of standard input, read whole first (Options::standard_input).
  void CatalogStandardInput();

  // The records of `source`, found at the end of the chain of steps taken
  // so far (`depth` of them: 0 for the file on disk itself).
  void Catalog(const ByteSource& source, unsigned depth);

  // An Error record for the source at the end of the chain.
  void Error(const OpenError& error);

 private:
  friend class ImageCataloguer;
  void Emit(Record& record);
  // Counts the work about to be done against the host's budget: false
  // once it is spent (the record of the cut is given then, where the
  // walk is).
  bool Within(std::uint64_t records, std::uint64_t bytes);
  std::uint64_t HostSize() const;
  // The size of the host when it is no file on disk (standard input).
  void SetHostSize(std::uint64_t size) { hostSize_ = size; }
  // The records of an open archive (read from `source`) and of the members
  // inside it.
  void CatalogArchive(OpenedArchive& archive, const ByteSource& source, unsigned depth);
  // A member noted during its archive's walk, to be looked into after it.
  struct PendingMember {
    MemberPlace place;
    std::string name;    // as stored
    std::string text;    // as UTF-8
    std::string method;  // the method's text
  };
  // The member, at `depth`, its step already on the chain.
  void CatalogMember(const PendingMember& member, unsigned depth);
  // An Error record for each volume of the set that `place` is in that
  // the set needs beside it and that is not there (`lastContinues`: the
  // archive's last entry goes on in the next volume).
  void MissingVolumes(const VolumePlace& place, bool lastContinues);
  // An Unopened record for the member at the end of the chain.
  void Unopened(const OpenError& error);
  // Walks `source` like a folder when it is a disc or disk image: true
  // when it was one (its files and problems then have their records).
  bool CatalogImage(const ByteSource& source, unsigned depth);
  bool CatalogSheet(const images::ImageKindRow& kind, std::string_view path, images::ImageReader& sheet,
                    unsigned depth);

  SourceLister& lister_;
  const Options& options_;
  std::string_view host_;
  const RecordCallback& emit_;
  FileSummary& summary_;
  std::vector<Step> chain_;  // from the host file inwards
  WorkBudget budget_;
  std::optional<std::uint64_t> hostSize_;
  std::unique_ptr<platform::MemoryBudget> ownMemory_;
  platform::MemoryBudget* memory_;
  ContentReader content_;
  std::uint64_t file_number_ = 0;
  std::uint32_t volumes_ = 0;        // Volume records given so far
  std::uint32_t in_volume_ = 0;      // the number of the volume being walked
  const FileFacts* file_facts_ = nullptr;  // of the image's file being catalogued
};

// The records of the file at `path` (or standard input), through `lister`.
// `file_number`: the file's place in the run, from 1, for the archives' ids.
FileSummary CatalogPath(SourceLister& lister, const std::string& path, const Options& options,
                        const RecordCallback& record, platform::MemoryBudget* memory = nullptr,
                        std::uint64_t file_number = 0);

// The Error record of a path the walk could not reach.
FileSummary CatalogUnreachable(const std::string& path, const OpenError& error, bool argument,
                               const RecordCallback& emit);

}  // namespace taloris::catalog
