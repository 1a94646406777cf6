// SPDX-License-Identifier: BSD-2-Clause
#include "archive/compressor.hpp"

#include "archive/archive_file.hpp"


namespace taloris {
namespace {

// A seek that the walk's own arithmetic puts out of reach delivers nothing
// and ends the walk by the format's rules; only the system's failures end
// it with an error.
int TakeSystemFailure(platform::FileLayer& files) { return files.SystemFailure().Take(); }

}  // namespace

CompressorObject::CompressorObject() { ResetBase(); }

void CompressorObject::ResetBase() {
  SelfExtractor = false;
  SecurityEnvelope = false;
  Encrypted = false;
  Solid = false;
  Locked = false;
  MinVersion = 0;
  CompressorName = "* Unknown *";
  Platform = ID_IBM;
  ArchiveNote.Clear();
  ArchiveComment.clear();
  ArchiveHostSystem = {};
  Volume = FirstVolume = MoreVolumes = NewVolumeNames = false;
  step_ = {};
  knownEntries_ = kUnknownCount;
  scanCounted_ = false;
}

void CompressorObject::ResetTo(const FormatDefaults& defaults) {
  ResetBase();
  Platform = defaults.platform;
  CompressorName = defaults.compressorName;
  scanReach_ = defaults.scanReach;
}

WalkStep CompressorObject::FindFirstEntry() {
  (void)TakeSystemFailure(Files());
  cutSeen_ = false;
  walkEntries_ = 0;
  {
    platform::BinaryFile file(Files());
    walkSize_ = file.Open(FileName) ? file.Size() : 0;
  }
  return Finish(First());
}

WalkStep CompressorObject::Finish(WalkStep step) {
  // An entry without a failed read keeps step_ as it is: an entry.
  if (const int error = TakeSystemFailure(Files()); error != 0) step = WalkStep::Failed(error);
  switch (step.end) {
    case StepEnd::Entry:
      ++walkEntries_;
      break;
    case StepEnd::End:
      if (step.endMarkSeen) break;
      if (cutSeen_) step = WalkStep::CutAt(cutAt_);
      [[fallthrough]];
    case StepEnd::Cut:
      // Whatever ends short of the end mark may be a file cut under the walk.
      if (FileSizeNow() != walkSize_) step = WalkStep::Failed(platform::kFileChanged);
      break;
    case StepEnd::IoError: break;
  }
  // A walk over an unchanged file yields what the last whole walk did.
  if (!step.IsEntry() && step.end != StepEnd::IoError && knownEntries_ != kUnknownCount &&
      walkEntries_ != knownEntries_) {
    step = WalkStep::Failed(platform::kFileChanged);
  }
  step_ = step;
  return step;
}

std::uint64_t CompressorObject::FileSizeNow() {
  platform::BinaryFile file(Files());
  if (!file.Open(FileName)) return kNoPosition;
  const std::uint64_t size = file.FreshSize();
  if (const int error = TakeSystemFailure(Files()); error != 0) return kNoPosition;
  return size;
}

WalkSummary CompressorObject::CountEntries() {
  const std::uint64_t firstHeader = HeaderPos;
  WalkStep step;
  {
    // Counting ends with this walk, however it ends.
    struct CountingWalk {
      bool& counting;
      explicit CountingWalk(bool& flag) : counting(flag) { counting = true; }
      ~CountingWalk() { counting = false; }
      CountingWalk(const CountingWalk&) = delete;
      CountingWalk& operator=(const CountingWalk&) = delete;
    } walk(counting_);
    step = FindFirstEntry();
    while (step.IsEntry()) step = FindNextEntry();
  }
  HeaderPos = firstHeader;
  if (step.end != StepEnd::IoError) knownEntries_ = walkEntries_;
  return {walkEntries_, step};
}

WalkStep CompressorObject::ScanArchive() {
  const std::uint64_t firstHeader = HeaderPos;
  WalkStep step;
  scanCounted_ = false;
  switch (scanReach_) {
    case ScanReach::Nothing: break;
    case ScanReach::FirstEntry: step = FindFirstEntry(); break;
    case ScanReach::AllEntries:
      scanCount_ = CountEntries();
      scanCounted_ = true;
      step = scanCount_.end;
      break;
  }
  HeaderPos = firstHeader;
  // Only a failed read is worth keeping: the walk itself starts afresh.
  step_ = step.end == StepEnd::IoError ? step : WalkStep{};
  return step_;
}

platform::FileLayer& CompressorObject::OwnFiles() {
  ownFiles_ = std::make_unique<platform::FileLayer>(platform::PosixFileBackend(), true);
  ownFiles_->SetFileMode(Traits().defaultFileMode);
  context_.files = ownFiles_.get();
  return *context_.files;
}

bool CompressorObject::AcceptSignature(Bytes buffer, std::uint32_t count, SearchWindow window,
                                       std::string_view signature) {
  if (HasExeSignature(buffer)) {
    SelfExtractor = true;
    std::uint32_t position = 0;
    const bool found = FindSignature(buffer, count, window, signature, position);
    HeaderPos = position;
    if (found) return true;
  }
  HeaderPos = 0;
  return HasTextAt(buffer, 0, signature);
}

void ArchiveFile::MarkCutUnlessAtEnd(std::uint64_t position) {
  if (file_.IsOpen() && position != file_.Size()) handler_.NoteCut(position);
}

}  // namespace taloris
