// SPDX-License-Identifier: BSD-2-Clause
#include "archive/registry.hpp"

#include <utility>

namespace taloris {

void Registry::RegisterHandler(std::unique_ptr<CompressorObject> handler) { slots_.push_back(std::move(handler)); }

std::unique_ptr<CompressorObject> Registry::Exchange(std::size_t index,
                                                     std::unique_ptr<CompressorObject> replacement) {
  // Ownership of `replacement` has already passed in, so a bad index destroys it on return.
  if (index >= slots_.size()) return nullptr;
  return std::exchange(slots_[index], std::move(replacement));
}

// Popping from the back fixes the order, which the vector's own destruction would not promise.
void Registry::FreeHandlers() {
  while (!slots_.empty()) slots_.pop_back();
}

}  // namespace taloris
