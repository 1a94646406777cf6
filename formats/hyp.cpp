#include "formats/hyp.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kHypDefaults{"HYP", "HYP", HYP_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
HypObject::HypObject() { ResetTo(kHypDefaults); }

void HypObject::FindFirstEntry() { LastEntry = true; }

void HypObject::FindNextEntry() { LastEntry = true; }

void HypObject::ScanArchive() { ScanAllEntries(); }

bool HypObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kHypDefaults);
  return false;
}

}  // namespace taloris
