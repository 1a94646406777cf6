// SPDX-License-Identifier: BSD-2-Clause
#include "programs/velquist/program.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "archive/listing.hpp"
#include "library/lister_core.hpp"
#include "platform/console.hpp"
#include "platform/dirsearch.hpp"

namespace taloris {
namespace console = platform::console;
namespace {

// Line 1: the 29-character title, two blanks and a 35-character notice;
// line 2: 64 characters.
constexpr std::string_view kBannerTitle = "Velquist/ZEPH for TALORIS 2.0";
constexpr std::string_view kBannerNotice = "Archive directory lister, freeware.";
constexpr std::string_view kBannerContact =
    "Velquist developers - reports and patches welcome on the tracker";
static_assert(kBannerTitle.size() == 29 && kBannerNotice.size() == 35);
static_assert(kBannerContact.size() == 64);

void PrintLine(std::string_view text) {
  console::Write(text);
  console::WriteLine();
}

void PrintBanner() {
  console::Write(kBannerTitle);
  console::Write("  ");
  PrintLine(kBannerNotice);
  PrintLine(kBannerContact);
  console::WriteLine();
}

// The name the program was started by, without its folders.
std::string_view ProgramName(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') return "velquist";
  const std::string_view path = argv[0];
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Mend 11: a listing lost to a failed write of standard output is not
// success. The program ends with one line on standard error and status 1.
int EndProgram(int argc, const char* const* argv) {
  console::Flush();
  const int error = console::WriteError();
  if (error == 0) return 0;
  std::string message(ProgramName(argc, argv));
  message.append(": write error: ").append(std::strerror(error)).append("\n");
  for (std::string_view rest = message; !rest.empty();) {
    const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return 1;
}

}  // namespace

void ListArchive(CompressorObject& handler, TextOut& out) {
  EntryRecord ibmEntry;
  EntryRecord macEntry;
  out.WriteLine();
  handler.ScanArchive();
  PrintArchiveInfo(handler, out);
  handler.FindFirstEntry();
  // After a failed write of standard output nothing more would be shown.
  while (!handler.LastEntry && console::WriteError() == 0) {
    handler.PrintEntry();
    switch (GetPlatform(handler)) {
      case ID_IBM: handler.GetEntry(ibmEntry); break;
      case ID_MAC: handler.GetEntry(macEntry); break;
      case ID_MULTI: break;
    }
    handler.FindNextEntry();
  }
}

int RunVelquist(const ProfileTraits& profile, int argc, const char* const* argv, platform::FileBackend* files) {
  // One lister for the whole run; its registry frees the handlers, last
  // registered first, when the run ends, however it ends.
  ListerCore lister(profile, files != nullptr ? *files : platform::PosixFileBackend(), files == nullptr);
  ConsoleOut out;
  lister.SetOutput(&out);

  console::ClearScreen();
  PrintBanner();
  if (argc < 2) {
    PrintLine("Usage: VELQUIST <FileSpec>");
    console::WriteLine();
    return EndProgram(argc, argv);
  }

  const std::string_view fileSpec = argv[1];
  const std::string dir(platform::DirectoryPart(fileSpec));
  platform::DirectorySearch search;
  std::string path;
  for (bool found = search.FindFirst(fileSpec, profile.searchAttributes); found; found = search.FindNext()) {
    path.assign(dir).append(search.Name());
    CompressorObject* handler = nullptr;
    if (lister.DetectArchive(path, handler)) ListArchive(*handler, out);
    if (console::WriteError() != 0) break;  // the first failed write ends the walk
  }
  return EndProgram(argc, argv);
}

}  // namespace taloris
