// SPDX-License-Identifier: BSD-2-Clause
#include "programs/velquist/program.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "listing/listing.hpp"
#include "library/lister_core.hpp"
#include "platform/console.hpp"
#include "platform/descriptor_write.hpp"
#include "platform/dirsearch.hpp"
#include "taloris/version.hpp"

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

// One line on standard error, after what standard output holds so far, so
// that both keep their order on a terminal they share.
void ReportOnStandardError(platform::Console& console, std::string_view line) {
  console.Flush();
  platform::WriteAll(STDERR_FILENO, line);
}

// A listing lost to a failed write of standard output is not success: the
// program ends with one line on standard error and status 1.
int EndProgram(platform::Console& console, int argc, const char* const* argv) {
  console.Flush();
  const int error = console.WriteError();
  if (error == 0) return 0;
  std::string message(ProgramName(argc, argv));
  message.append(": write error: ").append(std::strerror(error)).append("\n");
  platform::WriteAll(STDERR_FILENO, message);
  return 1;
}

// What the command line asks for: every argument is a FileSpec, except
// "--help" and "--version" in front of a "--", which ends the options.
struct CommandLine {
  enum class Request : std::uint8_t { List, Help, Version } request = Request::List;
  std::vector<std::string_view> fileSpecs;
};

CommandLine ReadCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--help") {
      line.request = CommandLine::Request::Help;
      return line;
    } else if (options && argument == "--version") {
      if (line.request == CommandLine::Request::List) line.request = CommandLine::Request::Version;
    } else {
      line.fileSpecs.push_back(argument);
    }
  }
  return line;
}

constexpr std::string_view kHelpLines[] = {
    "List the entries of the archives among the files each FILESPEC matches,",
    "in the order given. The last component of a FILESPEC may hold the",
    "wildcards '*' and '?' (matched ignoring case); in front of it, '/' and",
    "'\\' separate folders.",
    "",
    "      --help     display this help and exit",
    "      --version  output version information and exit",
    "      --         take every later argument as a FILESPEC",
    "",
    "Exit status: 0, or 1 when a FILESPEC matches no file or a write of",
    "standard output fails.",
    "",
    "Full documentation: man velquist",
};

constexpr std::string_view kVersionLines[] = {
    "Copyright (c) 2026, The Velquist developers.",
    "License BSD-2-Clause: <https://opensource.org/licenses/BSD-2-Clause>.",
    "This is free software: you are free to change and redistribute it.",
};

void PrintHelp(platform::Console& console, std::string_view program) {
  console.Write("Usage: ");
  console.Write(program);
  PrintLine(console, " FILESPEC...");
  for (const std::string_view text : kHelpLines) PrintLine(console, text);
}

void PrintVersion(platform::Console& console, std::string_view program) {
  console.Write(program);
  console.Write(" (Velquist) ");
  PrintLine(console, kVersionText);
  for (const std::string_view text : kVersionLines) PrintLine(console, text);
}

// What listing the files of one FileSpec found.
struct FileSpecResult {
  bool matched = false;     // it matches a file at all
  bool readFailed = false;  // a read failed while an archive was listed
};

// Lists, in byte order of their names, the archives among the files that
// `fileSpec` matches. An archive whose listing a failed read ends is named
// on standard error, and the next file is listed.
FileSpecResult ListFileSpec(ListerCore& lister, platform::Console& console, ConsoleOut& out, std::string_view program,
                            std::string_view fileSpec) {
  // The FileSpec's folder as the system reads it; each name the search
  // returns is joined to it by its exact bytes.
  const std::string dir = platform::SystemFolder(platform::DirectoryPart(fileSpec));
  platform::DirectorySearch search;
  FileSpecResult result;
  if (!search.FindFirst(fileSpec)) return result;
  result.matched = true;
  std::string path;
  do {
    path.assign(dir).append(search.Name());
    CompressorObject* handler = nullptr;
    if (!lister.DetectArchive(path, handler)) continue;
    const WalkStep end = ListArchive(*handler, out);
    if (out.Failed()) break;  // the first failed write ends the walk
    if (end.end == StepEnd::IoError) {
      result.readFailed = true;
      ReportOnStandardError(console, std::string(program).append(": ").append(path).append(": read error: ")
                                         .append(platform::ErrorText(end.error)).append("\n"));
    }
  } while (search.FindNext());
  return result;
}

}  // namespace

WalkStep ListArchive(CompressorObject& handler, TextOut& out) {
  out.WriteLine();
  const WalkStep scan = handler.ScanArchive();
  PrintArchiveInfo(handler, out);
  if (scan.end == StepEnd::IoError) return scan;
  WalkStep step = handler.FindFirstEntry();
  // After a failed write of standard output nothing more would be shown.
  for (; step.IsEntry() && !out.Failed(); step = handler.FindNextEntry()) PrintEntry(handler, out);
  return step;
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

  const CommandLine line = ReadCommandLine(argc, argv);
  const std::string_view program = ProgramName(argc, argv);
  switch (line.request) {
    case CommandLine::Request::Help: PrintHelp(console, program); return EndProgram(console, argc, argv);
    case CommandLine::Request::Version: PrintVersion(console, program); return EndProgram(console, argc, argv);
    case CommandLine::Request::List: break;
  }

  console.ClearScreen();
  PrintBanner(console);
  if (line.fileSpecs.empty()) {
    PrintLine(console, "Usage: VELQUIST <FileSpec>");
    console.WriteLine();
    return EndProgram(console, argc, argv);
  }

  bool everyFileSpecMatched = true;
  bool everyReadDone = true;
  for (const std::string_view fileSpec : line.fileSpecs) {
    const FileSpecResult result = ListFileSpec(lister, console, out, program, fileSpec);
    if (!result.matched) {
      everyFileSpecMatched = false;
      ReportOnStandardError(console, std::string(program).append(": ").append(fileSpec).append(": no such file\n"));
    }
    if (result.readFailed) everyReadDone = false;
    if (out.Failed()) break;
  }
  const int status = EndProgram(console, argc, argv);
  return everyFileSpecMatched && everyReadDone ? status : 1;
}

}  // namespace taloris
