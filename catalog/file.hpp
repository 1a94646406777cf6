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

// A member noted during its archive's walk, to be looked into after it.
struct PendingMember {
  MemberPlace place;
  std::string name;    // as stored
  std::string text;    // as UTF-8
  std::string method;  // the method's text
};

// A file on disk held open for work inside it on any thread (its reads
// are positioned, so they share the descriptor).
struct HostFile {
  platform::FileHandle handle = platform::kNoFile;
  HostFile() = default;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile();
};

// Work found inside a file on disk that another worker may do, its records
// in the place the work was found: a file of an image, or a member of an
// archive looked into.
struct InnerWork {
  std::string host;         // the file on disk
  std::vector<Step> chain;  // the steps from it to the work, the work's own last
  unsigned depth = 0;       // of the work
  // A file of an image: its pieces in the host, open in `image`, and the
  // name it is opened by.
  std::shared_ptr<const HostFile> image;
  std::vector<platform::Extent> extents;
  std::string name;
  // Or a member, read from the host by path.
  std::optional<PendingMember> member;
  // The work all inside the host may take, shared.
  std::shared_ptr<WorkBudget> budget;
  // What the work's records say of where it lies.
  std::uint32_t in_volume = 0;
  std::optional<FileFacts> file;
  std::uint64_t file_number = 0;
};

// Takes work found inside a file, to be done in its place in the order.
class InnerWorkers {
 public:
  virtual ~InnerWorkers() = default;
  virtual void Hand(InnerWork&& work) = 0;
  // Work handed on, or done since, cannot give the records that the host
  // catalogued in order gives (a cut of its budget, a volume to number):
  // true when the host is then made again in order, from the start, its
  // records given so far skipped; what is being made here is dropped.
  virtual bool Abandon() = 0;
};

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

  // The files of an image on disk and the members looked into of an
  // archive on disk go to `helpers` instead of being catalogued here.
  void HandInnerWorkTo(InnerWorkers* helpers) { helpers_ = helpers; }
  // The records of work handed on by another cataloguer of the same host.
  void CatalogInner(const InnerWork& work);

 private:
  friend class ImageCataloguer;
  void Emit(Record& record);
  // Counts the work about to be done against the host's budget: false
  // once it is spent (the record of the cut is given then, where the
  // walk is).
  bool Within(std::uint64_t records, std::uint64_t bytes);
  std::uint64_t HostSize() const;
  // Gives up making records here (InnerWorkers::Abandon).
  bool Abandon();
  // The host's budget, shared with the work handed on from here.
  std::shared_ptr<WorkBudget> SharedBudget();
  // The size of the host when it is no file on disk (standard input).
  void SetHostSize(std::uint64_t size) { hostSize_ = size; }
  // The records of an open archive (read from `source`) and of the members
  // inside it; `on_disk`: the archive is the host file itself.
  void CatalogArchive(OpenedArchive& archive, const ByteSource& source, unsigned depth, bool on_disk);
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
  InnerWorkers* helpers_ = nullptr;
  bool inner_ = false;      // making work handed on by another cataloguer
  bool abandoned_ = false;  // see Abandon
  WorkBudget own_budget_;
  // own_budget_, or the one shared by all work inside the host once some
  // is handed on.
  WorkBudget* budget_ = &own_budget_;
  std::shared_ptr<WorkBudget> shared_budget_;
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
// With `helpers`, work inside it goes to them (SourceCataloguer::HandInnerWorkTo).
FileSummary CatalogPath(SourceLister& lister, const std::string& path, const Options& options,
                        const RecordCallback& record, platform::MemoryBudget* memory = nullptr,
                        std::uint64_t file_number = 0, InnerWorkers* helpers = nullptr);

// The Error record of a path the walk could not reach.
FileSummary CatalogUnreachable(const std::string& path, const OpenError& error, bool argument,
                               const RecordCallback& emit);

}  // namespace taloris::catalog
