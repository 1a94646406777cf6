// SPDX-License-Identifier: BSD-2-Clause
#include "archive/registry.hpp"

#include <utility>

namespace taloris {

void Registry::RegisterHandler(std::unique_ptr<CompressorObject> handler) {
  if (count_ == kHandlerSlots) return;
  slots_[count_++] = std::move(handler);
}

std::unique_ptr<CompressorObject> Registry::Exchange(std::size_t index,
                                                     std::unique_ptr<CompressorObject> replacement) {
  if (index >= count_) return nullptr;
  return std::exchange(slots_[index], std::move(replacement));
}

void Registry::FreeHandlers() {
  while (count_ > 0) slots_[--count_].reset();
}

}  // namespace taloris
