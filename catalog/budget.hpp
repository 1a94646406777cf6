// SPDX-License-Identifier: BSD-2-Clause
// Bytes a run holds in memory, counted against one limit by every thread
// that takes or gives some back.
#pragma once

#include <atomic>
#include <cstdint>

namespace taloris::catalog {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  void Take(std::uint64_t bytes) {
    if (bytes != 0) used_.fetch_add(bytes);
  }
  void Give(std::uint64_t bytes) {
    if (bytes != 0) used_.fetch_sub(bytes);
  }
  // Whether what is held now stays within the limit.
  bool Fits() const { return used_.load() <= limit_; }
  std::uint64_t Used() const { return used_.load(); }
  std::uint64_t Limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  std::atomic<std::uint64_t> used_{0};
};

// What a run holds of finished records waiting for their turn, when the
// caller sets no budget.
inline constexpr std::uint64_t kDefaultHeldRecords = std::uint64_t{64} << 20;

}  // namespace taloris::catalog
