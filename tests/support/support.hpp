// SPDX-License-Identifier: BSD-2-Clause
// Shared test helpers: running the program (as a process or in this one),
// fixture paths, peer tools, and a tiny builder for hand-made archives.
#pragma once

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

// Absolute path of a file under tests/data.
std::string DataPath(std::string_view relative);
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
};

// Runs an executable with arguments (no shell), TZ=UTC, capturing stdout;
// `cwd` empty keeps the current folder.
CommandResult RunExecutable(const std::string& exe, const std::vector<std::string>& args,
                            const std::string& cwd = "");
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
