// SPDX-License-Identifier: BSD-2-Clause
// taloris-catalog's command line.
#include <getopt.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/temporaries.hpp"
#include "catalog/write.hpp"

namespace {

using taloris::BuildProfile;
using taloris::catalog::Nested;
using taloris::catalog::Options;

constexpr const char* kProgram = "taloris-catalog";

constexpr std::string_view kUsage =
    "Usage: taloris-catalog [OPTION]... PATH...\n"
    "Catalogue the archives among the files and folders PATH (folders are\n"
    "walked recursively): their facts and entries, one archive after another.\n"
    "A PATH of - reads an archive from standard input.\n"
    "\n"
    "  -f, --format=FORMAT   jsonl (one JSON object a line; the default), csv,\n"
    "                        text (the listing's blocks), or sqlite (a\n"
    "                        database, written to the --output file)\n"
    "  -o, --output=FILE     the file of --format=sqlite, replaced when the\n"
    "                        catalogue is complete\n"
    "  -j, --jobs=N          list on N threads (default: one per core);\n"
    "                        the output is the same for every N\n"
    "      --profile=PROFILE dos (the default) or os2: the listing's name\n"
    "                        column and cuts in text output\n"
    "      --no-recurse      take only the files directly in a folder\n"
    "  -a, --all             also a record for every file that is no archive\n"
    "      --images          walk disc and disk images like folders (the default)\n"
    "      --no-images       take images as files\n"
    "      --nested=WHICH    members tried as archives themselves: none, names\n"
    "                        (named like an archive; the default) or all\n"
    "      --max-depth=N     follow images and archives inside each other N\n"
    "                        levels deep (default 8)\n"
    "      --max-member-size=SIZE  decompress members of at most SIZE bytes to\n"
    "                        look into them, and hold at most SIZE bytes of\n"
    "                        standard input (K, M, G suffixes; default 256M)\n"
    "      --max-file-records=N  end the catalogue of one file, with everything\n"
    "                        inside it, after N records (default: 65536 plus\n"
    "                        one for every 16 bytes of the file)\n"
    "      --max-file-bytes=SIZE  end it once the files and members opened\n"
    "                        inside it add up to SIZE bytes (default: 1G plus\n"
    "                        64 times the file's size)\n"
    "      --max-memory=SIZE hold at most SIZE bytes of unpacked members and\n"
    "                        standard input in memory, all jobs together, the\n"
    "                        rest in temporary files (default 256M)\n"
    "      --deep-sfx        search a whole .EXE for an archive behind it\n"
    "  -t, --test            decode every entry's data and check it against\n"
    "                        its stored CRC and size (field data; damage gives\n"
    "                        exit status 1)\n"
    "      --hash[=LIST]     content hashes of every entry's data and of every\n"
    "                        file read: sha256 (the default), md5, sha1, or a\n"
    "                        comma-separated list of them\n"
    "      --update          add the PATHs to the --output database: only the\n"
    "                        files that changed are catalogued again, the\n"
    "                        records of files gone are removed\n"
    "      --as=NAME         record the one PATH under NAME instead of its path\n"
    "                        (discs mounted one after another at one place)\n"
    "      --names=ENCODING  the encoding of names stored in archives: cp437\n"
    "                        (the default), auto, or a code page iconv knows\n"
    "  -q, --quiet           no progress line on a terminal\n"
    "      --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 when every file was read and every archive was complete,\n"
    "1 when a file could not be read, an archive was cut short or (--test) an\n"
    "entry's data is damaged, 2 for a\n"
    "usage error, a PATH that does not exist, or a failed write.\n"
    "\n"
    "Full documentation: man taloris-catalog\n";

constexpr std::string_view kVersion =
    "taloris-catalog (Velquist) %s\n"
    "Copyright (c) 2026, The Velquist developers.\n"
    "License BSD-2-Clause: <https://opensource.org/licenses/BSD-2-Clause>.\n"
    "This is free software: you are free to change and redistribute it.\n";

enum OptionCode : int {
  kHelp = 256,
  kVersionOption,
  kProfile,
  kNoRecurse,
  kImages,
  kNoImages,
  kNested,
  kMaxDepth,
  kMaxMemberSize,
  kMaxFileRecords,
  kMaxFileBytes,
  kMaxMemory,
  kDeepSfx,
  kNames,
  kHash,
  kUpdate,
  kAs,
};

constexpr option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"profile", required_argument, nullptr, kProfile},
    {"no-recurse", no_argument, nullptr, kNoRecurse},
    {"all", no_argument, nullptr, 'a'},
    {"images", no_argument, nullptr, kImages},
    {"no-images", no_argument, nullptr, kNoImages},
    {"nested", required_argument, nullptr, kNested},
    {"max-depth", required_argument, nullptr, kMaxDepth},
    {"max-member-size", required_argument, nullptr, kMaxMemberSize},
    {"max-file-records", required_argument, nullptr, kMaxFileRecords},
    {"max-file-bytes", required_argument, nullptr, kMaxFileBytes},
    {"max-memory", required_argument, nullptr, kMaxMemory},
    {"deep-sfx", no_argument, nullptr, kDeepSfx},
    {"test", no_argument, nullptr, 't'},
    {"hash", optional_argument, nullptr, kHash},
    {"update", no_argument, nullptr, kUpdate},
    {"as", required_argument, nullptr, kAs},
    {"names", required_argument, nullptr, kNames},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};

template <typename Value>
struct Named {
  std::string_view name;
  Value value;
};
constexpr Named<BuildProfile> kProfiles[] = {{"dos", BuildProfile::Dos}, {"os2", BuildProfile::Os2}};
constexpr Named<Nested> kNestedChoices[] = {{"none", Nested::Off}, {"names", Nested::Names}, {"all", Nested::All}};
// Size suffixes, as powers of 1024.
constexpr Named<unsigned> kSizeSuffixes[] = {{"", 0}, {"K", 10}, {"M", 20}, {"G", 30}};

template <typename Value, std::size_t count>
bool Lookup(const Named<Value> (&table)[count], std::string_view name, Value& value) {
  for (const Named<Value>& row : table) {
    if (row.name == name) {
      value = row.value;
      return true;
    }
  }
  return false;
}

// "sha256", "md5,sha1": the hashes named, each once or more.
bool ParseHashes(std::string_view list, taloris::HashChoice& hash) {
  hash = {};
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view name = list.substr(0, comma);
    if (name == "sha256") {
      hash.sha256 = true;
    } else if (name == "md5") {
      hash.md5 = true;
    } else if (name == "sha1") {
      hash.sha1 = true;
    } else {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// Why --output does not go with the format asked for: a format of a file
// needs it, the others take none.
std::string OutputMismatch(const taloris::catalog::OutputFormat& format) {
  if (format.needs_file) return "--format=" + std::string(format.name) + " needs --output=FILE";
  std::string message = "--output is for";
  std::string_view separator = " ";
  for (const taloris::catalog::OutputFormat& row : taloris::catalog::OutputFormats()) {
    if (!row.needs_file) continue;
    message += separator;
    message += "--format=";
    message += row.name;
    separator = " or ";
  }
  return message;
}

constexpr unsigned kMostJobs = 1024;
constexpr unsigned kMostDepth = 64;

int UsageError(const char* message, const char* value = nullptr) {
  if (value != nullptr) {
    std::fprintf(stderr, "%s: %s '%s'\n", kProgram, message, value);
  } else if (message != nullptr) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message);
  }
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return taloris::catalog::kExitFailure;
}

bool ParseJobs(std::string_view text, unsigned& jobs) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  return error == std::errc() && end == text.data() + text.size() && jobs >= 1 && jobs <= kMostJobs;
}

bool ParseDepth(std::string_view text, unsigned& depth) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), depth);
  return error == std::errc() && end == text.data() + text.size() && depth <= kMostDepth;
}

// A number of bytes with an optional K, M or G (1024, 1024^2, 1024^3).
bool ParseSize(std::string_view text, std::uint64_t& size) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  unsigned shift = 0;
  if (!Lookup(kSizeSuffixes, std::string_view(end, text.data() + text.size() - end), shift)) return false;
  if (number > (UINT64_MAX >> shift)) return false;
  size = number << shift;
  return true;
}

// Writes to standard output and reports a failure as the catalogue would.
int PrintAndExit(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::perror("taloris-catalog: write error");
    return taloris::catalog::kExitFailure;
  }
  return taloris::catalog::kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.standard_input = true;
  taloris::catalog::RunSettings settings;
  bool quiet = false;
  std::string output;
  for (int code; (code = ::getopt_long(argc, argv, "f:o:j:atq", kLongOptions, nullptr)) != -1;) {
    switch (code) {
      case 'f':
        settings.format = taloris::catalog::FindOutputFormat(optarg);
        if (settings.format == nullptr) return UsageError("invalid format", optarg);
        break;
      case 'o':
        if (*optarg == '\0') return UsageError("invalid output file", optarg);
        output = optarg;
        break;
      case 'j':
        if (!ParseJobs(optarg, options.jobs)) return UsageError("invalid number of jobs", optarg);
        break;
      case kProfile:
        if (!Lookup(kProfiles, optarg, options.profile)) return UsageError("invalid profile", optarg);
        break;
      case kNoRecurse: options.recurse = false; break;
      case 'a': options.all = true; break;
      case kImages: options.images = true; break;
      case kNoImages: options.images = false; break;
      case kNested:
        if (!Lookup(kNestedChoices, optarg, options.nested)) return UsageError("invalid --nested choice", optarg);
        break;
      case kMaxDepth:
        if (!ParseDepth(optarg, options.max_depth)) return UsageError("invalid depth", optarg);
        break;
      case kMaxMemberSize:
        if (!ParseSize(optarg, options.max_member_size)) return UsageError("invalid size", optarg);
        break;
      case kMaxFileRecords:
        if (!ParseSize(optarg, options.max_file_records)) return UsageError("invalid number of records", optarg);
        break;
      case kMaxFileBytes:
        if (!ParseSize(optarg, options.max_file_bytes)) return UsageError("invalid size", optarg);
        break;
      case kMaxMemory:
        if (!ParseSize(optarg, options.max_memory)) return UsageError("invalid size", optarg);
        break;
      case kDeepSfx: options.deep_sfx = true; break;
      case 't': options.test = true; break;
      case kUpdate: settings.update = true; break;
      case kAs:
        if (*optarg == '\0') return UsageError("invalid tree name", optarg);
        settings.tree_name = optarg;
        break;
      case kHash:
        if (!ParseHashes(optarg == nullptr ? "sha256" : optarg, options.hash)) return UsageError("invalid hash", optarg);
        break;
      case kNames:
        if (!taloris::NameEncoding().Choose(optarg)) return UsageError("unknown name encoding", optarg);
        options.names = optarg;
        break;
      case 'q': quiet = true; break;
      case kHelp: return PrintAndExit(std::string(kUsage));
      case kVersionOption: {
        char text[512];
        std::snprintf(text, sizeof text, std::string(kVersion).c_str(), taloris::kVersionText);
        return PrintAndExit(text);
      }
      default: return UsageError(nullptr);  // getopt_long has said what is wrong
    }
  }
  if (optind >= argc) return UsageError("missing PATH");
  if (settings.format->needs_file == output.empty()) return UsageError(OutputMismatch(*settings.format).c_str());
  settings.file = output;
  const std::vector<std::string> paths(argv + optind, argv + argc);
  if ((settings.update || !settings.tree_name.empty()) && settings.format->name != "sqlite") {
    return UsageError("--update and --as are for --format=sqlite");
  }
  if (!settings.tree_name.empty()) {
    if (paths.size() != 1) return UsageError("--as names one PATH");
    settings.tree_path = paths[0];
  }

  settings.progress = !quiet && ::isatty(settings.error_fd) == 1;
  // Ended by a signal, the run leaves no temporary file behind.
  taloris::catalog::RemoveTemporariesOnSignals();
  return taloris::catalog::RunCatalog(paths, options, settings);
}
