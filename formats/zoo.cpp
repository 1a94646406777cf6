#include "formats/zoo.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kZooDefaults{"ZOO", "ZOO", ZOO_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
ZooObject::ZooObject() { ResetTo(kZooDefaults); }

void ZooObject::FindFirstEntry() { LastEntry = true; }

void ZooObject::FindNextEntry() { LastEntry = true; }

void ZooObject::ScanArchive() { ScanAllEntries(); }

bool ZooObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kZooDefaults);
  return false;
}

}  // namespace taloris
