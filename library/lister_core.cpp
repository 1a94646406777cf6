// SPDX-License-Identifier: BSD-2-Clause
#include "library/lister_core.hpp"

#include <algorithm>
#include <cstring>
#include <span>

#include "library/readers.hpp"

namespace taloris {

const ProfileTraits& TraitsOf(BuildProfile profile) {
  return profile == BuildProfile::Os2 ? kOs2Profile : kDosProfile;
}

ListerCore::ListerCore(const ProfileTraits& profile, platform::FileBackend& backend, bool cached, bool otherKinds)
    : profile_(profile),
      backend_(&backend),
      cached_(cached),
      otherKinds_(otherKinds),
      files_(std::make_unique<platform::FileLayer>(backend, cached)),
      head_(std::make_unique_for_overwrite<std::uint8_t[]>(kDetectBufferSize)) {
  files_->SetFileMode(profile.defaultFileMode);
  RegisterReaders(registry_, otherKinds);
  for (std::size_t i = 0; i < registry_.HandlerCount(); ++i) Bind(*registry_.HandlerTable(i));
}

void ListerCore::Bind(CompressorObject& handler) { handler.Bind({profile_, files_.get()}); }

void ListerCore::Rebind(platform::FileBackend& backend, bool cached) {
  backend_ = &backend;
  cached_ = cached;
  files_ = std::make_unique<platform::FileLayer>(backend, cached);
  files_->SetFileMode(profile_.defaultFileMode);
  for (std::size_t i = 0; i < registry_.HandlerCount(); ++i) Bind(*registry_.HandlerTable(i));
}

bool ListerCore::DetectArchive(std::string_view path, CompressorObject*& handler) {
  // Errors of earlier operations are not this file's.
  (void)files_->IoResult().Take();
  openError_ = 0;

  // A file that fills the window is looked at where the cache's block
  // holds it, pinned there while the handlers look; a shorter one is
  // copied, with zeros behind it.
  struct Unpin {
    platform::FileLayer& files;
    ~Unpin() { files.UnpinKeptHead(); }
  } unpin{*files_};
  std::uint32_t count = 0;
  std::span<const std::uint8_t> window;
  {
    platform::BinaryFile file(*files_);
    if (file.OpenAfresh(path)) {
      if (files_->Cached()) {
        // The first byte fills the block from the start of the file.
        static_assert(platform::CachedFileBackend::kHeadFetch >= kDetectBufferSize);
        count = file.Read(head_.get(), 1);
        if (count == 1) window = files_->PinKeptHead(kDetectBufferSize);
        if (window.empty() && count == 1) count += file.Read(head_.get() + 1, kDetectBufferSize - 1);
      } else {
        count = file.Read(head_.get(), kDetectBufferSize);
      }
    }
  }
  openError_ = files_->IoResult().Take();
  if (!window.empty() && openError_ == 0) {
    count = kDetectBufferSize;
    headWritten_ = std::max<std::uint32_t>(headWritten_, 1);  // the first byte's copy
  } else {
    window = {};
    // The handlers see zeros behind what was read. Only the bytes an
    // earlier detection left there need clearing: the rest are zero still.
    if (count < headWritten_) std::memset(head_.get() + count, 0, headWritten_ - count);
    // A read that failed may have left bytes behind the count it gave.
    headWritten_ = openError_ == 0 ? count : kDetectBufferSize;
  }
  count &= profile_.countMask;
  if (openError_ != 0 || count == 0) return false;

  const Bytes head = window.empty() ? Bytes(head_.get(), kDetectBufferSize) : window;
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
