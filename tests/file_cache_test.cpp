// SPDX-License-Identifier: BSD-2-Clause
// The cache of the file being listed: what the readers see through it is
// exactly the file, the open that begins a listing always reaches the file
// system, and a replaced file is read anew by the next listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_cache.hpp"
#include "platform/memory_files.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"

using namespace testing_support;
using taloris::platform::BinaryFile;
using taloris::platform::CachedFileBackend;
using taloris::platform::MemoryFileBackend;
using taloris::platform::FileLayer;

namespace {

constexpr std::uint64_t kBlock = CachedFileBackend::kBlockSize;

// Bytes that differ at nearly every offset, so that a read from the wrong
// place cannot match by chance.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t state = seed;
  for (auto& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// What a read of `length` bytes at `offset` must deliver.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& file, std::uint64_t offset,
                                   std::uint32_t length) {
  if (offset >= file.size()) return {};
  const std::uint64_t end = std::min<std::uint64_t>(file.size(), offset + length);
  return {file.begin() + static_cast<std::ptrdiff_t>(offset), file.begin() + static_cast<std::ptrdiff_t>(end)};
}

std::vector<std::uint8_t> ReadThrough(BinaryFile& file, std::uint64_t offset, std::uint32_t length) {
  std::vector<std::uint8_t> got(length, 0xEE);
  EXPECT_TRUE(file.Seek(offset));
  got.resize(file.Read(got.data(), length));
  return got;
}

class FileCacheTest : public ::testing::Test {
 protected:
  // The file is three blocks and a bit, so that reads meet block edges and
  // the end of the file.
  const std::vector<std::uint8_t> bytes_ = Pattern(3 * kBlock + 1234, 7);
  MemoryFileBackend memory_;
  CachedFileBackend cache_{memory_};
  FileLayer files_{cache_, false};

  void SetUp() override {
    memory_.AddFile("ARCHIVE.DAT", bytes_);
  }
};

struct ReadCase {
  const char* what;
  std::uint64_t offset;
  std::uint32_t length;
};

const ReadCase kReadCases[] = {
    {"first byte", 0, 1},
    {"header at the start", 0, 46},
    {"up to a block edge", kBlock - 10, 10},
    {"across a block edge", kBlock - 10, 20},
    {"from a block edge", kBlock, 30},
    {"a whole block", 5, static_cast<std::uint32_t>(kBlock)},
    {"more than a block", 17, static_cast<std::uint32_t>(kBlock + 100)},
    {"all of the file and more", 0, static_cast<std::uint32_t>(4 * kBlock)},
    {"across the end", 3 * kBlock + 1200, 100},
    {"the last byte", 3 * kBlock + 1233, 1},
    {"at the end", 3 * kBlock + 1234, 10},
    {"past the end", 3 * kBlock + 5000, 10},
    {"far past the end", std::uint64_t{1} << 40, 10},
    {"backwards into an earlier block", 100, 50},
};

// Each read starts from a cache that has just served the previous cases, so
// the block is at some other place every time.
TEST_F(FileCacheTest, ReadsDeliverExactlyTheFileAtEveryOffsetAndLength) {
  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  detection.Close();
  BinaryFile reader(files_);
  ASSERT_TRUE(reader.Open("ARCHIVE.DAT"));
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(ReadThrough(reader, c.offset, c.length), Expected(bytes_, c.offset, c.length)) << c.what;
  }
  EXPECT_EQ(reader.Size(), bytes_.size());
}

TEST_F(FileCacheTest, ScatteredReadsMatchTheFile) {
  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  detection.Close();
  std::uint32_t state = 99;
  const auto next = [&state](std::uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  };
  for (int i = 0; i < 3000; ++i) {
    // A fresh open per read, as the readers do it.
    BinaryFile reader(files_);
    ASSERT_TRUE(reader.Open("ARCHIVE.DAT"));
    const std::uint64_t offset = next(static_cast<std::uint32_t>(bytes_.size() + 200));
    const std::uint32_t length = 1 + next(i % 10 == 0 ? static_cast<std::uint32_t>(2 * kBlock) : 300u);
    ASSERT_EQ(ReadThrough(reader, offset, length), Expected(bytes_, offset, length))
        << "offset " << offset << " length " << length;
  }
}

TEST_F(FileCacheTest, OpensOfTheKeptPathAndReadsInsideTheBlockReachNoFile) {
  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  std::vector<std::uint8_t> head(25600);
  ASSERT_EQ(detection.Read(head.data(), 25600), 25600u);
  detection.Close();
  ASSERT_EQ(memory_.OpenCount(), 1u);
  ASSERT_EQ(memory_.ReadCount(), 1u);

  // The block is the detection's window: the headers inside it are read
  // from there.
  for (std::uint64_t offset = 0; offset + 60 <= 25600; offset += 60) {
    BinaryFile reader(files_);
    ASSERT_TRUE(reader.Open("ARCHIVE.DAT"));
    EXPECT_EQ(ReadThrough(reader, offset, 60), Expected(bytes_, offset, 60));
  }
  EXPECT_EQ(memory_.OpenCount(), 1u);
  EXPECT_EQ(memory_.ReadCount(), 1u);
  // Leaving the block reads the file once more.
  BinaryFile reader(files_);
  ASSERT_TRUE(reader.Open("ARCHIVE.DAT"));
  EXPECT_EQ(ReadThrough(reader, kBlock + 5, 10), Expected(bytes_, kBlock + 5, 10));
  EXPECT_EQ(memory_.ReadCount(), 2u);
}

// The reads the cache makes of the file beneath it.
class FetchLog final : public taloris::platform::FileBackend {
 public:
  explicit FetchLog(taloris::platform::FileBackend& inner) : inner_(inner) {}
  int Open(const std::string& path, int flags, taloris::platform::FileHandle& handle) override {
    return inner_.Open(path, flags, handle);
  }
  std::int64_t ReadAt(taloris::platform::FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    fetches.push_back({offset, size});
    return inner_.ReadAt(handle, buffer, size, offset);
  }
  int Size(taloris::platform::FileHandle handle, std::uint64_t& size) override { return inner_.Size(handle, size); }
  void Close(taloris::platform::FileHandle handle) override { inner_.Close(handle); }

  struct Fetch {
    std::uint64_t offset;
    std::size_t size;
  };
  std::vector<Fetch> fetches;

 private:
  taloris::platform::FileBackend& inner_;
};

// Reads are sized to what is read: headers close together (a run of small
// members, a directory read in order) are read ahead in blocks that double
// up to kBlockSize, so a run costs a few reads; a read that jumps far (the
// next header behind a large member) fetches what it asks for, or the
// least fetch, so an archive of large members costs little more than its
// headers.
TEST_F(FileCacheTest, ReadAheadGrowsWhileReadsAreCloseAndFallsBackOnAJump) {
  constexpr std::size_t kLeast = CachedFileBackend::kSmallestFetch;
  FetchLog log(memory_);
  CachedFileBackend cache(log);
  FileLayer files(cache, false);
  BinaryFile reader(files);
  ASSERT_TRUE(reader.OpenAfresh("ARCHIVE.DAT"));
  ASSERT_EQ(ReadThrough(reader, 0, 25600), Expected(bytes_, 0, 25600));
  ASSERT_EQ(log.fetches.size(), 1u);
  EXPECT_EQ(log.fetches[0].size, 25600u) << "the detection's window, and no more";

  // Headers of 60 bytes one after the other up to near the end.
  const std::uint64_t end = 3 * kBlock;
  for (std::uint64_t offset = 25600; offset + 60 <= end; offset += 60) {
    ASSERT_EQ(ReadThrough(reader, offset, 60), Expected(bytes_, offset, 60)) << offset;
  }
  std::uint64_t fetched = 0;
  for (std::size_t i = 1; i < log.fetches.size(); ++i) {
    const std::size_t size = log.fetches[i].size;
    fetched += size;
    EXPECT_LE(size, kBlock);
    if (i > 1) {
      EXPECT_EQ(size, std::min(2 * log.fetches[i - 1].size, kBlock)) << "fetch " << i;
    }
  }
  EXPECT_LE(log.fetches.size(), 1u + 10u) << "a few reads for the whole run";
  EXPECT_LE(fetched, end - 25600 + kBlock) << "no byte of the run fetched twice, but for the last block's";

  struct JumpCase {
    const char* what;
    std::uint64_t offset;
    std::uint32_t length;
    std::size_t fetch;
  };
  const JumpCase jumps[] = {
      {"back to the start", 100, 30, kLeast},
      {"far ahead", 2 * kBlock + 77, 30, kLeast},
      {"far ahead, more than the least fetch", kBlock + 3, 5000, 5000},
      {"back again, as large as a block", 10, static_cast<std::uint32_t>(kBlock), kBlock},
  };
  for (const JumpCase& c : jumps) {
    const std::size_t before = log.fetches.size();
    ASSERT_EQ(ReadThrough(reader, c.offset, c.length), Expected(bytes_, c.offset, c.length)) << c.what;
    ASSERT_EQ(log.fetches.size(), before + 1) << c.what;
    EXPECT_EQ(log.fetches.back().offset, c.offset) << c.what;
    EXPECT_EQ(log.fetches.back().size, c.fetch) << c.what;
  }
  // Right behind a jump's block (a header's name after its fixed part) the
  // read-ahead grows again.
  ASSERT_EQ(ReadThrough(reader, 2 * kBlock, 30), Expected(bytes_, 2 * kBlock, 30));
  ASSERT_EQ(log.fetches.back().size, kLeast);
  ASSERT_EQ(ReadThrough(reader, 2 * kBlock + kLeast, 30), Expected(bytes_, 2 * kBlock + kLeast, 30));
  EXPECT_EQ(log.fetches.back().size, 2 * kLeast);
}

TEST_F(FileCacheTest, EveryDetectionOpensTheFileAfreshWithReadOnlyFlags) {
  for (int i = 0; i < 3; ++i) {
    BinaryFile detection(files_);
    ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  }
  EXPECT_EQ(memory_.OpenCount(), 3u);
  for (const int flags : memory_.OpenFlags()) EXPECT_EQ(flags, taloris::platform::ReadOnlyOpenFlags());
  // The one kept is the last; the earlier ones were closed.
  EXPECT_EQ(memory_.OpenNow(), 1u);
}

TEST_F(FileCacheTest, OtherPathsAndSecondHoldersGoToTheFile) {
  memory_.AddFile("OTHER.DAT", Pattern(500, 3));
  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  detection.Close();

  BinaryFile other(files_);
  ASSERT_TRUE(other.Open("OTHER.DAT"));
  EXPECT_EQ(ReadThrough(other, 10, 20), Expected(Pattern(500, 3), 10, 20));
  BinaryFile first(files_);
  BinaryFile second(files_);
  ASSERT_TRUE(first.Open("ARCHIVE.DAT"));
  ASSERT_TRUE(second.Open("ARCHIVE.DAT"));  // the kept file is lent to `first`
  EXPECT_EQ(memory_.OpenCount(), 3u);
  EXPECT_EQ(ReadThrough(second, kBlock, 8), Expected(bytes_, kBlock, 8));
  EXPECT_EQ(ReadThrough(first, 8, 8), Expected(bytes_, 8, 8));
  other.Close();
  second.Close();
  first.Close();
  EXPECT_EQ(memory_.OpenNow(), 1u);  // only the kept file
}

TEST_F(FileCacheTest, ReleaseClosesTheKeptFileEvenWhileItIsHeld) {
  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  detection.Close();
  cache_.Release();
  EXPECT_EQ(memory_.OpenNow(), 0u);

  BinaryFile holder(files_);
  ASSERT_TRUE(holder.OpenAfresh("ARCHIVE.DAT"));
  cache_.Release();
  EXPECT_EQ(ReadThrough(holder, kBlock - 3, 6), Expected(bytes_, kBlock - 3, 6));
  holder.Close();
  EXPECT_EQ(memory_.OpenNow(), 0u);
}

TEST_F(FileCacheTest, AFailedDetectionKeepsNothing) {
  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh("ARCHIVE.DAT"));
  detection.Close();
  memory_.FailOpen("MISSING.DAT", 13);
  EXPECT_FALSE(detection.OpenAfresh("MISSING.DAT"));
  EXPECT_EQ(files_.IoResult().Take(), 13);
  EXPECT_EQ(memory_.OpenNow(), 0u);
  // The earlier file is no longer served from the cache.
  BinaryFile reader(files_);
  ASSERT_TRUE(reader.Open("ARCHIVE.DAT"));
  EXPECT_EQ(memory_.OpenCount(), 3u);
}

// Real files through the program's own backend.
class KeptFileOnDiskTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FileLayer files_{taloris::platform::PosixFileBackend(), true};
  void Replace(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Written aside and renamed over, as a download or copy tool does: the
    // old file lives on as long as it is open.
    const std::string aside = path + ".new";
    WriteFileBytes(aside, bytes);
    ASSERT_EQ(std::rename(aside.c_str(), path.c_str()), 0);
  }
};

TEST_F(KeptFileOnDiskTest, AListingReadsTheFileItsDetectionOpened) {
  const std::string path = dir_.File("A.ZIP");
  const auto before = Pattern(100000, 1);
  const auto after = Pattern(90000, 2);
  WriteFileBytes(path, before);

  BinaryFile detection(files_);
  ASSERT_TRUE(detection.OpenAfresh(path));
  detection.Close();
  Replace(path, after);

  BinaryFile reader(files_);
  ASSERT_TRUE(reader.Open(path));
  EXPECT_EQ(ReadThrough(reader, 70000, 40000), Expected(before, 70000, 40000));
  EXPECT_EQ(reader.Size(), before.size());
  reader.Close();

  ASSERT_TRUE(detection.OpenAfresh(path));
  EXPECT_EQ(ReadThrough(detection, 70000, 40000), Expected(after, 70000, 40000));
  EXPECT_EQ(detection.Size(), after.size());
  files_.ReleaseKeptFile();
}

// A stored ZIP of one entry.
std::vector<std::uint8_t> OneEntryZip(const std::string& name, const std::string& data) {
  return BuildZip({{.name = name, .data = data, .time = DosTime(12, 34, 56), .date = DosDate(1995, 6, 7)}});
}

TEST_F(KeptFileOnDiskTest, AFileReplacedBetweenTwoListingsIsReadAnew) {
  const std::string path = dir_.File("SET.ZIP");
  WriteFileBytes(path, OneEntryZip("FIRST.TXT", "one"));
  const std::string firstListing = RunInProcess(taloris::BuildProfile::Dos, {path});
  Replace(path, OneEntryZip("SECOND.TXT", "second"));
  const std::string secondListing = RunInProcess(taloris::BuildProfile::Dos, {path});

  EXPECT_NE(firstListing.find("FIRST.TXT"), std::string::npos);
  EXPECT_EQ(firstListing.find("SECOND.TXT"), std::string::npos);
  EXPECT_NE(secondListing.find("SECOND.TXT"), std::string::npos);
  EXPECT_EQ(secondListing.find("FIRST.TXT"), std::string::npos);
  // The new entry's sizes, 6 and 6, around the 10-character method text.
  EXPECT_NE(secondListing.find("\n     6 Stored          6 "), std::string::npos);
}

}  // namespace

namespace {

// A path that differs from the kept one in a single byte, wherever that
// byte is and however long the paths are, is another file: its open reads
// that file, never the kept one.
TEST(FileLayerPaths, APathOneByteAwayFromTheKeptOneOpensItsOwnFile) {
  for (const std::size_t size : {1, 7, 8, 9, 12, 15, 16, 17, 40}) {
    for (std::size_t at = 0; at < size; ++at) {
      const std::string kept(size, 'k');
      std::string other = kept;
      other[at] = 'o';
      SCOPED_TRACE(other);
      MemoryFileBackend memory;
      memory.AddFile(kept, {1});
      memory.AddFile(other, {2});
      FileLayer files(memory, true);
      const auto firstByte = [&](const std::string& path, bool afresh) {
        BinaryFile file(files);
        EXPECT_TRUE(afresh ? file.OpenAfresh(path) : file.Open(path));
        std::uint8_t byte = 0;
        EXPECT_EQ(file.Read(&byte, 1), 1u);
        return byte;
      };
      EXPECT_EQ(firstByte(kept, true), 1);
      EXPECT_EQ(firstByte(kept, false), 1);
      EXPECT_EQ(firstByte(other, false), 2);
      EXPECT_EQ(firstByte(kept, false), 1);
    }
  }
}

}  // namespace

// A view lends the block's bytes only where the block holds every byte
// asked for; anything else is read instead.
TEST_F(FileCacheTest, AViewLendsOnlyBytesTheBlockHoldsWhole) {
  taloris::platform::FileHandle handle = taloris::platform::kNoFile;
  ASSERT_EQ(cache_.OpenAfresh("ARCHIVE.DAT", taloris::platform::ReadOnlyOpenFlags(), handle), 0);
  EXPECT_TRUE(cache_.View(handle, 1, 0).empty()) << "nothing read yet";
  std::vector<std::uint8_t> some(100);
  const std::uint64_t start = kBlock + 5;
  ASSERT_EQ(cache_.ReadAt(handle, some.data(), some.size(), start), 100);
  struct ViewCase {
    const char* what;
    std::uint64_t offset;
    std::size_t length;
    bool lent;
  };
  const ViewCase cases[] = {
      {"the bytes read", start, 100, true},
      // The first read fetches the least fetch.
      {"the whole block", start, CachedFileBackend::kSmallestFetch, true},
      {"the block's last byte", start + CachedFileBackend::kSmallestFetch - 1, 1, true},
      {"one byte past the block", start, CachedFileBackend::kSmallestFetch + 1, false},
      {"one byte before it", start - 1, 10, false},
      {"behind it", start + CachedFileBackend::kSmallestFetch, 1, false},
  };
  for (const ViewCase& c : cases) {
    const std::span<const std::uint8_t> view = cache_.View(handle, c.length, c.offset);
    if (!c.lent) {
      EXPECT_TRUE(view.empty()) << c.what;
      continue;
    }
    const std::vector<std::uint8_t> lent(view.begin(), view.end());
    EXPECT_EQ(lent, Expected(bytes_, c.offset, static_cast<std::uint32_t>(c.length))) << c.what;
  }
  // The last block ends with the file: a view never comes short.
  ASSERT_EQ(cache_.ReadAt(handle, some.data(), 10, 3 * kBlock + 1000), 10);
  EXPECT_EQ(cache_.View(handle, 234, 3 * kBlock + 1000).size(), 234u);
  EXPECT_TRUE(cache_.View(handle, 235, 3 * kBlock + 1000).empty());
  EXPECT_TRUE(cache_.View(handle + 1, 10, 3 * kBlock + 1000).empty()) << "another file";
  cache_.Close(handle);
  cache_.Release();
  EXPECT_TRUE(cache_.View(handle, 10, 3 * kBlock + 1000).empty()) << "after the release";
}

// Detection looks at the head in the block itself: while it is pinned, a
// read elsewhere (a reader that looks at the end of the file) is served
// from the file and leaves the block as it was.
TEST_F(FileCacheTest, APinnedHeadStaysWhileReadsGoElsewhere) {
  taloris::platform::FileHandle handle = taloris::platform::kNoFile;
  ASSERT_EQ(cache_.OpenAfresh("ARCHIVE.DAT", taloris::platform::ReadOnlyOpenFlags(), handle), 0);
  EXPECT_TRUE(cache_.PinHead(100).empty()) << "nothing read yet";
  // Detection reads its window at the start: the block is that window.
  std::vector<std::uint8_t> window(25600);
  ASSERT_EQ(cache_.ReadAt(handle, window.data(), window.size(), 0), 25600);
  EXPECT_TRUE(cache_.PinHead(25601).empty()) << "more than the block";
  const std::span<const std::uint8_t> head = cache_.PinHead(25600);
  ASSERT_EQ(head.size(), 25600u);
  const std::vector<std::uint8_t> expectedHead = Expected(bytes_, 0, 25600);
  for (const std::uint64_t offset : {3 * kBlock + 1000, kBlock + 7, std::uint64_t{10}}) {
    std::vector<std::uint8_t> got(200);
    got.resize(static_cast<std::size_t>(cache_.ReadAt(handle, got.data(), got.size(), offset)));
    EXPECT_EQ(got, Expected(bytes_, offset, 200)) << offset;
    EXPECT_EQ(std::vector<std::uint8_t>(head.begin(), head.end()), expectedHead) << "after a read at " << offset;
  }
  cache_.UnpinBlock();
  std::vector<std::uint8_t> tail(30);
  ASSERT_EQ(cache_.ReadAt(handle, tail.data(), tail.size(), 3 * kBlock), 30);
  EXPECT_EQ(tail, Expected(bytes_, 3 * kBlock, 30));
  EXPECT_TRUE(cache_.PinHead(10).empty()) << "the block no longer starts the file";
  cache_.Close(handle);
  cache_.Release();
}
