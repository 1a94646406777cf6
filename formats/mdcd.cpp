#include "formats/mdcd.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kMdcdDefaults{"MDCD", "MDCD", MDCD_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
MdcdObject::MdcdObject() { ResetTo(kMdcdDefaults); }

void MdcdObject::FindFirstEntry() { LastEntry = true; }

void MdcdObject::FindNextEntry() { LastEntry = true; }

void MdcdObject::ScanArchive() { ScanAllEntries(); }

bool MdcdObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kMdcdDefaults);
  return false;
}

}  // namespace taloris
