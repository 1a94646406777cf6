// SPDX-License-Identifier: BSD-2-Clause
// The work one file on disk may take with everything inside it: records
// given, and bytes of the files and members opened inside it. Images whose
// files share their bytes, each holding such an image again, would
// otherwise multiply the work at each level.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "taloris/catalog.hpp"

namespace taloris::catalog {

class WorkBudget {
 public:
  // `fileSize` is asked at most once, when a default limit is needed and
  // its floor is passed: most files never pass it.
  WorkBudget(const Options& options, std::function<std::uint64_t()> fileSize)
      : options_(options), fileSize_(std::move(fileSize)) {}
  WorkBudget(const WorkBudget&) = delete;
  WorkBudget& operator=(const WorkBudget&) = delete;

  // The same budget, what it counted so far with it, for work inside the
  // file on other threads: its limits are worked out now, so the file's
  // size is not asked again.
  std::shared_ptr<WorkBudget> Shared();

  // Counts `records` and `bytes` more work: false, and for every later
  // call, when the budget does not hold them. Any thread may call.
  bool Take(std::uint64_t records, std::uint64_t bytes);
  bool Spent() const { return spent_.load(); }
  // True once, for the caller that gives the record of the cut.
  bool ClaimCut() { return spent_.load() && !cut_claimed_.exchange(true); }
  // Which limit was passed, for people.
  std::string Cut() const;

 private:
  struct Limit {
    Limit(std::uint64_t given, std::uint64_t floor) : given(given), floor(floor) {}
    std::uint64_t given;    // the option, 0 for the default
    std::uint64_t floor;    // the default below which the size is not asked
    std::atomic<std::uint64_t> used{0};
    std::atomic<std::uint64_t> most{0};  // the limit once worked out, 0 before
  };
  bool Holds(Limit& limit, std::uint64_t more, std::uint64_t (*scaled)(std::uint64_t size));
  std::uint64_t Most(const Limit& limit, std::uint64_t (*scaled)(std::uint64_t size));

  const Options& options_;
  std::function<std::uint64_t()> fileSize_;
  Limit records_{options_.max_file_records, kFileRecordsFloor};
  Limit bytes_{options_.max_file_bytes, kFileBytesFloor};
  std::atomic<bool> spent_{false};
  std::atomic<bool> recordsCut_{false};  // which limit was passed
  std::atomic<bool> cut_claimed_{false};
};

}  // namespace taloris::catalog
