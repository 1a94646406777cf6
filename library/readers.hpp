// SPDX-License-Identifier: BSD-2-Clause
// The archive readers of the reader table (library/reader_table.hpp):
// registration in detection order, and what the library says of each kind.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "archive/registry.hpp"
#include "taloris/entry.hpp"

namespace taloris {

struct ReaderRow;  // library/reader_table.hpp

// Registers one handler of each reader, in detection order: the ten, and
// with `otherKinds` the kinds beyond them.
void RegisterReaders(Registry& registry, bool otherKinds = false);
// A fresh handler for registry slot `slot` (nullptr past the last reader).
std::unique_ptr<CompressorObject> MakeReader(std::size_t slot);

// The row of the reader in registry slot `slot`.
const ReaderRow& KindOfSlot(std::size_t slot);

}  // namespace taloris
