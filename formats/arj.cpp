#include "formats/arj.hpp"

namespace taloris {
namespace {

constexpr FormatDefaults kArjDefaults{"ARJ", "ARJ", ARJ_Type};

}  // namespace

// Placeholder until the reader is written: it accepts nothing.
ArjObject::ArjObject() { ResetTo(kArjDefaults); }

void ArjObject::FindFirstEntry() { LastEntry = true; }

void ArjObject::FindNextEntry() { LastEntry = true; }

void ArjObject::ScanArchive() { ScanAllEntries(); }

bool ArjObject::IsThisTypeFile(Bytes /*buffer*/, std::uint32_t /*count*/) {
  ResetTo(kArjDefaults);
  return false;
}

}  // namespace taloris
