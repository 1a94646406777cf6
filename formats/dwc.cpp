#include "formats/dwc.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kDwcDefaults{"DWC", "DWC", DWC_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
DwcObject::DwcObject() { ResetTo(kDwcDefaults); }

void DwcObject::FindFirstEntry() { LastEntry = true; }

void DwcObject::FindNextEntry() { LastEntry = true; }

void DwcObject::ScanArchive() { ScanAllEntries(); }

bool DwcObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kDwcDefaults);
  return false;
}

}  // namespace taloris
