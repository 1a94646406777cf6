// SPDX-License-Identifier: BSD-2-Clause
// The run's memory budget with a member larger than it: a deflated inner
// ZIP of 6 MB (more than a spool holds in memory) catalogued under a
// budget of 64 KiB is unpacked into a temporary file and listed whole; with
// no temporary file to be had either, that member alone has an error
// record; standard input goes the same way, never held past its limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/catalog.hpp"

namespace {

using testing_support::BuildZip;
using testing_support::TempDir;
using testing_support::ZipMember;

constexpr std::size_t kInnerMember = 2 << 20;
constexpr std::uint64_t kSmallBudget = 64 * 1024;

// The raw deflate stream: zlib's format without its 2-byte header and
// 4-byte check.
std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& bytes) {
  uLongf size = compressBound(bytes.size());
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, bytes.data(), bytes.size(), 6), Z_OK);
  return std::vector<std::uint8_t>(out.begin() + 2, out.begin() + static_cast<std::ptrdiff_t>(size) - 4);
}

// A ZIP of three stored members of 2 MiB each (A.BIN, B.BIN, C.BIN), as
// the member INNER.ZIP of an outer ZIP that deflates it.
std::vector<std::uint8_t> InnerZip() {
  std::vector<ZipMember> members;
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"})
    members.push_back(ZipMember{.name = name, .data = std::string(kInnerMember, name[0])});
  return BuildZip(members);
}

std::vector<std::uint8_t> OuterZip(const std::vector<std::uint8_t>& inner) {
  const std::vector<std::uint8_t> packed = Deflated(inner);
  return BuildZip({ZipMember{.name = "INNER.ZIP",
                             .versionNeeded = 20,
                             .method = 8,
                             .crc = static_cast<std::uint32_t>(crc32_z(0, inner.data(), inner.size())),
                             .data = std::string(packed.begin(), packed.end()),
                             .originalSize = inner.size()}});
}

// "type chain detail" for each record.
std::vector<std::string> Catalogue(const std::string& path, const taloris::catalog::Options& options) {
  std::vector<std::string> seen;
  taloris::catalog::FileCataloguer cataloguer(options);
  cataloguer.Catalog(path, [&](const taloris::catalog::Record& r) {
    std::string chain;
    for (const auto& step : r.inside) chain += step.kind + ":" + step.text + ">";
    switch (r.type) {
      case taloris::catalog::RecordType::Archive: seen.push_back("archive " + chain); break;
      case taloris::catalog::RecordType::Entry: seen.push_back("entry " + chain + r.entry->name); break;
      case taloris::catalog::RecordType::Error: seen.push_back("error " + chain + r.error->message); break;
      default: seen.push_back("other " + chain); break;
    }
  });
  return seen;
}

// Sets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (was_.empty()) {
      ::unsetenv(name_);
    } else {
      ::setenv(name_, was_.c_str(), 1);
    }
  }

 private:
  const char* name_;
  std::string was_;
};

TEST(MemoryBudget, AMemberLargerThanTheBudgetIsListedWholeOrGetsAnErrorRecord) {
  TempDir dir;
  testing_support::WriteFileBytes(dir.File("outer.zip"), OuterZip(InnerZip()));
  taloris::catalog::Options options;
  options.max_memory = kSmallBudget;
  const std::vector<std::string> whole = {"archive ", "entry INNER.ZIP", "archive ZIP:INNER.ZIP>",
                                          "entry ZIP:INNER.ZIP>A.BIN", "entry ZIP:INNER.ZIP>B.BIN",
                                          "entry ZIP:INNER.ZIP>C.BIN"};
  {
    // The default budget holds it too, in a temporary file all the same.
    EXPECT_EQ(Catalogue(dir.File("outer.zip"), {}), whole);
    ScopedEnv tmp("TMPDIR", dir.path());
    EXPECT_EQ(Catalogue(dir.File("outer.zip"), options), whole);
  }
  // Neither memory within the budget nor a temporary file.
  ScopedEnv tmp("TMPDIR", dir.File("no such folder"));
  EXPECT_EQ(Catalogue(dir.File("outer.zip"), options),
            (std::vector<std::string>{"archive ", "entry INNER.ZIP",
                                      "error ZIP:INNER.ZIP>not opened: no room to unpack it: No such file or directory"}));
}

// A temporary file that cannot take the member (here: a limit on the size
// of files this process writes, as a full disk would stop it) fails that
// member alone, with its reason.
TEST(MemoryBudget, ATemporaryFileThatCannotBeWrittenFailsThatMemberAlone) {
  TempDir dir;
  testing_support::WriteFileBytes(dir.File("outer.zip"), OuterZip(InnerZip()));
  ScopedEnv tmp("TMPDIR", dir.path());
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  rlimit small = was;
  small.rlim_cur = 1 << 20;
  const sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<std::string> seen = Catalogue(dir.File("outer.zip"), {});
  ::setrlimit(RLIMIT_FSIZE, &was);
  ::signal(SIGXFSZ, handler);
  EXPECT_EQ(seen, (std::vector<std::string>{"archive ", "entry INNER.ZIP",
                                            "error ZIP:INNER.ZIP>not opened: no room to unpack it: File too large"}));
}

// Standard input through the program: a 6 MB ZIP read whole under a small
// budget; more than the limit ends with an error record, never held past
// it; with no room at all, an error record too.
TEST(MemoryBudget, StandardInputIsHeldWithinItsLimitAndTheBudget) {
  TempDir dir;
  testing_support::WriteFileBytes(dir.File("inner.zip"), InnerZip());
  const std::string program = TALORIS_CATALOG_EXE;
  const struct {
    const char* what;
    std::string command;
    int exitCode;
    std::vector<std::string> texts;  // in the output, in order
  } cases[] = {
      {"a ZIP larger than the budget",
       "TMPDIR=" + dir.path() + " " + program + " --max-memory=64K - < " + dir.File("inner.zip"), 0,
       {"\"type\":\"archive\"", "A.BIN", "B.BIN", "C.BIN"}},
      {"more than the limit", "head -c 6000000 /dev/zero | " + program + " --max-member-size=5M -", 1,
       {"standard input holds more than 5242880 bytes"}},
      {"no room at all",
       "TMPDIR=" + dir.File("none") + " " + program + " --max-memory=64K - < " + dir.File("inner.zip"), 1,
       {"standard input: no room to hold it: No such file or directory"}},
  };
  for (const auto& c : cases) {
    const testing_support::CommandResult result = testing_support::RunShell(c.command);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what << "\n" << result.output;
    std::size_t at = 0;
    for (const std::string& text : c.texts) {
      at = result.output.find(text, at);
      EXPECT_NE(at, std::string::npos) << c.what << ": " << text << " in\n" << result.output.substr(0, 2000);
    }
  }
}

}  // namespace
