// SPDX-License-Identifier: BSD-2-Clause
#include "archive/compressor.hpp"

#include "archive/archive_file.hpp"

#include <algorithm>

#include "archive/listing.hpp"
#include "archive/text.hpp"

namespace taloris {
namespace {

TimeString StampText(const EntryFacts& facts) {
  switch (facts.Stamp) {
    case StampKind::Dos: return DosDateTimeToString(facts.StampValue);
    case StampKind::Unix: return UnixTimeToString(facts.StampValue);
    case StampKind::Unsupported: break;
  }
  return TimeStampToString(facts.StampValue);
}

// A seek that the walk's own arithmetic puts out of reach delivers nothing
// and ends the walk by the format's rules; only the system's failures end
// it with an error.
int TakeSystemFailure(platform::FileLayer& files) { return files.SystemFailure().Take(); }

}  // namespace

void DeriveEntry(const EntryFacts& facts, EntryRecord& entry) {
  // The listing's name leaves out a folder the format keeps apart; a UTF-8
  // name loses a character that the 127-byte cut would split.
  const std::string_view listed = std::string_view(facts.Name).substr(std::min<std::size_t>(facts.ListedFrom, facts.Name.size()));
  entry.Name = facts.NameUtf8Flag ? Utf8CutToBytes(listed, EntryName::kCapacity) : listed;
  entry.NameIsUtf8 = facts.NameUtf8Flag;
  entry.OriginalSize = facts.OriginalSize;
  entry.CompressedSize = facts.CompressedSize;
  if (facts.Directory) {
    entry.Method = kDirectoryMethod;
  } else {
    entry.Method = facts.Method;  // a copy of the whole small object, no call
  }
  entry.CRC = facts.CrcBits == 16 ? Crc16ToString(static_cast<std::uint16_t>(facts.Crc)) : Crc32ToString(facts.Crc);
  entry.DateTime = StampText(facts);
  entry.SecurityMark = facts.SecurityMark;
}

CompressorObject::CompressorObject() { ResetBase(); }

void CompressorObject::ResetBase() {
  SelfExtractor = false;
  SecurityEnvelope = false;
  Encrypted = false;
  Solid = false;
  Locked = false;
  MinVersion = 0;
  CompressorName = "* Unknown *";
  Magic = NoType;
  Platform = ID_IBM;
  ArchiveNote.Clear();
  step_ = {};
  knownEntries_ = kUnknownCount;
}

void CompressorObject::ResetTo(const FormatDefaults& defaults) {
  ResetBase();
  Platform = defaults.platform;
  CompressorName = defaults.compressorName;
  Magic = defaults.magic;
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

WalkStep CompressorObject::FindNextEntry() {
  if (!step_.IsEntry()) return step_;
  return Finish(Next());
}

WalkStep CompressorObject::Finish(WalkStep step) {
  entryDerived_ = false;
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
  WalkStep step = FindFirstEntry();
  while (step.IsEntry()) step = FindNextEntry();
  HeaderPos = firstHeader;
  if (step.end != StepEnd::IoError) knownEntries_ = walkEntries_;
  return {walkEntries_, step};
}

WalkStep CompressorObject::ScanArchive() {
  const std::uint64_t firstHeader = HeaderPos;
  WalkStep step;
  switch (scanReach_) {
    case ScanReach::Nothing: break;
    case ScanReach::FirstEntry: step = FindFirstEntry(); break;
    case ScanReach::AllEntries: step = CountEntries().end; break;
  }
  HeaderPos = firstHeader;
  // Only a failed read is worth keeping: the walk itself starts afresh.
  step_ = step.end == StepEnd::IoError ? step : WalkStep{};
  return step_;
}

const EntryRecord& CompressorObject::CurrentEntry() {
  if (!entryDerived_) {
    DeriveEntry(Facts, entry_);
    entryDerived_ = true;
  }
  return entry_;
}

void CompressorObject::PrintEntry() {
  if (context_.output != nullptr) PrintEntryLine(CurrentEntry(), Traits(), *context_.output);
}

void CompressorObject::GetEntry(EntryRecord& record) { record = CurrentEntry(); }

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
