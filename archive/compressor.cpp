// SPDX-License-Identifier: BSD-2-Clause
#include "archive/compressor.hpp"

#include "archive/archive_file.hpp"

namespace taloris {

CompressorObject::CompressorObject() { ResetBase(); }

void CompressorObject::ResetBase() {
  Scanning = false;
  LastEntry = false;
  SelfExtractor = false;
  SecurityEnvelope = false;
  HasPaths = false;
  Encrypted = false;
  Solid = false;
  Locked = false;
  MinVersion = 0;
  CompressorType = "UNK";
  CompressorName = "* Unknown *";
  CutShort = false;
  EndMarkSeen = false;
  ScannedEntries = 0;
  ScanCountedEntries = false;
  Platform = ID_IBM;
  ArchiveNote.Clear();
}

void CompressorObject::ResetTo(const FormatDefaults& defaults) {
  ResetBase();
  Platform = defaults.platform;
  CompressorType = defaults.compressorType;
  CompressorName = defaults.compressorName;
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

void CompressorObject::ScanAllEntries() {
  const std::uint64_t startPos = HeaderPos;
  Scanning = true;
  StartWalk();
  std::uint64_t entries = 0;
  for (FindFirstEntry(); !LastEntry; FindNextEntry()) ++entries;
  FinishScan(startPos);
  ScannedEntries = entries;
  ScanCountedEntries = true;
}

void CompressorObject::FinishScan(std::uint64_t startPos) {
  Scanning = false;
  HeaderPos = startPos;
  LastEntry = false;
}

void ArchiveFile::MarkCutUnlessAtEnd(std::uint64_t position) {
  if (file_.IsOpen() && position != file_.Size()) handler_.CutShort = true;
}

}  // namespace taloris
