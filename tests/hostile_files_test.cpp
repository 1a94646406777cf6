// SPDX-License-Identifier: BSD-2-Clause
// End to end through the velquist executable: names that hold terminal
// control bytes show as glyphs, matches that are not regular files (a FIFO,
// a folder, a socket) or cannot be read are passed over without blocking,
// and a read-only archive is listed. Permissions mean nothing to root, so
// those cases run the program as an unprivileged user with setpriv, and
// once more in this process through the file seam (an open refused with
// EACCES; every open read-only).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "fuzz/harness.hpp"
#include "platform/file.hpp"
#include "platform/memory_files.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandResult;
using testing_support::ReadFileBytes;
using testing_support::RunExecutable;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

std::vector<std::uint8_t> Sample(const std::string& name) {
  return ReadFileBytes(std::string(SAMPLES_DIR) + "/" + name);
}

// Replaces every occurrence of `from` by `to` (of the same length).
std::vector<std::uint8_t> Replaced(std::vector<std::uint8_t> bytes, std::string_view from, std::string_view to) {
  for (auto at = bytes.begin();;) {
    at = std::search(at, bytes.end(), from.begin(), from.end(),
                     [](std::uint8_t byte, char c) { return byte == static_cast<std::uint8_t>(c); });
    if (at == bytes.end()) return bytes;
    at = std::copy(to.begin(), to.end(), at);
  }
}

// ESC, CR, BS and BEL, and the code page 437 glyphs they must show as:
// U+2190 LEFTWARDS ARROW, U+266A EIGHTH NOTE, U+25D8 INVERSE BULLET,
// U+2022 BULLET.
struct NamedSample {
  const char* sample;
  // Bytes of a stored name (with what stands in front of it where the name
  // alone would not be unique), the same with control bytes in place, and
  // the name as the listing must show it.
  std::string_view stored;
  std::string_view damaged;
  std::string_view shown;
};

constexpr std::string_view kControlName = "\x1B\r\b\a";

// One row per reader, on its sample archive.
constexpr NamedSample kNamedSamples[] = {
    {"DEMO.ZIP", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
    {"DEMO.LZH", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
    {"DEMO.ARJ", "HELL", kControlName, "\u2190\u266A\u25D8\u2022O.TXT"},
    {"DEMO.SQZ", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
    {"DEMO.ARC", "hell", kControlName, "\u2190\u266A\u25D8\u2022o.txt"},
    {"DEMO.HYP", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
    {"DEMO.DWC", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
    {"DEMO.MD", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
    {"DEMO.ZOO", "read", kControlName, "\u2190\u266A\u25D8\u2022me.txt"},
    {"DEMO.RAR", "READ", kControlName, "\u2190\u266A\u25D8\u2022ME.TXT"},
};

class ControlBytesInNames : public testing::TestWithParam<NamedSample> {};

TEST_P(ControlBytesInNames, ShowAsGlyphs) {
  const NamedSample& row = GetParam();
  TempDir dir;
  WriteFileBytes(dir.File(row.sample), Replaced(Sample(row.sample), row.stored, row.damaged));
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    const CommandResult result = RunExecutable(exe, {dir.File(row.sample)});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.output.find(row.shown), std::string::npos)
        << exe << ":\n" << result.output;
    EXPECT_EQ(taloris::hardening::MalformedOutput(result.output), "") << exe;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, ControlBytesInNames, testing::ValuesIn(kNamedSamples),
                         [](const testing::TestParamInfo<NamedSample>& info) {
                           return std::string(info.param.sample).substr(5);  // after "DEMO."
                         });

void MakeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(address.sun_path));
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << path;
  ::close(fd);  // the socket file stays
}

// A folder where the matches of "*.ZIP" are, in name order: B.ZIP a FIFO
// (no writer: an open that waits would wait for ever), C.ZIP a folder,
// D.ZIP a socket, and A.ZIP and E.ZIP archives.
class MixedMatches : public testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(dir_.File("A.ZIP"), Sample("DEMO.ZIP"));
    ASSERT_EQ(::mkfifo(dir_.File("B.ZIP").c_str(), 0644), 0);
    fs::create_directory(dir_.File("C.ZIP"));
    MakeSocket(dir_.File("D.ZIP"));
    WriteFileBytes(dir_.File("E.ZIP"), Sample("DEMO.ZIP"));
  }

  // The archives whose information block the output shows.
  static std::vector<std::string> Listed(const std::string& output) {
    std::vector<std::string> names;
    constexpr std::string_view kLabel = "Filename    : ";
    for (std::size_t at = output.find(kLabel); at != std::string::npos; at = output.find(kLabel, at + 1)) {
      const std::size_t start = at + kLabel.size();
      names.push_back(output.substr(start, output.find('\n', start) - start));
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(MixedMatches, OnlyRegularFilesAreListedAndNothingBlocks) {
  // timeout turns a blocked open into a failure instead of a stuck suite.
  const CommandResult result = RunExecutable("/usr/bin/timeout", {"120", VELQUIST_EXE, dir_.path() + "/*.ZIP"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Listed(result.output), (std::vector<std::string>{"A.ZIP", "E.ZIP"})) << result.output;
  EXPECT_EQ(taloris::hardening::MalformedOutput(result.output), "");
}

// As an unprivileged user: F.ZIP cannot be read and G.ZIP is read-only.
TEST_F(MixedMatches, UnreadableArchivesArePassedOverAndReadOnlyOnesListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  SKIP_UNLESS_TOOL("setpriv");
  WriteFileBytes(dir_.File("F.ZIP"), Sample("DEMO.ZIP"));
  WriteFileBytes(dir_.File("G.ZIP"), Sample("DEMO.ZIP"));
  ASSERT_EQ(::chmod(dir_.File("F.ZIP").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.File("G.ZIP").c_str(), 0444), 0);
  // The program, copied where the unprivileged user may run it.
  const std::string exe = dir_.File("velquist");
  fs::copy_file(VELQUIST_EXE, exe);
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);

  const CommandResult result =
      RunExecutable("/usr/bin/timeout", {"120", "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         exe, dir_.path() + "/*.ZIP"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(Listed(result.output), (std::vector<std::string>{"A.ZIP", "E.ZIP", "G.ZIP"})) << result.output;
}

// The same through the seam, in this process: the folder's names are real,
// their contents come from memory, and F.ZIP's open is refused.
TEST_F(MixedMatches, RefusedOpenIsPassedOverAndEveryOpenIsReadOnly) {
  taloris::platform::MemoryFileBackend memory;
  for (const char* name : {"A.ZIP", "E.ZIP", "G.ZIP"}) memory.AddFile(dir_.File(name), Sample("DEMO.ZIP"));
  WriteFileBytes(dir_.File("F.ZIP"), {});
  WriteFileBytes(dir_.File("G.ZIP"), {});
  memory.FailOpen(dir_.File("F.ZIP"), EACCES);
  std::string output;
  {
    output = testing_support::RunInProcess(taloris::BuildProfile::Dos, {dir_.path() + "/*.ZIP"}, &memory);
  }
  EXPECT_EQ(Listed(output), (std::vector<std::string>{"A.ZIP", "E.ZIP", "G.ZIP"})) << output;
  ASSERT_GT(memory.OpenCount(), 0u);
  for (const int flags : memory.OpenFlags()) EXPECT_EQ(flags, taloris::platform::ReadOnlyOpenFlags());
  EXPECT_EQ(memory.OpenNow(), 0u);
}

}  // namespace
