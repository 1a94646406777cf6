// SPDX-License-Identifier: BSD-2-Clause
#include "archive/compressor.hpp"

#include "archive/archive_file.hpp"

#include "archive/listing.hpp"
#include "platform/profile.hpp"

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

}  // namespace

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
  Magic = None;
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

void CompressorObject::PrintEntry() { PrintEntryLine(Entry); }

void CompressorObject::GetEntry(EntryRecord& record) { record = Entry; }

void CompressorObject::SaveFileMode(std::uint8_t mode) {
  SavedFileMode = platform::FileMode();
  platform::SetFileMode(mode);
}

void CompressorObject::RestoreFileMode() {
  platform::SetFileMode(SavedFileMode);
  SavedFileMode = 0;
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
  FindFirstEntry();
  while (!LastEntry) FindNextEntry();
  FinishScan(startPos);
}

void CompressorObject::FinishScan(std::uint64_t startPos) {
  Scanning = false;
  HeaderPos = startPos;
  LastEntry = false;
}

std::uint32_t CompressorObject::CountRead(std::uint32_t count) {
  BytesRead = count & Profile().countMask;
  return count;
}

ArchiveFile::ArchiveFile(CompressorObject& handler) : handler_(handler) {
  handler_.SaveFileMode(kReadOnlyDenyNone);
  file_.Open(handler_.FileName);
}

ArchiveFile::~ArchiveFile() {
  file_.Close();
  handler_.RestoreFileMode();
}

std::uint32_t ArchiveFile::Read(void* buffer, std::uint32_t size) {
  return handler_.CountRead(file_.Read(buffer, size));
}

bool ArchiveFile::ReadAt(std::uint64_t position, void* buffer, std::uint32_t size) {
  return file_.Seek(position) && Read(buffer, size) == size;
}

}  // namespace taloris
