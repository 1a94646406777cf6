// SPDX-License-Identifier: BSD-2-Clause
#include "catalog/work_budget.hpp"

#include <limits>

namespace taloris::catalog {
namespace {

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) { return b > kMost - a ? kMost : a + b; }

std::uint64_t DefaultRecords(std::uint64_t size) { return kFileRecordsFloor + size / kFileBytesPerRecord; }

std::uint64_t DefaultBytes(std::uint64_t size) {
  return SaturatingSum(kFileBytesFloor, size > kMost / kFileBytesFactor ? kMost : size * kFileBytesFactor);
}

}  // namespace

bool WorkBudget::Holds(Limit& limit, std::uint64_t more, std::uint64_t (*scaled)(std::uint64_t size)) {
  limit.used = SaturatingSum(limit.used, more);
  if (limit.most == 0) {
    if (limit.given != 0) {
      limit.most = limit.given;
    } else if (limit.used > limit.floor) {
      limit.most = scaled(fileSize_ ? fileSize_() : 0);
    } else {
      return true;
    }
  }
  return limit.used <= limit.most;
}

bool WorkBudget::Take(std::uint64_t records, std::uint64_t bytes) {
  if (spent_) return false;
  if (!Holds(records_, records, DefaultRecords)) {
    spent_ = recordsCut_ = true;
  } else if (!Holds(bytes_, bytes, DefaultBytes)) {
    spent_ = true;
  }
  return !spent_;
}

std::string WorkBudget::Cut() const {
  if (recordsCut_) {
    return "catalogue cut here: this file passed its limit of " + std::to_string(records_.most) +
           " records; the rest of it is not catalogued";
  }
  return "catalogue cut here: this file passed its limit of " + std::to_string(bytes_.most) +
         " bytes opened inside it; the rest of it is not catalogued";
}

}  // namespace taloris::catalog
