// SPDX-License-Identifier: BSD-2-Clause
// A walk ends with the fact when a read fails or the file changes under
// it: for ZIP, LHA and ARJ archives, a read that fails at any point of the
// walk ends it with that error, a file cut during the walk ends it as
// changed, and velquist, its reads failed by strace, reports the archive
// on standard error and exits with status 1.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "arj_support.hpp"
#include "formats/arj.hpp"
#include "formats/lha.hpp"
#include "formats/zip.hpp"
#include "platform/memory_files.hpp"
#include "support/peer_tools.hpp"
#include "support/reader_walk.hpp"
#include "support/support.hpp"
#include "support/test_files.hpp"
#include "support/zip_builder.hpp"
#include "taloris/lister.hpp"

namespace {

using taloris::StepEnd;
using taloris::WalkStep;
using namespace testing_support;
using arj_testing::HeaderSpec;
using arj_testing::MainHeader;
using arj_testing::MakeArchive;

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// One file in memory whose reads, once armed, are counted: the read
// numbered `failAt` fails with EIO, and from the read numbered `shrinkAt`
// on the file is `shrunkSize` bytes long, as if cut while it was read.
class FaultyBackend final : public taloris::platform::FileBackend {
 public:
  taloris::platform::MemoryFileBackend files;
  std::size_t failAt = kNever;
  std::size_t shrinkAt = kNever;
  std::uint64_t shrunkSize = 0;

  void Arm() {
    armed_ = true;
    reads_ = 0;
  }
  std::size_t Reads() const { return reads_; }

  int Open(const std::string& path, int flags, taloris::platform::FileHandle& handle) override {
    return files.Open(path, flags, handle);
  }
  std::int64_t ReadAt(taloris::platform::FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    if (armed_) {
      const std::size_t read = reads_++;
      if (read == failAt) return -EIO;
      if (Shrunk()) {
        if (offset >= shrunkSize) return 0;
        size = std::min<std::uint64_t>(size, shrunkSize - offset);
      }
    }
    return files.ReadAt(handle, buffer, size, offset);
  }
  int Size(taloris::platform::FileHandle handle, std::uint64_t& size) override {
    const int error = files.Size(handle, size);
    if (error == 0 && Shrunk()) size = std::min(size, shrunkSize);
    return error;
  }
  void Close(taloris::platform::FileHandle handle) override { files.Close(handle); }

 private:
  bool Shrunk() const { return armed_ && shrinkAt != kNever && reads_ > shrinkAt; }
  bool armed_ = false;
  std::size_t reads_ = 0;
};

// LHA level-0 headers of stored files, each followed by its data, and the
// end mark: the layout LHA's writers use.
std::vector<std::uint8_t> LhaArchive(std::size_t count) {
  ByteBuilder out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    const std::string data(i % 40, 'x');
    ByteBuilder body;
    body.Text("-lh0-").U32(data.size()).U32(data.size()).U32(0x2021'6000).U8(0x20).U8(0);
    body.U8(name.size()).Text(name).U16(0);
    std::uint8_t sum = 0;
    for (const std::uint8_t b : body.bytes()) sum = static_cast<std::uint8_t>(sum + b);
    out.U8(body.size()).U8(sum).Append(body.bytes()).Text(data);
  }
  out.U8(0);
  return out.bytes();
}

std::vector<std::uint8_t> ZipArchive(std::size_t count) {
  std::vector<ZipMember> members;
  for (std::size_t i = 0; i < count; ++i) {
    members.push_back({.name = "F" + std::to_string(i) + ".TXT", .data = std::string(i % 40, 'x')});
  }
  return BuildZip(members);
}

std::vector<std::uint8_t> ArjArchive(std::size_t count) {
  std::vector<HeaderSpec> entries;
  for (std::size_t i = 0; i < count; ++i) {
    HeaderSpec entry;
    entry.name = "F" + std::to_string(i) + ".TXT";
    entry.packedSize = entry.origSize = static_cast<std::uint32_t>(i % 40);
    entries.push_back(entry);
  }
  return MakeArchive(MainHeader(), entries);
}

struct Kind {
  const char* name;
  std::function<std::vector<std::uint8_t>(std::size_t)> build;
  std::function<std::unique_ptr<taloris::CompressorObject>()> reader;
};

const Kind kKinds[] = {
    {"ZIP", ZipArchive, [] { return std::make_unique<taloris::ZipObject>(); }},
    {"LHA", LhaArchive, [] { return std::make_unique<taloris::LhaObject>(); }},
    {"ARJ", ArjArchive, [] { return std::make_unique<taloris::ArjObject>(); }},
};

constexpr std::size_t kEntries = 12;
constexpr const char* kPath = "ARCHIVE";

// The whole walk of `bytes` by the kind's reader, the backend armed once
// detection has seen the file.
taloris::WalkSummary CountThrough(const Kind& kind, const std::vector<std::uint8_t>& bytes, FaultyBackend& backend) {
  backend.files.AddFile(kPath, bytes);
  TestFiles files(backend);
  const std::unique_ptr<taloris::CompressorObject> reader = kind.reader();
  files.Lend(*reader);
  ReaderWalk offer;
  const DetectionHead head = HeadOf(bytes);
  EXPECT_TRUE(OfferHead(*reader, kPath, head, offer)) << kind.name;
  backend.Arm();
  return reader->CountEntries();
}

TEST(WalkErrors, AReadThatFailsAnywhereEndsTheWalkWithItsError) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::vector<std::uint8_t> bytes = kind.build(kEntries);
    FaultyBackend clean;
    const taloris::WalkSummary whole = CountThrough(kind, bytes, clean);
    ASSERT_EQ(whole.entries, kEntries);
    ASSERT_NE(whole.end.end, StepEnd::IoError);
    ASSERT_GT(clean.Reads(), kEntries);
    for (std::size_t failAt = 0; failAt < clean.Reads(); ++failAt) {
      FaultyBackend backend;
      backend.failAt = failAt;
      const taloris::WalkSummary cut = CountThrough(kind, bytes, backend);
      EXPECT_EQ(cut.end.end, StepEnd::IoError) << "read " << failAt;
      EXPECT_EQ(cut.end.error, EIO) << "read " << failAt;
      EXPECT_LE(cut.entries, kEntries) << "read " << failAt;
    }
  }
}

TEST(WalkErrors, AFileCutDuringTheWalkHasChanged) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::vector<std::uint8_t> bytes = kind.build(kEntries);
    FaultyBackend backend;
    // Cut to a third of its size after the first few reads.
    backend.shrinkAt = 3;
    backend.shrunkSize = bytes.size() / 3;
    const taloris::WalkSummary cut = CountThrough(kind, bytes, backend);
    EXPECT_EQ(cut.end.end, StepEnd::IoError);
    EXPECT_EQ(cut.end.error, taloris::platform::kFileChanged);
    EXPECT_LT(cut.entries, kEntries);
  }
}

// The whole file, cut short before the walk: a cut, not a change.
TEST(WalkErrors, AFileCutBeforeTheWalkIsACut) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    std::vector<std::uint8_t> bytes = kind.build(kEntries);
    bytes.resize(bytes.size() / 3);
    FaultyBackend backend;
    const taloris::WalkSummary cut = CountThrough(kind, bytes, backend);
    EXPECT_NE(cut.end.end, StepEnd::IoError);
    EXPECT_LT(cut.entries, kEntries);
  }
}

// velquist's reads failed by strace: the listing of the archive stops
// where the read failed, one line on standard error names it, and the
// exit status is 1. The archives are large enough for the read-ahead
// cache to read each several times, so that the failure can fall inside
// the listing walk.
TEST(WalkErrors, VelquistReportsAReadErrorAndExitsWithOne) {
  SKIP_UNLESS_TOOL("strace");
  if (RunShell("strace -o /dev/null true >/dev/null 2>&1; echo $?").output != "0\n") {
    GTEST_SKIP() << "strace cannot trace here";
  }
  constexpr std::size_t kManyEntries = 8000;
  const TempDir dir;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string name = std::string("BIG.") + kind.name;
    WriteFileBytes(dir.File(name), kind.build(kManyEntries));
    // LeakSanitizer cannot run under ptrace: a sanitized build leaves it off here.
    const std::string run = "cd '" + dir.path() + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" TZ=UTC strace -f -o '" +
                            dir.File("trace") + "' -e trace=pread64 ";
    const CommandResult clean = RunShell(run + VELQUIST_EXE + " " + name + " 2>&1 | wc -l");
    const CommandResult reads = RunShell("grep -c pread64 '" + dir.File("trace") + "'");
    const std::size_t cleanLines = std::stoul(clean.output);
    const std::size_t readCount = std::stoul(reads.output);
    ASSERT_GT(cleanLines, kManyEntries);
    ASSERT_GE(readCount, 4u);
    // The last read of the listing walk fails.
    const CommandResult failed =
        RunShell(run + "-e inject=pread64:error=EIO:when=" + std::to_string(readCount) + " " + VELQUIST_EXE + " " +
                 name + " >'" + dir.File("out") + "' 2>'" + dir.File("err") + "'; echo $?");
    EXPECT_EQ(failed.output, "1\n");
    EXPECT_EQ(RunShell("cat '" + dir.File("err") + "'").output,
              "velquist: " + name + ": read error: Input/output error\n");
    const std::size_t lines = std::stoul(RunShell("wc -l < '" + dir.File("out") + "'").output);
    EXPECT_GT(lines, 10u);
    EXPECT_LT(lines, cleanLines);
  }
}

// The library: an archive opened by its path, then cut on disk before its
// entries are walked. The walk ends where the file now ends, and the
// archive says the file changed; it never passes for a shorter archive.
// The archives are larger than the read-ahead block, which keeps what it
// read before the cut.
TEST(WalkErrors, TheLibrarySaysAFileChangedUnderTheWalk) {
  constexpr std::size_t kManyEntries = 8000;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const TempDir dir;
    const std::string path = dir.File(std::string("CUT.") + kind.name);
    const std::vector<std::uint8_t> bytes = kind.build(kManyEntries);
    WriteFileBytes(path, bytes);
    taloris::Lister lister;
    taloris::OpenResult archive = lister.Open(path);
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->Facts().entries, kManyEntries);
    ASSERT_TRUE(archive->LastWalk().ok());
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes.size() / 3)), 0);
    std::size_t walked = 0;
    for (const taloris::Entry& entry : *archive) {
      (void)entry;
      ++walked;
    }
    EXPECT_LT(walked, kManyEntries);
    EXPECT_EQ(archive->LastWalk().system_error, EIO);
    EXPECT_EQ(archive->LastWalk().message, "the file changed while it was read");
  }
}

// The catalogue, its reads failed by strace: the archive's records end
// with an error record, and the exit status is 1.
TEST(WalkErrors, TheCatalogueFilesAReadErrorAndExitsWithOne) {
  SKIP_UNLESS_TOOL("strace");
  if (RunShell("strace -o /dev/null true >/dev/null 2>&1; echo $?").output != "0\n") {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const TempDir dir;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string name = std::string("BIG.") + kind.name;
    WriteFileBytes(dir.File(name), kind.build(8000));
    const std::string run = "cd '" + dir.path() + "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" TZ=UTC strace -f -o '" +
                            dir.File("trace") + "' -e trace=pread64 ";
    RunShell(run + TALORIS_CATALOG_EXE + " " + name + " >/dev/null 2>&1");
    // A read that another thread's call interrupts takes two lines of the
    // trace, "<unfinished ...>" and "<... pread64 resumed>": one is counted.
    const std::size_t readCount =
        std::stoul(RunShell("grep pread64 '" + dir.File("trace") + "' | grep -vc 'resumed>'").output);
    ASSERT_GE(readCount, 2u);
    // A read in the middle of the run fails: during the count that opening
    // makes, or during the walk over the entries.
    for (const std::size_t when : {readCount / 2, readCount * 3 / 4}) {
      const CommandResult failed =
          RunShell(run + "-e inject=pread64:error=EIO:when=" + std::to_string(when) + " " + TALORIS_CATALOG_EXE + " " +
                   name + " >'" + dir.File("out") + "' 2>/dev/null; echo $?");
      EXPECT_EQ(failed.output, "1\n") << "read " << when;
      const std::string records = RunShell("cat '" + dir.File("out") + "'").output;
      EXPECT_NE(records.find(R"({"type":"error","path":")" + name + R"(","error":")"), std::string::npos)
          << "read " << when;
      EXPECT_NE(records.find("Input/output error"), std::string::npos) << "read " << when;
    }
  }
}

}  // namespace
