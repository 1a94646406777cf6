// SPDX-License-Identifier: BSD-2-Clause
// Standard output as the programs meet it: a failed write ends the program
// with a message and status 1, and the clear-screen sequence goes
// only to a terminal whose TERM is set and not "dumb".
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.hpp"
#include "platform/file.hpp"
#include "platform/memory_files.hpp"
#include "programs/velquist/program.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"

using namespace testing_support;
namespace console = taloris::platform::console;

namespace {

struct ProcessRun {
  int exitCode = -1;
  bool signalled = false;
  std::string output;  // what reached standard output, when the test reads it
  std::string errors;  // standard error
};

enum class Output { DevFull, ClosedPipe, Terminal };

// Runs `exe` with `args`, standard output as `output` says, standard error
// captured; `ignorePipe` sets SIGPIPE to SIG_IGN before the exec, as a
// caller's environment may; `term` sets TERM (nullopt: unset).
ProcessRun RunWith(const std::string& exe, const std::vector<std::string>& args, Output output, bool ignorePipe,
            std::optional<std::string> term = std::nullopt, const std::string& cwd = "") {
  int errorPipe[2];
  if (::pipe(errorPipe) != 0) throw std::runtime_error("pipe failed");
  int outPipe[2] = {-1, -1};
  int master = -1;
  int slave = -1;
  if (output == Output::ClosedPipe && ::pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  if (output == Output::Terminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }
  if (output == Output::ClosedPipe) ::close(outPipe[0]);  // no reader, ever
  const pid_t pid = ::fork();
  if (pid == 0) {
    int target = -1;
    switch (output) {
      case Output::DevFull: target = ::open("/dev/full", O_WRONLY); break;
      case Output::ClosedPipe: target = outPipe[1]; break;
      case Output::Terminal: target = slave; break;
    }
    if (target < 0) ::_exit(125);
    ::dup2(target, STDOUT_FILENO);
    ::dup2(errorPipe[1], STDERR_FILENO);
    ::close(errorPipe[0]);
    if (master >= 0) ::close(master);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, ignorePipe ? SIG_IGN : SIG_DFL);
    if (term) {
      ::setenv("TERM", term->c_str(), 1);
    } else {
      ::unsetenv("TERM");
    }
    ExecUnderUtc(exe, args);
  }
  ::close(errorPipe[1]);
  if (output == Output::ClosedPipe) ::close(outPipe[1]);
  if (slave >= 0) ::close(slave);
  ProcessRun run;
  if (master >= 0) run.output = ReadAll(master);
  run.errors = ReadAll(errorPipe[0]);
  ::close(errorPipe[0]);
  if (master >= 0) ::close(master);
  run.exitCode = WaitForExit(pid, &run.signalled);
  return run;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

const char* const kBothBuilds[] = {VELQUIST_EXE, VELQUIST_OS2_EXE};

TEST(WriteErrors, FullDiskEndsWithAMessageAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    bool matches;
  };
  const Case cases[] = {
      {{}, true},                                  // the usage text
      {{"--help"}, true},                          // the help text
      {{DataPath("zip/*.*")}, true},               // many archives
      {{DataPath("nothing-matches-*.zip")}, false},  // the banner alone
  };
  for (const char* exe : kBothBuilds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exe) + (c.args.empty() ? "" : " " + c.args[0]));
      const ProcessRun run = RunWith(exe, c.args, Output::DevFull, false);
      EXPECT_FALSE(run.signalled);
      EXPECT_EQ(run.exitCode, 1);
      const std::string noMatch = c.matches ? "" : BaseName(exe) + ": " + c.args[0] + ": no such file\n";
      EXPECT_EQ(run.errors, noMatch + BaseName(exe) + ": write error: " + std::strerror(ENOSPC) + "\n");
    }
  }
}

TEST(WriteErrors, ClosedPipeWithSigpipeIgnoredEndsTheSameWay) {
  for (const char* exe : kBothBuilds) {
    SCOPED_TRACE(exe);
    const ProcessRun run = RunWith(exe, {DataPath("zip/*.*")}, Output::ClosedPipe, true);
    EXPECT_FALSE(run.signalled);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, BaseName(exe) + ": write error: " + std::strerror(EPIPE) + "\n");
  }
}

TEST(WriteErrors, ClosedPipeWithSigpipeAtItsDefaultEndsBySignal) {
  // The program leaves SIGPIPE as it found it.
  const ProcessRun run = RunWith(VELQUIST_EXE, {DataPath("zip/*.*")}, Output::ClosedPipe, false);
  EXPECT_TRUE(run.signalled);
  EXPECT_EQ(run.errors, "");
}

TEST(WriteErrors, ProgramNameIsTheBaseNameOfArgvZero) {
  // Started through a link of another name, in another folder.
  TempDir dir;
  const std::string link = dir.File("lister");
  ASSERT_EQ(::symlink(VELQUIST_EXE, link.c_str()), 0);
  const ProcessRun run = RunWith(link, {}, Output::DevFull, false);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.errors, "lister: write error: " + std::string(std::strerror(ENOSPC)) + "\n");
}

TEST(WriteErrors, SuccessfulRunsKeepStatusZeroAndAQuietStandardError) {
  for (const char* exe : kBothBuilds) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {DataPath("zip/*.*")});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_FALSE(result.output.empty());
    // Standard error alone (standard output to /dev/null, which takes all).
    const CommandResult errors =
        RunShell(std::string("'") + exe + "' '" + DataPath("zip/*.*") + "' 2>&1 >/dev/null");
    EXPECT_EQ(errors.exitCode, 0);
    EXPECT_EQ(errors.output, "");
  }
}

// Standard output replaced by another descriptor for the life of the object.
class StandardOutputAs {
 public:
  explicit StandardOutputAs(int fd) : saved_(::dup(STDOUT_FILENO)) {
    std::fflush(stdout);
    ::dup2(fd, STDOUT_FILENO);
  }
  ~StandardOutputAs() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST(WriteErrors, ConsoleKeepsTheFirstErrorAndWritesNothingAfterIt) {
  const auto console = std::make_unique<taloris::platform::Console>();
  ASSERT_EQ(console->WriteError(), 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  {
    StandardOutputAs redirected(full);
    console->Write("lost");
    console->Flush();
    EXPECT_EQ(console->WriteError(), ENOSPC);
  }
  {
    // Written to a good descriptor now, still nothing leaves.
    StandardOutputAs redirected(pipeFds[1]);
    console->Write("after");
    console->WriteLine();
    console->Flush();
    EXPECT_EQ(console->WriteError(), ENOSPC);
  }
  ::close(pipeFds[1]);
  EXPECT_EQ(ReadAll(pipeFds[0]), "");
  ::close(pipeFds[0]);
  ::close(full);
  // A new destination starts afresh.
  console->SetSink(nullptr, nullptr);
  EXPECT_EQ(console->WriteError(), 0);
}

// Counts the different archives that detection and the readers open.
class OpenCounter final : public taloris::platform::FileBackend {
 public:
  std::set<std::string> opened;
  int Open(const std::string& path, int flags, taloris::platform::FileHandle& handle) override {
    opened.insert(path);
    return files_.Open(path, flags, handle);
  }
  std::int64_t ReadAt(taloris::platform::FileHandle handle, void* buffer, std::size_t size,
                      std::uint64_t offset) override {
    return files_.ReadAt(handle, buffer, size, offset);
  }
  int Size(taloris::platform::FileHandle handle, std::uint64_t& size) override { return files_.Size(handle, size); }
  void Close(taloris::platform::FileHandle handle) override { files_.Close(handle); }

 private:
  taloris::platform::FileBackend& files_ = taloris::platform::PosixFileBackend();
};

TEST(WriteErrors, TheWalkStopsAtTheFirstFailedWrite) {
  // 300 archives list about 200 KiB; the output buffer (64 KiB) is first
  // written, and fails, about a third of the way in.
  TempDir dir;
  const std::vector<std::uint8_t> zip = ReadFileBytes(DataPath("spine/LONG.ZIP"));
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "A%03d.ZIP", i);
    WriteFileBytes(dir.File(name), zip);
  }
  OpenCounter counter;
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int code = 0;
  {
    const auto console = std::make_unique<taloris::platform::Console>();
    StandardOutputAs redirected(full);
    const std::string spec = dir.File("*.ZIP");
    const char* argv[] = {"/some/where/velquist", spec.c_str()};
    code = taloris::RunVelquist(taloris::kDosProfile, 2, argv, {&counter, console.get()});
    EXPECT_EQ(console->WriteError(), ENOSPC);
  }
  ::close(full);
  EXPECT_EQ(code, 1);
  EXPECT_GT(counter.opened.size(), 1u);
  EXPECT_LT(counter.opened.size(), 300u);
}

// --- A non-blocking pipe ----------------------------------------------------

// Runs `exe` with standard output a non-blocking pipe whose reader starts
// only after the program has filled it (a pipe holds 64 KiB), then reads
// all of it.
ProcessRun RunIntoLateNonBlockingPipe(const std::string& exe, const std::vector<std::string>& args) {
  int outPipe[2];
  int errorPipe[2];
  if (::pipe(outPipe) != 0 || ::pipe(errorPipe) != 0) throw std::runtime_error("pipe failed");
  // The flag belongs to the open pipe, which the program's standard output shares.
  ::fcntl(outPipe[1], F_SETFL, ::fcntl(outPipe[1], F_GETFL) | O_NONBLOCK);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errorPipe[1], STDERR_FILENO);
    ::close(outPipe[0]);
    ::close(errorPipe[0]);
    ExecUnderUtc(exe, args);
  }
  ::close(outPipe[1]);
  ::close(errorPipe[1]);
  ::usleep(300 * 1000);  // the program meets a full pipe long before this
  ProcessRun run;
  run.output = ReadAll(outPipe[0]);
  run.errors = ReadAll(errorPipe[0]);
  ::close(outPipe[0]);
  ::close(errorPipe[0]);
  run.exitCode = WaitForExit(pid, &run.signalled);
  return run;
}

std::size_t CountOf(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

TEST(NonBlockingPipe, ALateReaderGetsTheWholeOutputOfEveryProgram) {
  // 3,000 members list to about 240 KiB in velquist's lines and more in
  // the catalogue's records: several times what the pipe holds.
  constexpr int kMembers = 3000;
  std::vector<ZipMember> members(kMembers);
  for (int i = 0; i < kMembers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04d.TXT", i);
    members[static_cast<std::size_t>(i)].name = name;
  }
  TempDir dir;
  const std::string zip = dir.File("MANY.ZIP");
  WriteFileBytes(zip, BuildZip(members));

  struct Case {
    const char* exe;
    std::string_view perMember;  // a text each member's line holds once
  };
  const Case cases[] = {
      {VELQUIST_EXE, ".TXT"},
      {VELQUIST_OS2_EXE, ".TXT"},
      {TALORIS_CATALOG_EXE, "\"type\":\"entry\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    const ProcessRun run = RunIntoLateNonBlockingPipe(c.exe, {zip});
    EXPECT_FALSE(run.signalled);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_GT(run.output.size(), 3u * 65536);
    EXPECT_EQ(CountOf(run.output, c.perMember), static_cast<std::size_t>(kMembers));
    // Byte for byte what an ordinary blocking pipe receives.
    EXPECT_EQ(run.output, RunExecutable(c.exe, {zip}).output);
  }
}

// --- The terminal ---------------------------------------------------------

constexpr std::string_view kClearScreen = "\x1B[H\x1B[2J";

TEST(Terminal, ClearScreenOnlyForAKnownTerminal) {
  struct Case {
    std::optional<std::string> term;
    bool clears;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"dumb", false}, {"", false}, {"xterm", true}, {"vt100", true}, {"linux", true},
  };
  for (const char* exe : kBothBuilds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(exe) + " TERM=" + c.term.value_or("(unset)"));
      const ProcessRun run = RunWith(exe, {}, Output::Terminal, false, c.term);
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.output.rfind(kClearScreen, 0) == 0, c.clears);
      EXPECT_NE(run.output.find("Usage: VELQUIST <FileSpec>"), std::string::npos);
      EXPECT_EQ(run.output.find('\x1B') != std::string::npos, c.clears);
    }
  }
}

TEST(Terminal, RedirectedOutputNeverClears) {
  for (const char* exe : kBothBuilds) {
    SCOPED_TRACE(exe);
    const CommandResult result = RunExecutable(exe, {});
    EXPECT_EQ(result.output.find('\x1B'), std::string::npos);
  }
}

}  // namespace
