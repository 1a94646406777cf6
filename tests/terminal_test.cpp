// SPDX-License-Identifier: BSD-2-Clause
// The banner and the clear-screen sequence as a user sees them: the
// program run on a real terminal (a pseudo-terminal, TERM=xterm) writes
// ESC [ H ESC [ 2 J first, then the banner; into a pipe it writes the banner
// alone, with no escape anywhere.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace {

constexpr std::string_view kClearScreen = "\x1B[H\x1B[2J";
constexpr std::string_view kBanner =
    "Velquist/ZEPH for TALORIS 2.0  Archive directory lister, freeware.\n"
    "Velquist developers - reports and patches welcome on the tracker\n"
    "\n";

struct TerminalRun {
  int status = -1;
  std::string output;  // as the terminal received it, "\r\n" made "\n"
};

// Runs `exe args` with its standard output (and input and error) on a new
// pseudo-terminal and TERM=xterm, and reads everything it writes.
TerminalRun RunOnTerminal(const std::string& exe, const std::vector<std::string>& args) {
  TerminalRun run;
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (child < 0) return run;
  if (child == 0) {
    ::setenv("TERM", "xterm", 1);
    testing_support::ExecUnderUtc(exe, args);
  }
  const std::string raw = testing_support::ReadAll(master);
  ::close(master);
  ::waitpid(child, &run.status, 0);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    run.output += raw[i];
  }
  return run;
}

TEST(Terminal, ClearsTheScreenThenPrintsTheBanner) {
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    const TerminalRun run = RunOnTerminal(exe, {std::string(SAMPLES_DIR) + "/DEMO.ZIP"});
    ASSERT_TRUE(WIFEXITED(run.status)) << exe;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << exe;
    ASSERT_TRUE(run.output.starts_with(kClearScreen)) << exe << ": " << run.output.substr(0, 40);
    EXPECT_EQ(run.output.substr(kClearScreen.size(), kBanner.size()), kBanner) << exe;
    EXPECT_NE(run.output.find("\nFilename    : "), std::string::npos) << exe;
    // The sequence comes once, at the start.
    EXPECT_EQ(run.output.find('\x1B', kClearScreen.size()), std::string::npos) << exe;
  }
}

TEST(Terminal, TheUsageTextAlsoComesAfterAClearScreen) {
  const TerminalRun run = RunOnTerminal(VELQUIST_EXE, {});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  ASSERT_TRUE(run.output.starts_with(kClearScreen));
  EXPECT_EQ(run.output.substr(kClearScreen.size()), std::string(kBanner) + "Usage: VELQUIST <FileSpec>\n\n");
}

TEST(Terminal, OutputThatIsNotATerminalHasNoEscape) {
  for (const char* exe : {VELQUIST_EXE, VELQUIST_OS2_EXE}) {
    const testing_support::CommandResult result =
        testing_support::RunExecutable(exe, {std::string(SAMPLES_DIR) + "/DEMO.ZIP"});
    EXPECT_EQ(result.exitCode, 0) << exe;
    EXPECT_TRUE(result.output.starts_with(kBanner)) << exe;
    EXPECT_EQ(result.output.find('\x1B'), std::string::npos) << exe;
  }
}

}  // namespace
