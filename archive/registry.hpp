// SPDX-License-Identifier: BSD-2-Clause
// The registry of handler instances, in registration order, which is also
// the order in which detection asks them. It owns the instances and frees
// them when it ends, last registered first.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "archive/compressor.hpp"

namespace taloris {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;
  ~Registry() { FreeHandlers(); }

  // Stores the handler in the next slot.
  void RegisterHandler(std::unique_ptr<CompressorObject> handler);
  std::size_t HandlerCount() const { return slots_.size(); }
  // Slot `index` (0-based), or nullptr past HandlerCount().
  CompressorObject* HandlerTable(std::size_t index) const {
    return index < slots_.size() ? slots_[index].get() : nullptr;
  }
  // Takes the instance out of slot `index` and puts `replacement` there.
  std::unique_ptr<CompressorObject> Exchange(std::size_t index, std::unique_ptr<CompressorObject> replacement);
  // Frees every instance, last registered first.
  void FreeHandlers();

 private:
  std::vector<std::unique_ptr<CompressorObject>> slots_;
};

}  // namespace taloris
