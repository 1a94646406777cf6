// SPDX-License-Identifier: BSD-2-Clause
// Runtime services: wildcard matching and directory search, files, the
// console's byte mapping, exit procedures and the handler registry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "archive/registry.hpp"
#include "platform/console.hpp"
#include "platform/dirsearch.hpp"
#include "platform/file.hpp"
#include "platform/memory_files.hpp"
#include "support/support.hpp"

using namespace taloris;
using namespace taloris::platform;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

TEST(Wildcards, MatchIgnoringCaseWithTheDosDotRule) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.zip", "GAME.ZIP", true},      {"*.ZIP", "game.zip", true},   {"*.zip", "game.zipx", false},
      {"G?ME.*", "GAME.ARJ", true},     {"G?ME.*", "GME.ARJ", false},  {"*.*", "README", true},
      {"*.*", ".profile", true},        {"READ*.*", "README", true},   {"*", "a.b.c", true},
      {"a*b*c", "aXbYc", true},         {"a*b*c", "aXbY", false},      {"*.txt", "txt", false},
      {"????", "ABCD", true},           {"????", "ABC", false},        {"A*", "", false},
      {"**a**", "bab", true},           {"*x*y*z", "xxyyzz", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  // A pattern of many stars against a long name stays quick.
  EXPECT_FALSE(MatchesPattern(std::string(60, '*') + "b", std::string(10000, 'a')));
}

// The separator stays at the end of the result, so a found name can be appended directly. A drive
// colon is no separator: "C:*.zip" gives an empty folder part.
TEST(Wildcards, DirectoryPartSplitsAtEitherSlash) {
  EXPECT_EQ(DirectoryPart("dir/sub/*.zip"), "dir/sub/");
  EXPECT_EQ(DirectoryPart("dir\\sub\\*.zip"), "dir\\sub\\");
  EXPECT_EQ(DirectoryPart("C:*.zip"), "");
  EXPECT_EQ(DirectoryPart("*.zip"), "");
}

// FindFirst must succeed before Name is read, and each successful FindNext moves on to the next
// match. A search that finds nothing gives an empty vector.
std::vector<std::string> Search(const std::string& pattern) {
  std::vector<std::string> names;
  DirectorySearch search;
  for (bool found = search.FindFirst(pattern); found; found = search.FindNext()) names.push_back(search.Name());
  return names;
}

TEST(DirectorySearch, OffersSortedMatchesFoldersAndDotFiles) {
  TempDir dir;
  for (const char* name : {"b.zip", "A.ZIP", "c.arj", ".hidden", "noext"}) WriteFileBytes(dir.File(name), {1});
  ::mkdir(dir.File("sub.zip").c_str(), 0755);
  EXPECT_EQ(Search(dir.path() + "/*.zip"), (std::vector<std::string>{"A.ZIP", "b.zip", "sub.zip"}));
  // The folder "sub.zip" is offered like a file, so a caller that wants only files must sort
  // folders out itself. "noext" is here by the dot rule.
  EXPECT_EQ(Search(dir.path() + "/*.*"),
            (std::vector<std::string>{".hidden", "A.ZIP", "b.zip", "c.arj", "noext", "sub.zip"}));
  // Backslashes separate folders too.
  EXPECT_EQ(Search(dir.path() + "\\*.arj"), (std::vector<std::string>{"c.arj"}));
  EXPECT_TRUE(Search(dir.path() + "/*.lzh").empty());
  // A folder that does not exist looks the same as one without matches.
  EXPECT_TRUE(Search(dir.path() + "/missing/*.*").empty());
}

TEST(DirectorySearch, PlainNamePrefersTheExactSpelling) {
  TempDir dir;
  WriteFileBytes(dir.File("Game.zip"), {1});
  WriteFileBytes(dir.File("GAME.ZIP"), {1});
  EXPECT_EQ(Search(dir.File("Game.zip")), (std::vector<std::string>{"Game.zip"}));
  // No file is spelled "game.zip", so the search falls back to ignoring case and offers both,
  // "GAME.ZIP" first because 'A' (0x41) sorts before 'a' (0x61). The two files can exist side by
  // side only on a file system that tells case apart.
  EXPECT_EQ(Search(dir.File("game.zip")), (std::vector<std::string>{"GAME.ZIP", "Game.zip"}));
}

TEST(Console, EveryByteLeavesAsItsCodePage437Glyph) {
  std::string out;
  const auto console = std::make_unique<taloris::platform::Console>();
  // The lambda captures nothing; the string it appends to reaches it through the context pointer.
  console->SetSink([](const char* data, std::size_t size, void* context) {
    static_cast<std::string*>(context)->append(data, size);
  }, &out);
  // The length is given because the text holds a zero byte, which would otherwise end it after
  // seven bytes. That zero leaves as a space.
  console->Write(std::string_view("\x1B[2J\x07\x08\x0D\x00\x7F\xC3\xCD\x81\xE1 ok", 16));
  console->WriteLine();
  console->WriteNumber(42, 5);
  console->ClearScreen();  // output that is not a terminal gets no escape
  // Output is buffered, so it must be flushed before the string is compared.
  console->Flush();
  EXPECT_EQ(out, "←[2J•◘♪ ⌂├═üß ok\n   42");
  for (int b = 0; b < 256; ++b) {
    const std::string_view glyph = console::Glyph(static_cast<std::uint8_t>(b));
    for (const char c : glyph) {
      // The cast matters where char is signed: the UTF-8 bytes of a glyph, 0x80 and up, would be
      // negative there and count as below 0x20.
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << "byte " << b;
    }
  }
}

// Printable ASCII is 0x20 to 0x7E; a byte just outside it anywhere, the
// tail behind the last whole word included, makes a text need its glyphs.
TEST(Console, PlainAsciiIsExactlyTheBytesThatLeaveAsThemselves) {
  // The lone zero byte needs its explicit length, or the view would be empty and count as plain.
  // Some literals are split because a hex escape would swallow the digits that follow it.
  const struct {
    std::string_view text;
    bool plain;
  } cases[] = {
      {"", true},
      {" ~", true},
      {"abc\x7F", false},
      {std::string_view("\x00", 1), false},
      {"01234567", true},
      {"0123456\x1F", false},
      {"01234567 9", true},
      {"012345678\x81", false},
      {"0123456789ABCDE\xFF", false},
      {"\x1F" "123456789ABCDEF", false},
      {"0123\x7F" "56789ABCDEFGH", false},
      {"    30 Stored         30 14:30:08 12-Jun-1994", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(console::IsPlainAscii(c.text), c.plain) << testing::PrintToString(std::string(c.text));
  }
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // Lengths 12, 21 and 1 put the tested byte last: taken eight bytes at a time, they leave tails
    // of 4, 5 and 1.
    EXPECT_EQ(console::IsPlainAscii(std::string(11, 'x') + byte), b >= 0x20 && b < 0x7F) << "byte " << b;
    EXPECT_EQ(console::IsPlainAscii(std::string(20, 'x') + byte), b >= 0x20 && b < 0x7F) << "byte " << b;
    EXPECT_EQ(console::IsPlainAscii(std::string_view(&byte, 1)), b >= 0x20 && b < 0x7F) << "byte " << b;
  }
  // The bytes either side of the printable range, at every place of texts
  // of every way of falling against the words and lanes.
  for (const std::size_t size : {2, 7, 8, 12, 15, 16, 17, 31, 32, 40, 73}) {
    for (std::size_t at = 0; at < size; ++at) {
      for (const char byte : {'\x1F', ' ', '~', '\x7F', '\x80', '\xFF', '\0'}) {
        // The filler is plain, so the verdict hangs on the one byte put at this place.
        std::string text(size, 'm');
        text[at] = byte;
        EXPECT_EQ(console::IsPlainAscii(text), byte == ' ' || byte == '~') << size << " " << at << " " << int{byte};
      }
    }
  }
}

// Whole lines written as they are go out in order, however they fall
// against the end of the console's buffer.
TEST(Console, PlainLinesAcrossTheBufferEnd) {
  std::string out;
  std::string expected;
  {
    // The console lives in an inner scope and is never flushed by hand: its end must send what is
    // still buffered. The string is declared outside because the sink still appends to it at that
    // moment.
    const auto console = std::make_unique<taloris::platform::Console>();
    console->SetSink([](const char* data, std::size_t size, void* context) {
      static_cast<std::string*>(context)->append(data, size);
    }, &out);
    // Lengths run from 0 to 96 and letters through 26, so lines meet the buffer end at varied
    // places. Together the lines come to 146,685 bytes, more than twice 64 KiB.
    for (int i = 0; i < 3000; ++i) {
      const std::string line(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
      // The area has one byte more than the text for the line end, which CommitPlainLine adds; it
      // is told the length without it.
      char* const area = console->LineArea(line.size() + 1);
      std::memcpy(area, line.data(), line.size());
      console->CommitPlainLine(line.size());
      expected += line + "\n";
    }
    // An ordinary write after the direct lines must come out behind them.
    console->Write("\xCD");
  }
  EXPECT_EQ(out, expected + "═");
}

TEST(Files, ReadsSeeksAndTheIoResult) {
  TempDir dir;
  WriteFileBytes(dir.File("f"), {1, 2, 3, 4, 5});
  FileLayer files(PosixFileBackend(), true);
  // Take hands over the pending error and clears it, so each call reports only what happened since
  // the last one.
  const auto IoResult = [&files] { return files.IoResult().Take(); };
  BinaryFile file(files);
  ASSERT_TRUE(file.Open(dir.File("f")));
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(file.Read(buffer, 3), 3u);
  EXPECT_EQ(file.Size(), 5u);
  EXPECT_EQ(file.Read(buffer, 8), 2u);  // a short count at the end is no error
  EXPECT_TRUE(file.Eof());
  EXPECT_TRUE(file.Seek(1000));  // past the end is allowed, reads deliver nothing
  EXPECT_EQ(file.Read(buffer, 8), 0u);
  EXPECT_EQ(IoResult(), 0);
  // This offset is too large for a signed file position. The seek fails, the read after it
  // delivers nothing, and the error still pending is the seek's EINVAL.
  EXPECT_FALSE(file.Seek(~0ULL));
  EXPECT_EQ(file.Read(buffer, 8), 0u);
  EXPECT_EQ(IoResult(), EINVAL);
  EXPECT_EQ(IoResult(), 0);  // reading the result resets it
  file.Close();
  // Reading a closed file delivers nothing and leaves an error, instead of passing for the end of
  // the file.
  EXPECT_EQ(file.Read(buffer, 1), 0u);
  EXPECT_NE(IoResult(), 0);
}

TEST(Files, OnlyRegularFilesOpen) {
  TempDir dir;
  ::mkdir(dir.File("folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  FileLayer files(PosixFileBackend(), true);
  const auto IoResult = [&files] { return files.IoResult().Take(); };
  BinaryFile file(files);
  EXPECT_FALSE(file.Open(dir.File("folder")));
  EXPECT_FALSE(file.Open(dir.File("fifo")));  // must not block waiting for a writer
  EXPECT_FALSE(file.Open(dir.File("missing")));
  // Taken once after three refusals, this shows that an error was left but not which open left it.
  EXPECT_NE(IoResult(), 0);
}

// The catalogue opens the paths its walk found to be regular files without
// a stat first; a path that has become something else since is refused
// with the same error as through the backend that does stat first.
TEST(Files, WalkedPathsThatAreNoLongerRegularFilesFailAsOtherPathsDo) {
  TempDir dir;
  WriteFileBytes(dir.File("file"), {1, 2, 3});
  ::mkdir(dir.File("folder").c_str(), 0755);
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink(dir.File("folder").c_str(), dir.File("to-folder").c_str()), 0);
  // The target "gone" is never created, so opening this link gives ENOENT like a missing path.
  ASSERT_EQ(::symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.File("file"), 0},
      {dir.File("folder"), EISDIR},
      {dir.File("to-folder"), EISDIR},
      {dir.File("fifo"), kNotRegularFile},  // opened without waiting for a writer, then refused
      {"/dev/null", kNotRegularFile},
      {dir.File("missing"), ENOENT},
      {dir.File("dangling"), ENOENT},
      {dir.File("file") + "/below", ENOTDIR},
  };
  // Both backends go through the same table, so they must agree on the error code as well as on
  // the refusal. A folder can be opened read-only on POSIX systems, so EISDIR has to come from a
  // check of what was opened or found.
  for (FileBackend* backend : {&PosixFileBackend(), &WalkedPosixFileBackend()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      FileHandle handle = kNoFile;
      std::uint64_t size = 0;
      bool sizeKnown = false;
      EXPECT_EQ(backend->OpenLearningSize(c.path, ReadOnlyOpenFlags(), handle, size, sizeKnown), c.error);
      // The size is known exactly when the open succeeds; only then is there a handle to close.
      EXPECT_EQ(sizeKnown, c.error == 0);
      if (c.error == 0) {
        EXPECT_EQ(size, 3u);
        backend->Close(handle);
      }
    }
  }
}

TEST(Files, EveryOpenIsReadOnlyAndNonBlocking) {
  MemoryFileBackend memory;
  memory.AddFile("a", {1, 2});
  memory.FailOpen("locked", EACCES);
  FileLayer files(memory, false);
  const auto IoResult = [&files] { return files.IoResult().Take(); };
  BinaryFile file(files);
  EXPECT_TRUE(file.Open("a"));
  EXPECT_FALSE(file.Open("locked"));
  EXPECT_EQ(IoResult(), EACCES);
  // The backend records the flags of the refused open too, so both attempts are checked.
  ASSERT_EQ(memory.OpenFlags().size(), 2u);
  for (const int flags : memory.OpenFlags()) {
    // O_RDONLY is zero on common systems and cannot be tested as a bit, so the access mode is
    // masked out and compared.
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
    EXPECT_NE(flags & O_NONBLOCK, 0);
    EXPECT_NE(flags & O_NOCTTY, 0);  // a terminal device never becomes the controlling one
    // Without this flag the descriptor would stay open in a program started by exec.
    EXPECT_NE(flags & O_CLOEXEC, 0);
  }
}

// Where handlers note their ids as they are destroyed; null means nobody is recording. It points
// to a test's local vector, so it must be reset before that vector goes.
std::vector<int>* freedOrder = nullptr;

// A handler that recognizes no file and whose walk ends at once, leaving its destruction as the
// only thing to observe.
class CountedHandler final : public CompressorObject {
 public:
  explicit CountedHandler(int id) : id_(id) {}
  ~CountedHandler() override {
    if (freedOrder != nullptr) freedOrder->push_back(id_);
  }
  bool IsThisTypeFile(Bytes, std::uint32_t) override { return false; }

 private:
  WalkStep First() override { return WalkStep::Ended(false); }
  WalkStep Next() override { return WalkStep::Ended(false); }
  int id_;
};

TEST(Registry, HoldsEveryHandlerAndFreesLastFirstWhenItEnds) {
  std::vector<int> order;
  freedOrder = &order;
  {
    // The registry owns the handlers and ends with this scope, while the vector they write to is
    // still alive. Nothing may be freed before that, however many are registered.
    Registry registry;
    for (int id = 1; id <= 17; ++id) registry.RegisterHandler(std::make_unique<CountedHandler>(id));
    EXPECT_EQ(registry.HandlerCount(), 17u);
    EXPECT_TRUE(order.empty());
  }
  std::vector<int> expected;
  for (int id = 17; id >= 1; --id) expected.push_back(id);
  EXPECT_EQ(order, expected);
  freedOrder = nullptr;
}

}  // namespace
