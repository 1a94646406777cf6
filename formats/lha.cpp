#include "formats/lha.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kLhaDefaults{"LHA", "LHA", LHA_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
LhaObject::LhaObject() { ResetTo(kLhaDefaults); }

void LhaObject::FindFirstEntry() { LastEntry = true; }

void LhaObject::FindNextEntry() { LastEntry = true; }

void LhaObject::ScanArchive() { ScanAllEntries(); }

bool LhaObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kLhaDefaults);
  return false;
}

}  // namespace taloris
