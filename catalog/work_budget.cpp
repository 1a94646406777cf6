// SPDX-License-Identifier: BSD-2-Clause
#include "catalog/work_budget.hpp"

#include <limits>
#include <tuple>

namespace taloris::catalog {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) { return b > kMost - a ? kMost : a + b; }

std::uint64_t DefaultRecords(std::uint64_t size) { return kFileRecordsFloor + size / kFileBytesPerRecord; }

std::uint64_t DefaultBytes(std::uint64_t size) {
  return SaturatingSum(kFileBytesFloor, size > kMost / kFileBytesFactor ? kMost : size * kFileBytesFactor);
}

}  // namespace

std::uint64_t WorkBudget::Most(const Limit& limit, std::uint64_t (*scaled)(std::uint64_t size)) {
  return limit.given != 0 ? limit.given : scaled(fileSize_ ? fileSize_() : 0);
}

bool WorkBudget::Holds(Limit& limit, std::uint64_t more, std::uint64_t (*scaled)(std::uint64_t size)) {
  std::uint64_t used = limit.used.load();
  while (!limit.used.compare_exchange_weak(used, SaturatingSum(used, more))) {
  }
  used = SaturatingSum(used, more);
  std::uint64_t most = limit.most.load();
  if (most == 0) {
    if (limit.given == 0 && used <= limit.floor) return true;
    most = Most(limit, scaled);
    limit.most.store(most);
  }
  return used <= most;
}

bool WorkBudget::Take(std::uint64_t records, std::uint64_t bytes) {
  if (spent_.load()) return false;
  if (!Holds(records_, records, DefaultRecords)) {
    recordsCut_.store(true);
    spent_.store(true);
  } else if (!Holds(bytes_, bytes, DefaultBytes)) {
    spent_.store(true);
  }
  return !spent_.load();
}

std::shared_ptr<WorkBudget> WorkBudget::Shared() {
  auto shared = std::make_shared<WorkBudget>(options_, nullptr);
  for (auto [from, to, scaled] : {std::tuple{&records_, &shared->records_, &DefaultRecords},
                                  std::tuple{&bytes_, &shared->bytes_, &DefaultBytes}}) {
    to->used.store(from->used.load());
    to->most.store(from->most.load() != 0 ? from->most.load() : Most(*from, scaled));
  }
  shared->spent_.store(spent_.load());
  shared->recordsCut_.store(recordsCut_.load());
  shared->cut_claimed_.store(cut_claimed_.load());
  return shared;
}

std::string WorkBudget::Cut() const {
  if (recordsCut_) {
    return "catalogue cut here: this file passed its limit of " + std::to_string(records_.most.load()) +
           " records; the rest of it is not catalogued";
  }
  return "catalogue cut here: this file passed its limit of " + std::to_string(bytes_.most.load()) +
         " bytes opened inside it; the rest of it is not catalogued";
}

}  // namespace taloris::catalog
