#include "formats/arc.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kArcDefaults{"ARC", "ARC", ARC_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
ArcObject::ArcObject() { ResetTo(kArcDefaults); }

void ArcObject::FindFirstEntry() { LastEntry = true; }

void ArcObject::FindNextEntry() { LastEntry = true; }

void ArcObject::ScanArchive() { ScanAllEntries(); }

bool ArcObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kArcDefaults);
  return false;
}

}  // namespace taloris
