// SPDX-License-Identifier: BSD-2-Clause
// The registry of handler instances, in registration order, which is also
// the order in which detection asks them. It owns the instances and frees
// them when it ends, last registered first.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "archive/compressor.hpp"

namespace taloris {

inline constexpr std::size_t kHandlerSlots = 16;

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() { FreeHandlers(); }

  // Stores the handler in the next slot; a seventeenth is dropped.
  void RegisterHandler(std::unique_ptr<CompressorObject> handler);
  std::size_t HandlerCount() const { return count_; }
  // Slot `index` (0-based), or nullptr past HandlerCount().
  CompressorObject* HandlerTable(std::size_t index) const {
    return index < count_ ? slots_[index].get() : nullptr;
  }
  // Takes the instance out of slot `index` and puts `replacement` there.
  std::unique_ptr<CompressorObject> Exchange(std::size_t index, std::unique_ptr<CompressorObject> replacement);
  // Frees every instance, last registered first.
  void FreeHandlers();

 private:
  std::array<std::unique_ptr<CompressorObject>, kHandlerSlots> slots_;
  std::size_t count_ = 0;
};

}  // namespace taloris
