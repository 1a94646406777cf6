// SPDX-License-Identifier: BSD-2-Clause
#include "library/readers.hpp"

#include <memory>

#include "archive/registry.hpp"
#include "formats/arc.hpp"
#include "formats/arj.hpp"
#include "formats/dwc.hpp"
#include "formats/hyp.hpp"
#include "formats/lha.hpp"
#include "formats/mdcd.hpp"
#include "formats/rar.hpp"
#include "formats/sqz.hpp"
#include "formats/zip.hpp"
#include "formats/zoo.hpp"

namespace taloris {
namespace {

template <typename Reader>
std::unique_ptr<CompressorObject> Make() {
  return std::make_unique<Reader>();
}

// Registration order is detection order: the first reader that accepts a
// file wins. Where formats overlap, the order decides:
//  - ZIP first: its four-byte signature at offset 0 is the strongest test.
//  - ARC declines 0x1A "HP" and 0x1A "ST", so HYP archives, which share
//    ARC's 0x1A mark, reach HYP behind it.
//  - DWC is found by three bytes at the very end of the file, a weak test
//    that must not take files an earlier reader recognises by its head.
//  - RAR comes last of all.
constexpr std::unique_ptr<CompressorObject> (*kReaders[])() = {
    Make<ZipObject>, Make<LhaObject>, Make<ArjObject>, Make<SqzObject>, Make<ArcObject>,
    Make<HypObject>, Make<DwcObject>, Make<MdcdObject>, Make<ZooObject>, Make<RarObject>,
};

}  // namespace

void RegisterReaders() {
  InitRegistry();
  for (const auto make : kReaders) RegisterHandler(make());
}

}  // namespace taloris
