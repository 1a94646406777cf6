// SPDX-License-Identifier: BSD-2-Clause
// RAR files of 4 GiB and more: with file-header flag 0x100 the
// high halves of both sizes stand between the fixed fields and the name.
// The archives are built byte by byte; their data is a hole, served by a
// sparse in-memory backend for the reader, and left unwritten in a sparse
// file for the peer tool and the programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "formats/rar.hpp"
#include "platform/file.hpp"
#include "platform/memory_files.hpp"
#include "support/test_files.hpp"
#include "support/support.hpp"
#include "support/reader_walk.hpp"

using namespace testing_support;

namespace {

constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kLargeFile = 0x100;
// 12:34:56 on 1 January 1996.
constexpr std::uint32_t kNewYear1996 = (((16u << 9) | (1u << 5) | 1u) << 16) | (12u << 11) | (34u << 5) | 28u;

std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes, std::size_t from) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A block head and body with its header CRC (the low half of the CRC-32 of
// everything after the CRC field), as real archivers write it.
std::vector<std::uint8_t> Block(std::uint8_t type, std::uint16_t flags, const std::vector<std::uint8_t>& body) {
  ByteBuilder b;
  b.U16(0).U8(type).U16(flags).U16(static_cast<std::uint32_t>(7 + body.size())).Append(body);
  std::vector<std::uint8_t> bytes = b.bytes();
  const std::uint32_t crc = Crc32(bytes, 2);
  bytes[0] = static_cast<std::uint8_t>(crc);
  bytes[1] = static_cast<std::uint8_t>(crc >> 8);
  return bytes;
}

struct LargeFile {
  std::string name;
  std::uint64_t packedSize;
  std::uint64_t originalSize;
  std::uint8_t method = 0x33;
  std::uint32_t crc = 0;
  bool large = true;  // flag 0x100 with the high halves
};

std::vector<std::uint8_t> FileHead(const LargeFile& file) {
  ByteBuilder body;
  body.U32(static_cast<std::uint32_t>(file.packedSize)).U32(static_cast<std::uint32_t>(file.originalSize));
  body.U8(0).U32(file.crc).U32(kNewYear1996).U8(29).U8(file.method);
  body.U16(static_cast<std::uint32_t>(file.name.size())).U32(0x20);
  if (file.large) {
    body.U32(static_cast<std::uint32_t>(file.packedSize >> 32)).U32(static_cast<std::uint32_t>(file.originalSize >> 32));
  }
  body.Text(file.name);
  return Block(0x74, kLongBlock | (file.large ? kLargeFile : 0), body.bytes());
}

// A file of `size` bytes that holds `pieces` at their offsets and zeros
// everywhere else.
struct SparseImage {
  std::uint64_t size = 0;
  std::map<std::uint64_t, std::vector<std::uint8_t>> pieces;

  void Put(std::uint64_t at, const std::vector<std::uint8_t>& bytes) {
    pieces[at] = bytes;
    size = std::max(size, at + bytes.size());
  }
};

// Marker, archive header, the big entry with its data left as a hole, a
// small stored entry behind it and the end block.
SparseImage TwoEntries(std::uint64_t bigPacked, std::uint64_t bigOriginal, bool large = true) {
  SparseImage image;
  ByteBuilder head;
  head.Text(std::string_view("Rar!\x1A\x07\x00", 7));
  head.Append(Block(0x73, 0, std::vector<std::uint8_t>(6, 0)));
  head.Append(FileHead({"BIG.DAT", bigPacked, bigOriginal, 0x33, 0x0BADF00D, large}));
  image.Put(0, head.bytes());
  ByteBuilder tail;
  tail.Append(FileHead({"AFTER.TXT", 5, 5, 0x30, 0x3610A686, false})).Text("hello");
  tail.Append(Block(0x7B, 0x4000, {}));
  image.Put(head.size() + bigPacked, tail.bytes());
  return image;
}

// Serves a SparseImage: every read gets the pieces it covers and zeros.
class SparseBackend final : public taloris::platform::FileBackend {
 public:
  SparseBackend(std::string path, const SparseImage& image) : path_(std::move(path)), image_(image) {}

  int Open(const std::string& path, int, taloris::platform::FileHandle& handle) override {
    if (path != path_) return ENOENT;
    handle = 3;
    return 0;
  }
  std::int64_t ReadAt(taloris::platform::FileHandle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    ++reads;
    if (offset >= image_.size) return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, image_.size - offset));
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::memset(out, 0, count);
    for (const auto& [at, bytes] : image_.pieces) {
      const std::uint64_t from = std::max(at, offset);
      const std::uint64_t to = std::min(at + bytes.size(), offset + count);
      if (from < to) std::memcpy(out + (from - offset), bytes.data() + (from - at), to - from);
    }
    return static_cast<std::int64_t>(count);
  }
  int Size(taloris::platform::FileHandle, std::uint64_t& size) override {
    size = image_.size;
    return 0;
  }
  void Close(taloris::platform::FileHandle) override {}

  std::size_t reads = 0;

 private:
  std::string path_;
  SparseImage image_;
};

std::vector<taloris::EntryRecord> ListInMemory(const SparseImage& image) {
  const std::string path = "/memory/LARGE.RAR";
  SparseBackend backend(path, image);
  testing_support::TestFiles files(backend);
  DetectionHead head{std::vector<std::uint8_t>(taloris::kDetectBufferSize, 0), 0};
  head.count = static_cast<std::uint32_t>(backend.ReadAt(3, head.bytes.data(), head.bytes.size(), 0));
  taloris::RarObject rar;
  files.Lend(rar);
  const std::vector<taloris::EntryRecord> entries = WalkReader(rar, path, head, 10).entries;
  EXPECT_LT(backend.reads, 100u);
  return entries;
}

TEST(RarLargeFiles, HighHalvesMakeBothSizesSixtyFourBit) {
  struct Case {
    std::uint64_t packed;
    std::uint64_t original;
  };
  const Case cases[] = {
      {0x1'0000'0064ULL, 0x2'0000'0010ULL},  // just over 4 GiB packed
      {0x0'0000'0010ULL, 0x1'0000'0000ULL},  // a small packed form of a 4 GiB file
      {0x0'FFFF'FFFFULL, 0x0'FFFF'FFFFULL},  // the flag with zero high halves
      {0x7'FFFF'FFF0ULL, 0xFF'FFFF'FFFFULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.packed << " " << c.original);
    const std::vector<taloris::EntryRecord> entries = ListInMemory(TwoEntries(c.packed, c.original));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name.View(), "BIG.DAT");
    EXPECT_EQ(entries[0].CompressedSize, c.packed);
    EXPECT_EQ(entries[0].OriginalSize, c.original);
    EXPECT_EQ(entries[0].Method.View(), "Normal    ");
    EXPECT_EQ(entries[0].CRC.View(), "0BADF00D");
    // The walk stepped over the whole packed size to the next block.
    EXPECT_EQ(entries[1].Name.View(), "AFTER.TXT");
    EXPECT_EQ(entries[1].CompressedSize, 5u);
    EXPECT_EQ(entries[1].CRC.View(), "3610A686");
  }
  // Without the flag the same fields stay 32-bit, as before.
  const std::vector<taloris::EntryRecord> small = ListInMemory(TwoEntries(0x64, 0x10, false));
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].CompressedSize, 0x64u);
  EXPECT_EQ(small[1].Name.View(), "AFTER.TXT");
}

TEST(RarLargeFiles, HighHalvesCutShortEndTheWalk) {
  ByteBuilder b;
  b.Text(std::string_view("Rar!\x1A\x07\x00", 7)).Append(Block(0x73, 0, std::vector<std::uint8_t>(6, 0)));
  const std::vector<std::uint8_t> file = FileHead({"BIG.DAT", 0x1'0000'0000ULL, 0x1'0000'0000ULL});
  // Cut inside the high halves (25 fixed bytes behind the 7-byte head).
  for (std::size_t kept = 32; kept < 40; ++kept) {
    SCOPED_TRACE(kept);
    SparseImage image;
    ByteBuilder cut = b;
    cut.Append(std::vector<std::uint8_t>(file.begin(), file.begin() + static_cast<long>(kept)));
    image.Put(0, cut.bytes());
    EXPECT_TRUE(ListInMemory(image).empty());
  }
}

// The image written to disk with its hole unwritten; false when the file
// system does not keep it sparse (then writing it would cost gigabytes).
bool WriteSparse(const std::string& path, const SparseImage& image) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(image.size)) == 0;
  for (const auto& [at, bytes] : image.pieces) {
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
  }
  struct stat info {};
  ok = ok && ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_blocks) * 512 < (64u << 20);
  ::close(fd);
  return ok;
}

TEST(RarLargeFiles, AgreesWithLsarAndListsInBothBuilds) {
  TempDir dir;
  const std::string path = dir.File("LARGE.RAR");
  if (!WriteSparse(path, TwoEntries(0x1'0000'0064ULL, 0x2'0000'0010ULL))) {
    GTEST_SKIP() << "the temporary folder does not keep sparse files";
  }
  // The reader over the file itself, its head read as detection reads it.
  taloris::RarObject rar;
  const ReaderWalk listing = WalkReader(rar, path);
  ASSERT_TRUE(listing.accepted);
  ASSERT_EQ(listing.entries.size(), 2u);
  if (HaveTool("lsar") && HaveTool("python3")) {
    // lsar -j nests objects in its RAR entries: its JSON is read whole.
    const CommandResult peer = RunShell(
        "TZ=UTC lsar -j '" + path + "' 2>/dev/null | python3 -c '"
        "import json,sys\n"
        "for e in json.load(sys.stdin)[\"lsarContents\"]:\n"
        "  print(e[\"XADFileName\"], e[\"XADFileSize\"], e[\"XADCompressedSize\"], e[\"XADLastModificationDate\"])'");
    std::string expectedPeer;
    for (const taloris::EntryRecord& entry : listing.entries) {
      expectedPeer += std::string(entry.Name.View()) + " " + std::to_string(entry.OriginalSize) + " " +
                      std::to_string(entry.CompressedSize) + " 1996-01-01 12:34:56 +0000\n";
    }
    EXPECT_EQ(peer.output, expectedPeer);
  }
  const std::string expected =
      "\n\nFilename    : LARGE.RAR\n"
      "├ Compressor: RAR (MinVersion: 29)\n"
      "└ Platform  : IBM or compatible\n\n"
      "Orig   Methode    Comp   Time     Date        CRC      Name             Sec\n"
      "══════ ══════════ ══════ ════════ ═══════════ ════════ ════════════════ ═══\n"
      "8589934608 Normal     4294967396 12:34:56 01-Jan-1996 0BADF00D     BIG.DAT      \n"
      "     5 Storing         5 12:34:56 01-Jan-1996 3610A686     AFTER.TXT    \n";
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {path});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(WithoutBanner(result.output), expected);
  }
}

}  // namespace
