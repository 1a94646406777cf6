// SPDX-License-Identifier: BSD-2-Clause
#include "library/readers.hpp"

#include <iterator>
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

struct ReaderRow {
  std::unique_ptr<CompressorObject> (*make)();
  KindTraits traits;
};

// Registration order is detection order: the first reader that accepts a
// file wins. Where formats overlap, the order decides:
//  - ZIP first: its four-byte signature at offset 0 is the strongest test.
//  - ARC declines 0x1A "HP" and 0x1A "ST", so HYP archives, which share
//    ARC's 0x1A mark, reach HYP behind it.
//  - DWC is found by three bytes at the very end of the file, a weak test
//    that must not take files an earlier reader recognises by its head.
//  - RAR comes last of all.
// The end marks: LHA's closing zero byte is left out by LArc and by some
// LHA writers, and RAR's end-of-archive block is optional (RAR 2 writes
// none), so for those two only a header or data that runs past the end of
// the file counts; HYP and MDCD have none; and DWC's directory is counted from its
// trailer, which a cut removes, so a cut DWC file is no archive at all.
constexpr ReaderRow kReaders[] = {
    {Make<ZipObject>, {Kind::Zip, "ZIP", true, "the central directory"}},
    {Make<LhaObject>, {Kind::Lha, "LHA", false, ""}},
    {Make<ArjObject>, {Kind::Arj, "ARJ", true, "a header of size 0"}},
    {Make<SqzObject>, {Kind::Sqz, "SQZ", true, "the end record"}},
    {Make<ArcObject>, {Kind::Arc, "ARC", true, "the marker 0x1A with method 0"}},
    {Make<HypObject>, {Kind::Hyp, "HYP", false, ""}},
    {Make<DwcObject>, {Kind::Dwc, "DWC", false, ""}},
    {Make<MdcdObject>, {Kind::Mdcd, "MDCD", false, ""}},
    {Make<ZooObject>, {Kind::Zoo, "ZOO", true, "the null directory entry"}},
    {Make<RarObject>, {Kind::Rar, "RAR", false, ""}},
};

}  // namespace

void RegisterReaders(Registry& registry) {
  registry.FreeHandlers();
  for (const ReaderRow& row : kReaders) registry.RegisterHandler(row.make());
}

std::unique_ptr<CompressorObject> MakeReader(std::size_t slot) {
  return slot < std::size(kReaders) ? kReaders[slot].make() : nullptr;
}

const KindTraits& KindOfSlot(std::size_t slot) { return kReaders[slot < std::size(kReaders) ? slot : 0].traits; }

std::string_view KindName(Kind kind) {
  for (const ReaderRow& row : kReaders) {
    if (row.traits.kind == kind) return row.traits.name;
  }
  return {};
}

}  // namespace taloris
