// SPDX-License-Identifier: BSD-2-Clause
#include "library/lister_core.hpp"

#include <cstring>

#include "library/readers.hpp"

namespace taloris {

const ProfileTraits& TraitsOf(BuildProfile profile) {
  return profile == BuildProfile::Os2 ? kOs2Profile : kDosProfile;
}

ListerCore::ListerCore(const ProfileTraits& profile, platform::FileBackend& backend, bool cached)
    : profile_(profile),
      backend_(backend),
      cached_(cached),
      files_(std::make_unique<platform::FileLayer>(backend, cached)),
      head_(std::make_unique_for_overwrite<std::uint8_t[]>(kDetectBufferSize)) {
  files_->SetFileMode(profile.defaultFileMode);
  RegisterReaders(registry_);
  for (std::size_t i = 0; i < registry_.HandlerCount(); ++i) Bind(*registry_.HandlerTable(i));
}

void ListerCore::Bind(CompressorObject& handler) { handler.Bind({profile_, files_.get()}); }

bool ListerCore::DetectArchive(std::string_view path, CompressorObject*& handler) {
  // Errors of earlier operations are not this file's.
  (void)files_->IoResult().Take();
  openError_ = 0;

  std::uint32_t count = 0;
  {
    platform::BinaryFile file(*files_);
    if (file.OpenAfresh(path)) count = file.Read(head_.get(), kDetectBufferSize);
  }
  // The handlers see zeros behind what was read. Only the bytes an earlier
  // detection left there need clearing: the rest are zero still.
  if (count < headWritten_) std::memset(head_.get() + count, 0, headWritten_ - count);
  openError_ = files_->IoResult().Take();
  // A read that failed may have left bytes behind the count it gave.
  headWritten_ = openError_ == 0 ? count : kDetectBufferSize;
  count &= profile_.countMask;
  if (openError_ != 0 || count == 0) return false;

  const Bytes head(head_.get(), kDetectBufferSize);
  for (std::size_t i = 0; i < registry_.HandlerCount(); ++i) {
    CompressorObject* candidate = registry_.HandlerTable(i);
    candidate->FileName = path;
    if (candidate->IsThisTypeFile(head, count)) {
      acceptedSlot_ = i;
      handler = candidate;
      return true;
    }
  }
  return false;
}

std::unique_ptr<CompressorObject> ListerCore::TakeAccepted() {
  std::unique_ptr<CompressorObject> fresh = MakeReader(acceptedSlot_);
  Bind(*fresh);
  return registry_.Exchange(acceptedSlot_, std::move(fresh));
}

}  // namespace taloris
