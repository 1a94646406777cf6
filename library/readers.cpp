// SPDX-License-Identifier: BSD-2-Clause
#include "library/readers.hpp"

#include "archive/registry.hpp"
#include "library/reader_table.hpp"

namespace taloris {

void RegisterReaders(Registry& registry, bool otherKinds) {
  registry.FreeHandlers();
  for (const ReaderRow& row : kReaderTable) {
    if (!row.other || otherKinds) registry.RegisterHandler(row.make());
  }
}

std::unique_ptr<CompressorObject> MakeReader(std::size_t slot) {
  return slot < kReaderCount ? kReaderTable[slot].make() : nullptr;
}

const ReaderRow& KindOfSlot(std::size_t slot) { return kReaderTable[slot < kReaderCount ? slot : 0]; }

std::string_view KindName(Kind kind) {
  for (const ReaderRow& row : kReaderTable) {
    if (row.kind == kind) return row.name;
  }
  return {};
}

}  // namespace taloris
