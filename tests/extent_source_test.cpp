// SPDX-License-Identifier: BSD-2-Clause
// A virtual file made of extents of another file: reads across the pieces,
// the ends, failing and short underlying reads, and archives opened on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "library/sources.hpp"
#include "platform/extent_source.hpp"
#include "platform/memory_source.hpp"
#include "support/zip_builder.hpp"

using taloris::platform::Extent;
using taloris::platform::ExtentSource;
using taloris::platform::FileBackend;
using taloris::platform::FileHandle;
using taloris::platform::MemorySource;

namespace {

// 0, 1, 2 ... 255, 0, 1 ...: every byte tells its own offset.
std::vector<std::uint8_t> Counting(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

std::vector<std::uint8_t> Read(FileBackend& source, std::uint64_t offset, std::size_t size) {
  FileHandle handle = -1;
  EXPECT_EQ(source.Open("any name", 0, handle), 0);
  std::vector<std::uint8_t> out(size);
  const std::int64_t got = source.ReadAt(handle, out.data(), size, offset);
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  source.Close(handle);
  return out;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

TEST(ExtentSource, ReadsThePiecesInTheirOrderAcrossEveryBoundary) {
  const std::vector<std::uint8_t> image = Counting(64);
  MemorySource under(image);
  // Out of order and with an empty piece, as a fragmented FAT file may be.
  const std::vector<Extent> extents = {{40, 4}, {10, 0}, {2, 3}, {60, 4}};
  ExtentSource source(under, 0, extents);
  EXPECT_EQ(source.VirtualSize(), 11u);
  std::uint64_t size = 0;
  EXPECT_EQ(source.Size(0, size), 0);
  EXPECT_EQ(size, 11u);

  const struct {
    std::uint64_t offset;
    std::size_t size;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {0, 11, Bytes({40, 41, 42, 43, 2, 3, 4, 60, 61, 62, 63})},
      {0, 100, Bytes({40, 41, 42, 43, 2, 3, 4, 60, 61, 62, 63})},
      {3, 2, Bytes({43, 2})},       // across the first boundary
      {4, 3, Bytes({2, 3, 4})},     // one whole piece
      {6, 2, Bytes({4, 60})},       // across the second
      {10, 5, Bytes({63})},         // the last byte, asked for more
      {11, 4, Bytes({})},           // at the end
      {1000, 4, Bytes({})},         // far past it
      {~std::uint64_t{0}, 4, Bytes({})},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(source, c.offset, c.size), c.expected) << c.offset << " " << c.size;
}

TEST(ExtentSource, AnExtentPastTheUnderlyingEndDeliversWhatThereIs) {
  const std::vector<std::uint8_t> image = Counting(16);
  MemorySource under(image);
  const std::vector<Extent> extents = {{12, 8}, {0, 2}};
  ExtentSource source(under, 0, extents);
  EXPECT_EQ(source.VirtualSize(), 10u);
  // The first piece is cut by the file's end: the read stops there and
  // never jumps to the next piece, so no byte lands at a wrong offset.
  EXPECT_EQ(Read(source, 0, 10), Bytes({12, 13, 14, 15}));
  EXPECT_EQ(Read(source, 8, 2), Bytes({0, 1}));
}

TEST(ExtentSource, PiecesWhoseEndsOverflowAreNotKept) {
  const std::vector<std::uint8_t> image = Counting(16);
  MemorySource under(image);
  const std::uint64_t huge = std::uint64_t{1} << 62;
  const struct {
    std::vector<Extent> extents;
    std::uint64_t size;
  } cases[] = {
      {{{0, 4}, {~std::uint64_t{0} - 1, 4}, {0, 4}}, 4},  // offset + length overflows
      {{{0, 4}, {0, huge}, {0, huge}}, 4 + huge},         // the running sum would pass 2^63
      {{{std::uint64_t{1} << 63, 1}}, 0},                 // beyond any position
  };
  for (const auto& c : cases) {
    ExtentSource source(under, 0, c.extents);
    EXPECT_EQ(source.VirtualSize(), c.size);
  }
}

// Fails every read from `failFrom` on, after delivering the bytes before.
class FailingBackend final : public FileBackend {
 public:
  explicit FailingBackend(std::uint64_t failFrom) : failFrom_(failFrom) {}
  int Open(const std::string&, int, FileHandle& handle) override {
    handle = 5;
    return 0;
  }
  std::int64_t ReadAt(FileHandle handle, void* buffer, std::size_t size, std::uint64_t offset) override {
    EXPECT_EQ(handle, 7);  // the handle the source was given
    if (offset >= failFrom_) return -EIO;
    std::vector<std::uint8_t> bytes = Counting(static_cast<std::size_t>(failFrom_));
    const std::size_t count = std::min<std::uint64_t>(size, failFrom_ - offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, static_cast<std::uint8_t*>(buffer));
    return static_cast<std::int64_t>(count);
  }
  int Size(FileHandle, std::uint64_t& size) override {
    size = 1000;
    return 0;
  }
  void Close(FileHandle) override {}

 private:
  std::uint64_t failFrom_;
};

TEST(ExtentSource, AFailedUnderlyingReadIsReportedOnlyWhenNothingCameBefore) {
  FailingBackend under(100);
  const std::vector<Extent> extents = {{98, 2}, {200, 10}};
  ExtentSource source(under, 7, extents);
  std::uint8_t buffer[8];
  EXPECT_EQ(source.ReadAt(0, buffer, sizeof buffer, 0), 2);
  EXPECT_EQ(buffer[0], 98);
  EXPECT_EQ(source.ReadAt(0, buffer, sizeof buffer, 2), -EIO);
}

TEST(SourceOpen, AZipInPiecesOfALargerFileListsAsTheZipItself) {
  using testing_support::ZipMember;
  const std::vector<std::uint8_t> zip =
      testing_support::BuildZip({ZipMember{.name = "FIRST.TXT", .data = "hello"},
                                 ZipMember{.name = "SECOND.TXT", .data = "world!"}});
  // The ZIP cut in two, the halves stored back to front between filler.
  const std::size_t half = zip.size() / 2;
  std::vector<std::uint8_t> file(16, 0xEE);
  const std::uint64_t secondAt = file.size();
  file.insert(file.end(), zip.begin() + static_cast<std::ptrdiff_t>(half), zip.end());
  file.insert(file.end(), 9, 0xEE);
  const std::uint64_t firstAt = file.size();
  file.insert(file.end(), zip.begin(), zip.begin() + static_cast<std::ptrdiff_t>(half));
  file.insert(file.end(), 5, 0xEE);

  MemorySource under(file);
  const std::vector<Extent> extents = {{firstAt, half}, {secondAt, zip.size() - half}};
  taloris::OpenResult opened =
      taloris::OpenOnSource(taloris::BuildProfile::Dos, std::make_unique<ExtentSource>(under, 0, extents), "IN.ZIP");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Facts().kind, taloris::Kind::Zip);
  EXPECT_EQ(opened->Facts().entries, 2u);
  EXPECT_FALSE(opened->Facts().truncated);
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;
  for (const taloris::Entry& entry : *opened) {
    names.push_back(entry.name);
    sizes.push_back(entry.original_size);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"FIRST.TXT", "SECOND.TXT"}));
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{5, 6}));
}

TEST(SourceOpen, ASourceHoldingNoArchiveSaysSo) {
  const std::vector<std::uint8_t> file = Counting(300);
  MemorySource under(file);
  const std::vector<Extent> extents = {{0, 300}};
  taloris::OpenResult opened =
      taloris::OpenOnSource(taloris::BuildProfile::Dos, std::make_unique<ExtentSource>(under, 0, extents));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().reason, taloris::Reason::NotAnArchive);
}

}  // namespace
