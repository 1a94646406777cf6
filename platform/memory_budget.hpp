// SPDX-License-Identifier: BSD-2-Clause
// One budget of memory shared by every thread of a run: members' unpacked
// bytes and finished records waiting for their turn are counted against
// one limit. Bytes that must be had (a record already made) are taken and
// checked after (Take, Fits); bytes that can go elsewhere (a member that a
// temporary file can hold instead) are reserved only when they fit.
#pragma once

#include <atomic>
#include <cstdint>

namespace taloris::platform {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Counts `bytes` held, whether they fit or not; Fits says.
  void Take(std::uint64_t bytes) {
    if (bytes != 0) used_.fetch_add(bytes);
  }
  void Give(std::uint64_t bytes) {
    if (bytes != 0) used_.fetch_sub(bytes);
  }
  // Whether what is held now stays within the limit.
  bool Fits() const { return used_.load() <= limit_; }
  // Takes `bytes` only when they fit in what is left: false, taking
  // nothing, otherwise. Given back with Give.
  bool Reserve(std::uint64_t bytes) {
    std::uint64_t used = used_.load();
    do {
      if (bytes > limit_ || used > limit_ - bytes) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
  }
  std::uint64_t Used() const { return used_.load(); }
  std::uint64_t Limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

}  // namespace taloris::platform
