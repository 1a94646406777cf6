#include "formats/sqz.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kSqzDefaults{"SQZ", "SQZ", SQZ_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
SqzObject::SqzObject() { ResetTo(kSqzDefaults); }

void SqzObject::FindFirstEntry() { LastEntry = true; }

void SqzObject::FindNextEntry() { LastEntry = true; }

void SqzObject::ScanArchive() { ScanAllEntries(); }

bool SqzObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kSqzDefaults);
  return false;
}

}  // namespace taloris
