// SPDX-License-Identifier: BSD-2-Clause
#include "programs/velquist/program.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

#include "listing/listing.hpp"
#include "library/lister_core.hpp"
#include "platform/console.hpp"
#include "platform/dirsearch.hpp"

namespace taloris {
namespace {

// Line 1: the 29-character title, two blanks and a 35-character notice;
// line 2: 64 characters.
constexpr std::string_view kBannerTitle = "Velquist/ZEPH for TALORIS 2.0";
constexpr std::string_view kBannerNotice = "Archive directory lister, freeware.";
constexpr std::string_view kBannerContact =
    "Velquist developers - reports and patches welcome on the tracker";
static_assert(kBannerTitle.size() == 29 && kBannerNotice.size() == 35);
static_assert(kBannerContact.size() == 64);

void PrintLine(platform::Console& console, std::string_view text) {
  console.Write(text);
  console.WriteLine();
}

void PrintBanner(platform::Console& console) {
  console.Write(kBannerTitle);
  console.Write("  ");
  PrintLine(console, kBannerNotice);
  PrintLine(console, kBannerContact);
  console.WriteLine();
}

// The name the program was started by, without its folders.
std::string_view ProgramName(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') return "velquist";
  const std::string_view path = argv[0];
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A listing lost to a failed write of standard output is not success: the
// program ends with one line on standard error and status 1.
int EndProgram(platform::Console& console, int argc, const char* const* argv) {
  console.Flush();
  const int error = console.WriteError();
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
  while (!handler.LastEntry && !out.Failed()) {
    PrintEntry(handler, out);
    switch (GetPlatform(handler)) {
      case ID_IBM: GetEntry(handler, ibmEntry); break;
      case ID_MAC: GetEntry(handler, macEntry); break;
      case ID_MULTI: break;
    }
    handler.FindNextEntry();
  }
}

int RunVelquist(const ProfileTraits& profile, int argc, const char* const* argv, const ProgramSetting& setting) {
  // One lister and one console for the whole run; the lister's registry
  // frees the handlers, last registered first, when the run ends, however
  // it ends.
  platform::FileBackend* files = setting.files;
  ListerCore lister(profile, files != nullptr ? *files : platform::PosixFileBackend(), files == nullptr);
  std::unique_ptr<platform::Console> ownConsole;
  if (setting.console == nullptr) ownConsole = std::make_unique<platform::Console>();
  platform::Console& console = setting.console != nullptr ? *setting.console : *ownConsole;
  ConsoleOut out(console);

  console.ClearScreen();
  PrintBanner(console);
  if (argc < 2) {
    PrintLine(console, "Usage: VELQUIST <FileSpec>");
    console.WriteLine();
    return EndProgram(console, argc, argv);
  }

  const std::string_view fileSpec = argv[1];
  const std::string dir(platform::DirectoryPart(fileSpec));
  platform::DirectorySearch search;
  std::string path;
  for (bool found = search.FindFirst(fileSpec, profile.searchAttributes); found; found = search.FindNext()) {
    path.assign(dir).append(search.Name());
    CompressorObject* handler = nullptr;
    if (lister.DetectArchive(path, handler)) ListArchive(*handler, out);
    if (out.Failed()) break;  // the first failed write ends the walk
  }
  return EndProgram(console, argc, argv);
}

}  // namespace taloris
