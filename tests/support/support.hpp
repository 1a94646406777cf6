// SPDX-License-Identifier: BSD-2-Clause
// Shared test helpers: running the program (as a process or in this one),
// fixture paths, peer tools, and a tiny builder for hand-made archives.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "library/lister_core.hpp"
#include "platform/profile.hpp"
#include "taloris/entry.hpp"

namespace taloris::platform {
class FileBackend;
}

namespace testing_support {

// Absolute path of a file under tests/data (the project's own fixtures).
std::string DataPath(std::string_view relative);
// Absolute path of a file under samples/.
std::string SamplePath(std::string_view name);
// Real archives of other projects are never copied into the project: they
// lie in the shared corpora beside the checkout (../shared/corpus, corpus2,
// corpus-sfx; VELQUIST_SHARED_DIR names another folder holding them).
// Absolute path of `relative` inside the corpus `corpus`.
std::string CorpusPath(std::string_view relative, std::string_view corpus = "corpus");
// True when that corpus folder is there (SKIP_UNLESS_CORPUS,
// support/peer_tools.hpp).
bool HaveCorpus(std::string_view corpus = "corpus");
// A fixture named in a test's table: "samples/NAME" under samples/,
// "corpus/PATH" (or corpus2/, corpus-sfx/) in that shared corpus, any other
// name under tests/data.
std::string FixturePath(std::string_view name);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;
  std::string errors;  // standard error, when kept
};

// Where a program run by RunExecutable writes its standard error.
enum class ErrorsGo { ToTheTest, IntoResult };

// Runs an executable with arguments (no shell), TZ=UTC, capturing stdout;
// `cwd` empty keeps the current folder.
CommandResult RunExecutable(const std::string& exe, const std::vector<std::string>& args,
                            const std::string& cwd = "", ErrorsGo errors = ErrorsGo::ToTheTest);
// For a forked child, its file descriptors set up: runs `exe` with `args`
// (no shell) under TZ=UTC; exits with 127 when the exec fails.
[[noreturn]] void ExecUnderUtc(const std::string& exe, const std::vector<std::string>& args);
// Waits for `pid`: its exit code, or -1 when a signal ended it (then
// `signalled`, when given, is set).
int WaitForExit(pid_t pid, bool* signalled = nullptr);
// Everything `fd` gives up to its end or an error (a terminal's master
// gives EIO once the child is gone).
std::string ReadAll(int fd);
// Runs a shell command line, capturing stdout.
CommandResult RunShell(const std::string& command);
bool HaveTool(const std::string& name);
// True when a missing peer tool fails a test instead of skipping it: the
// environment variable CI is "true" (SKIP_UNLESS_TOOL, support/peer_tools.hpp).
bool MissingToolFails();

using taloris::TraitsOf;

// Runs the whole program in this process under `profile` and returns what
// it printed.
// Files come from `files` when given (a test's backend).
std::string RunInProcess(taloris::BuildProfile profile, const std::vector<std::string>& args,
                         taloris::platform::FileBackend* files = nullptr);

// The output without the banner's first two (free-text) lines.
std::string WithoutBanner(const std::string& output);

// Builds little-endian byte strings field by field.
class ByteBuilder {
 public:
  ByteBuilder& U8(std::uint32_t value);
  ByteBuilder& U16(std::uint32_t value);
  ByteBuilder& U32(std::uint32_t value);
  ByteBuilder& U64(std::uint64_t value);
  ByteBuilder& Text(std::string_view text);  // no terminator
  ByteBuilder& Zeros(std::size_t count);
  ByteBuilder& Append(const std::vector<std::uint8_t>& bytes);
  ByteBuilder& PatchU16(std::size_t at, std::uint32_t value);
  ByteBuilder& PatchU32(std::size_t at, std::uint32_t value);
  std::size_t size() const { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The checksums the archivers store, computed here to build archives
// whose bytes a peer tool accepts: CRC-32 (polynomial 0xEDB88320, as ZIP,
// ARJ, RAR and SQZ keep it) and CRC-16 (polynomial 0xA001, as ARC, LHA and
// ZOO keep it).
std::uint32_t Crc32(std::string_view bytes);
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes);
std::uint16_t Crc16(std::string_view bytes);
std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes);

// The head of a file as detection offers it: the first bytes of the file
// in a zero-filled buffer of the detection size, and the count delivered.
struct DetectionHead {
  std::vector<std::uint8_t> bytes;
  std::uint32_t count = 0;
};
DetectionHead HeadOf(const std::vector<std::uint8_t>& file);

// An "MZ" program stub of exactly `size` bytes (the rest zero).
std::vector<std::uint8_t> ExeStub(std::size_t size);

}  // namespace testing_support
