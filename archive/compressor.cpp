// SPDX-License-Identifier: BSD-2-Clause
#include "archive/compressor.hpp"

#include "archive/archive_file.hpp"

#include "archive/listing.hpp"
#include "archive/text.hpp"

namespace taloris {
namespace {

constexpr std::string_view kHeaderLine =
    "Orig   Methode    Comp   Time     Date        CRC      Name             Sec";

// Runs of 0xCD, the double horizontal line, under each column.
LineString BuildUnderLine() {
  LineString line;
  for (const int run : {6, 10, 6, 8, 11, 8, 16, 3}) {
    if (!line.Empty()) line.Append(' ');
    for (int i = 0; i < run; ++i) line.Append('\xCD');
  }
  return line;
}

const LineString kUnderLine = BuildUnderLine();

TimeString StampText(const EntryFacts& facts) {
  switch (facts.Stamp) {
    case StampKind::Dos: return DosDateTimeToString(facts.StampValue);
    case StampKind::Unix: return UnixTimeToString(facts.StampValue);
    case StampKind::Unsupported: break;
  }
  return TimeStampToString(facts.StampValue);
}

}  // namespace

void DeriveEntry(const EntryFacts& facts, EntryRecord& entry) {
  // A UTF-8 name loses a character that the 127-byte cut would split.
  entry.Name = facts.NameUtf8Flag ? Utf8CutToBytes(facts.Name, EntryName::kCapacity) : std::string_view(facts.Name);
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
  entry.ExtraName = facts.ExtraName;
}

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
  Magic = NoType;
  CutShort = false;
  EndMarkSeen = false;
  ScannedEntries = 0;
  ScanCountedEntries = false;
  Platform = ID_IBM;
  HeaderLine = kHeaderLine;
  UnderLine = kUnderLine;
  ArchiveNote.Clear();
}

void CompressorObject::ResetTo(const FormatDefaults& defaults) {
  ResetBase();
  Platform = defaults.platform;
  CompressorType = defaults.compressorType;
  CompressorName = defaults.compressorName;
  Magic = defaults.magic;
}

void CompressorObject::PrintEntry() {
  if (context_.output != nullptr) PrintEntryLine(Entry, Traits(), *context_.output);
}

void CompressorObject::GetEntry(EntryRecord& record) { record = Entry; }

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
