// SPDX-License-Identifier: BSD-2-Clause
// Detection asks the readers in registration order and the first that
// accepts wins: where two kinds' tests both hold, the earlier reader takes
// the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "library/lister_core.hpp"
#include "platform/memory_files.hpp"
#include "support/reader_support.hpp"
#include "support/support.hpp"

using namespace taloris;
using namespace testing_support;

namespace {

// `head` at offset 0, zeros up to `size`, and `tail` at the very end.
std::vector<std::uint8_t> FileOf(std::string_view head, std::size_t size, std::string_view tail = "") {
  std::vector<std::uint8_t> bytes(size, 0);
  std::copy(head.begin(), head.end(), bytes.begin());
  std::copy(tail.begin(), tail.end(), bytes.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return bytes;
}

// An "MZ" program with `signature` placed at each given offset.
std::vector<std::uint8_t> ProgramWith(std::initializer_list<std::pair<std::size_t, std::string_view>> placed) {
  std::vector<std::uint8_t> bytes = ExeStub(20000);
  for (const auto& [at, signature] : placed) {
    std::copy(signature.begin(), signature.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return bytes;
}

TEST(DetectionOrder, EarlierReadersWin) {
  const std::string_view zipHeader("PK\x03\x04\x0A\x00", 6);
  const std::string_view rarMarker("Rar!\x1A\x07\x00", 7);
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::optional<Kind> kind;
  } cases[] = {
      {"ARC mark at the head, DWC trailer", FileOf("\x1A\x02NAME", 200, "DWC"), Kind::Arc},
      {"HYP compressed mark, declined by ARC", FileOf("\x1AHP%", 200), Kind::Hyp},
      {"HYP stored mark, declined by ARC", FileOf("\x1AST%", 200), Kind::Hyp},
      {"HYP mark with a DWC trailer", FileOf("\x1AHP%", 200, "DWC"), Kind::Hyp},
      {"ZIP head with a DWC trailer", FileOf(zipHeader, 200, "DWC"), Kind::Zip},
      {"RAR marker with a DWC trailer", FileOf(rarMarker, 200, "DWC"), Kind::Dwc},
      {"ZOO text with a DWC trailer", FileOf("ZOO 2.10 Archive.\x1A", 200, "DWC"), Kind::Dwc},
      {"RAR marker alone", FileOf(rarMarker, 200), Kind::Rar},
      {"program with LHA text and a ZIP", ProgramWith({{1000, "-lh5-"}, {14500, zipHeader}}), Kind::Zip},
      {"program with an LHA header only", ProgramWith({{1000, "-lh5-"}}), Kind::Lha},
      {"plain text", FileOf("just some text", 200), std::nullopt},
  };
  for (const auto& c : cases) {
    MemoryArchive archive(c.file);
    EXPECT_EQ(archive.DetectedKind(), c.kind) << c.what;
  }
}

// Each row's detection mark, written into a file of zeros where the row
// says, makes a fresh reader of the row take the file: the fuzz target of
// a reader starts from that mark, and a wrong one leaves the reader's walk
// unfuzzed. The readers the table puts earlier refuse it, so that it also
// reaches its reader through detection.
TEST(DetectionOrder, EveryRowsMarkIsTakenByItsReader) {
  for (std::size_t slot = 0; slot < kReaderCount; ++slot) {
    const ReaderRow& row = kReaderTable[slot];
    SCOPED_TRACE(std::string(row.name));
    const DetectionMark& mark = row.detection;
    std::vector<std::uint8_t> file(std::max<std::size_t>(200, mark.offset + mark.bytes.size()), 0);
    const std::size_t at = mark.fromEnd ? file.size() - mark.bytes.size() : mark.offset;
    std::copy(mark.bytes.begin(), mark.bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    const std::unique_ptr<CompressorObject> reader = row.make();
    EXPECT_TRUE(MemoryArchive(file).OfferTo(*reader));
    EXPECT_EQ(MemoryArchive(file).DetectedKind(), row.kind);
  }
}

// A reader that takes no file and notes what detection showed it.
class HeadProbe final : public CompressorObject {
 public:
  bool IsThisTypeFile(Bytes buffer, std::uint32_t count) override {
    shown.assign(buffer.begin(), buffer.begin() + count);
    zerosBehind = std::all_of(buffer.begin() + count, buffer.end(), [](std::uint8_t b) { return b == 0; });
    return false;
  }
  std::vector<std::uint8_t> shown;
  bool zerosBehind = false;

 private:
  WalkStep First() override { return WalkStep::Ended(false); }
  WalkStep Next() override { return WalkStep::Ended(false); }
};

// Every reader sees the file's head and zeros behind it, whatever the file
// detected before it held: a long file of 0xFF bytes, then shorter ones.
TEST(DetectionOrder, ReadersSeeZerosBehindEveryHeadWhateverCameBefore) {
  platform::MemoryFileBackend files;
  const struct {
    const char* path;
    std::size_t size;
    std::uint8_t fill;
  } kFiles[] = {
      {"FULL", kDetectBufferSize + 100, 0xFF}, {"SHORT", 10, 0xAA}, {"FULL2", kDetectBufferSize, 0xFF},
      {"HALF", kDetectBufferSize / 2, 0x55},   {"ONE", 1, 0x11},    {"HALF2", kDetectBufferSize / 2, 0x66},
  };
  for (const auto& file : kFiles) files.AddFile(file.path, std::vector<std::uint8_t>(file.size, file.fill));
  ListerCore core(kDosProfile, files, false);
  auto probe = std::make_unique<HeadProbe>();
  HeadProbe& seen = *probe;
  (void)core.Handlers().Exchange(0, std::move(probe));
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.path);
    CompressorObject* handler = nullptr;
    EXPECT_FALSE(core.DetectArchive(file.path, handler));
    const std::size_t read = std::min<std::size_t>(file.size, kDetectBufferSize);
    EXPECT_EQ(seen.shown, std::vector<std::uint8_t>(read, file.fill));
    EXPECT_TRUE(seen.zerosBehind);
  }
}

}  // namespace
