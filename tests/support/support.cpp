// SPDX-License-Identifier: BSD-2-Clause
#include "support/support.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archive/compressor.hpp"
#include "programs/velquist/program.hpp"
#include "platform/console.hpp"

namespace testing_support {
namespace {

// Listings show a few fields in local time: every test sees UTC.
const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  return true;
}();

// Console sink for RunInProcess: `context` is the string registered with SetSink, which must
// outlive the console's last flush.
void AppendToString(const char* data, std::size_t size, void* context) {
  static_cast<std::string*>(context)->append(data, size);
}


}  // namespace

// Reads until end of file. A read error other than an interruption also ends the loop, and the
// text gathered so far is returned. On a pipe the end comes only once every write end is closed,
// so the caller must close its own first.
std::string ReadAll(int fd) {
  std::string text;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return text;
}

std::string DataPath(std::string_view relative) {
  return std::string(TEST_DATA_DIR) + "/" + std::string(relative);
}

std::string SamplePath(std::string_view name) { return std::string(SAMPLES_DIR) + "/" + std::string(name); }

std::string CorpusPath(std::string_view relative, std::string_view corpus) {
  const char* shared = std::getenv("VELQUIST_SHARED_DIR");
  // An empty variable counts as unset and falls back to the built-in directory.
  const std::string root = shared != nullptr && *shared != '\0' ? shared : SHARED_DIR;
  return root + "/" + std::string(corpus) + "/" + std::string(relative);
}

// Chooses the root by the first path component. "samples/a/b" becomes SamplePath("a/b") and
// "corpus2/x" becomes CorpusPath("x", "corpus2"), while any other name goes whole, first component
// included, to DataPath.
std::string FixturePath(std::string_view name) {
  const std::size_t slash = name.find('/');
  const std::string_view top = name.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
  if (top == "samples") return SamplePath(rest);
  if (top == "corpus" || top == "corpus2" || top == "corpus-sfx") return CorpusPath(rest, top);
  return DataPath(name);
}

bool HaveCorpus(std::string_view corpus) {
  std::error_code ignored;
  // The error_code overload makes an unreadable path count as a missing corpus instead of
  // throwing.
  return std::filesystem::is_directory(CorpusPath("", corpus), ignored);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velquist-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so `pattern` holds the real directory name
  // only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // A destructor must not throw, so a failed removal is ignored.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Runs in the forked child and never returns: execv either replaces the process or the child
// leaves with 127. The argument pointers borrow from `exe` and `args`, which therefore have to
// stay alive until the exec. Leaving through _exit keeps the child from running the exit handlers
// and flushing the stdio buffers it inherited from the test process.
void ExecUnderUtc(const std::string& exe, const std::vector<std::string>& args) {
  ::setenv("TZ", "UTC", 1);
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  ::_exit(127);
}

// Gives the exit code, or -1 for a program ended by a signal. Exit codes lie between 0 and 255, so
// -1 cannot be mistaken for one.
int WaitForExit(pid_t pid, bool* signalled) {
  int status = 0;
  // A signal arriving in the test process can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (signalled != nullptr) *signalled = WIFSIGNALED(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CommandResult RunExecutable(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                            ErrorsGo errors) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // Standard error goes to a file of its own, read once the program has
  // ended, so that neither stream can fill and stall the other.
  const int errorFile = errors == ErrorsGo::IntoResult ? ::memfd_create("stderr", MFD_CLOEXEC) : -1;
  if (errors == ErrorsGo::IntoResult && errorFile < 0) throw std::runtime_error("memfd_create failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    // The copy made by dup2 does not carry the close-on-exec flag, so standard error survives the
    // exec while the original descriptor is closed by it.
    if (errorFile >= 0) ::dup2(errorFile, STDERR_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // 126 tells a directory that could not be entered from 127, a program that could not be
    // started.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ExecUnderUtc(exe, args);
  }
  ::close(pipeFds[1]);
  CommandResult result;
  // The output is drained before the wait, because a program that fills the pipe blocks until
  // someone reads and would never exit. The parent's write end is already closed by now, otherwise
  // this read would not see the end.
  result.output = ReadAll(pipeFds[0]);
  ::close(pipeFds[0]);
  result.exitCode = WaitForExit(pid);
  // The child wrote through a descriptor that shares this one's file offset, which now stands
  // after the last byte written. Without the rewind the read would find nothing.
  if (errorFile >= 0) {
    ::lseek(errorFile, 0, SEEK_SET);
    result.errors = ReadAll(errorFile);
    ::close(errorFile);
  }
  return result;
}

// Captures standard output only; a command that wants its errors captured or dropped has to
// redirect them itself.
CommandResult RunShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 65536> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), got);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The name is pasted into the command line unquoted, so it has to be a plain word.
bool HaveTool(const std::string& name) {
  return RunShell("command -v " + name + " >/dev/null 2>&1").exitCode == 0;
}

bool MissingToolFails() {
  const char* ci = std::getenv("CI");
  // Only the exact text "true" counts; "1" or "TRUE" leaves a missing tool a skip.
  return ci != nullptr && std::string_view(ci) == "true";
}

// Runs the program inside the test process, its console output collected in a string. No exit code
// is reported, and the argument pointers borrow from `args` for the length of the call.
std::string RunInProcess(taloris::BuildProfile profile, const std::vector<std::string>& args,
                         taloris::platform::FileBackend* files) {
  std::string output;
  const auto console = std::make_unique<taloris::platform::Console>();
  console->SetSink(&AppendToString, &output);
  std::vector<const char*> argv{"velquist"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  taloris::RunVelquist(TraitsOf(profile), static_cast<int>(argv.size()), argv.data(), {files, console.get()});
  // Text the console still holds reaches `output` only through this flush, so it has to come
  // before the return.
  console->Flush();
  return output;
}

// Drops the first two lines: "a\nb\nc" moves `at` to 2, then to 4, and leaves "c". Output with
// fewer than two line ends gives an empty string.
std::string WithoutBanner(const std::string& output) {
  std::size_t at = 0;
  for (int line = 0; line < 2 && at != std::string::npos; ++line) {
    at = output.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : output.substr(at);
}

// Keeps the low eight bits only, which lets the wider writers pass shifted values without masking
// them.
ByteBuilder& ByteBuilder::U8(std::uint32_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value));
  return *this;
}

// Low byte first: 0x1234 is appended as 34 12. The wider writers build on this order.
ByteBuilder& ByteBuilder::U16(std::uint32_t value) { return U8(value).U8(value >> 8); }

ByteBuilder& ByteBuilder::U32(std::uint32_t value) { return U16(value).U16(value >> 16); }

ByteBuilder& ByteBuilder::U64(std::uint64_t value) {
  return U32(static_cast<std::uint32_t>(value)).U32(static_cast<std::uint32_t>(value >> 32));
}

ByteBuilder& ByteBuilder::Text(std::string_view text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return *this;
}

ByteBuilder& ByteBuilder::Zeros(std::size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

ByteBuilder& ByteBuilder::Append(const std::vector<std::uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

// Overwrites bytes already appended and never grows the buffer; at() throws when an offset lies
// past the end. Useful for a size or checksum known only after the data behind it is built.
ByteBuilder& ByteBuilder::PatchU16(std::size_t at, std::uint32_t value) {
  bytes_.at(at) = static_cast<std::uint8_t>(value);
  bytes_.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
  return *this;
}

// PatchU32(4, 0x11223344) puts 44 33 at offsets 4 and 5, then 22 11 at 6 and 7.
ByteBuilder& ByteBuilder::PatchU32(std::size_t at, std::uint32_t value) {
  PatchU16(at, value);
  return PatchU16(at + 2, value >> 16);
}

namespace {

// Bit-by-bit CRC-32, low bit first, starting from all ones and inverted at the end. The text
// "123456789" gives 0xCBF43926, and empty input gives 0.
template <typename Byte>
std::uint32_t Crc32Of(const Byte* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    // A plain char may be signed: without the cast, 0x80 would widen to 0xFFFFFF80 and disturb the
    // upper bits.
    crc ^= static_cast<std::uint8_t>(data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

// The same scheme on 16 bits, but starting from zero and without the final inversion, so leading
// zero bytes leave the result unchanged. "123456789" gives 0xBB3D.
template <typename Byte>
std::uint16_t Crc16Of(const Byte* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint8_t>(data[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<std::uint16_t>((crc & 1u) != 0 ? (crc >> 1) ^ 0xA001u : crc >> 1);
    }
  }
  return crc;
}

}  // namespace

std::uint32_t Crc32(std::string_view bytes) { return Crc32Of(bytes.data(), bytes.size()); }
std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) { return Crc32Of(bytes.data(), bytes.size()); }
std::uint16_t Crc16(std::string_view bytes) { return Crc16Of(bytes.data(), bytes.size()); }
std::uint16_t Crc16(const std::vector<std::uint8_t>& bytes) { return Crc16Of(bytes.data(), bytes.size()); }

// Builds the head in memory in the shape detection expects: the buffer has the full detection size
// whatever the file's length, and `count` says how much of it is real. A 5-byte file gives a count
// of 5 with zeros behind it.
DetectionHead HeadOf(const std::vector<std::uint8_t>& file) {
  DetectionHead head{std::vector<std::uint8_t>(taloris::kDetectBufferSize, 0), 0};
  head.count = static_cast<std::uint32_t>(std::min<std::size_t>(file.size(), taloris::kDetectBufferSize));
  std::copy_n(file.begin(), head.count, head.bytes.begin());
  return head;
}

std::vector<std::uint8_t> ExeStub(std::size_t size) {
  std::vector<std::uint8_t> stub(size, 0);
  // Sizes 0 and 1 have no room for the two-byte mark and yield an empty or all-zero stub.
  if (size >= 2) {
    stub[0] = 'M';
    stub[1] = 'Z';
  }
  return stub;
}

}  // namespace testing_support
