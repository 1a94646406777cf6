#include "formats/rar.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kRarDefaults{"RAR", "RAR", RAR_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
RarObject::RarObject() { ResetTo(kRarDefaults); }

void RarObject::FindFirstEntry() { LastEntry = true; }

void RarObject::FindNextEntry() { LastEntry = true; }

void RarObject::ScanArchive() { ScanAllEntries(); }

bool RarObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kRarDefaults);
  return false;
}

}  // namespace taloris
