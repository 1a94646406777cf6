// SPDX-License-Identifier: BSD-2-Clause
// The archive readers: registration in detection order, and what the
// library says of each kind.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "archive/registry.hpp"
#include "taloris/entry.hpp"

namespace taloris {

// Registers one handler of each reader, in detection order.
void RegisterReaders(Registry& registry);
// A fresh handler for registry slot `slot` (nullptr past the last reader).
std::unique_ptr<CompressorObject> MakeReader(std::size_t slot);

// How an archive of a kind ends. A kind with an end mark that the walk
// did not reach was cut short; a kind without one ends where its last
// entry ends, so only a header or data running past the end of the file
// counts.
struct KindTraits {
  Kind kind;
  std::string_view name;
  bool hasEndMark;
  std::string_view endMark;  // what it is, for people
};

// The traits of the kind registry slot `slot` reads.
const KindTraits& KindOfSlot(std::size_t slot);

}  // namespace taloris
