// SPDX-License-Identifier: BSD-2-Clause
#include "catalog/command_options.hpp"

#include <array>
#include <charconv>
#include <vector>

#include <taloris/text.hpp>
#include <taloris/version.hpp>

namespace taloris::catalog {
namespace {

constexpr std::array<std::string_view, 2> kProfiles = {"dos", "os2"};
constexpr BuildProfile kProfileValues[] = {BuildProfile::Dos, BuildProfile::Os2};
constexpr std::array<std::string_view, 3> kNestedNames = {"none", "names", "all"};
constexpr Nested kNestedValues[] = {Nested::Off, Nested::Names, Nested::All};
constexpr std::array<std::string_view, 3> kHashes = {"sha256", "md5", "sha1"};

std::span<const std::string_view> Profiles() { return kProfiles; }
std::span<const std::string_view> NestedNames() { return kNestedNames; }
std::span<const std::string_view> Hashes() { return kHashes; }
std::span<const std::string_view> FormatNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const OutputFormat& format : OutputFormats()) list.push_back(format.name);
    return list;
  }();
  return names;
}

bool AnyText(std::string_view) { return true; }
bool KnownEncoding(std::string_view name) { return NameEncoding().Choose(name); }

constexpr std::uint64_t kMostJobs = 1024;
constexpr std::uint64_t kMostDepth = 64;

// Rows name only the members they need (designated initializers); the
// others keep their defaults, which GCC would warn of.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
const CommandOption kOptions[] = {
    {.name = "format", .letter = 'f', .value = "FORMAT",
     .help = "jsonl (one JSON object a line; the default), csv,\n"
             "text (the listing's blocks), or sqlite (a\n"
             "database, written to the --output file)",
     .kind = ValueKind::Choice, .field = "format", .invalid = "invalid format", .choices = FormatNames,
     .set = [](const OptionValue& v, CommandLine& l) { l.settings.format = &OutputFormats()[v.choice]; }},
    {.name = "output", .letter = 'o', .value = "FILE",
     .help = "the file of --format=sqlite, replaced when the\n"
             "catalogue is complete",
     .kind = ValueKind::Text, .field = "output", .invalid = "invalid output file", .accepts = AnyText,
     .set = [](const OptionValue& v, CommandLine& l) { l.output = v.text; }},
    {.name = "jobs", .letter = 'j', .value = "N",
     .help = "list on N threads (default: one per core);\n"
             "the output is the same for every N",
     .kind = ValueKind::Number, .field = "jobs", .invalid = "invalid number of jobs", .least = 1, .most = kMostJobs,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.jobs = static_cast<unsigned>(v.number); }},
    {.name = "profile", .value = "PROFILE",
     .help = "dos (the default) or os2: the listing's name\n"
             "column and cuts in text output",
     .kind = ValueKind::Choice, .field = "profile", .invalid = "invalid profile", .choices = Profiles,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.profile = kProfileValues[v.choice]; }},
    {.name = "no-recurse", .help = "take only the files directly in a folder",
     .kind = ValueKind::Switch, .field = "recurse", .on = false,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.recurse = v.on; }},
    {.name = "all", .letter = 'a', .help = "also a record for every file that is no archive",
     .kind = ValueKind::Switch, .field = "all", .on = true,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.all = v.on; }},
    {.name = "images", .help = "walk disc and disk images like folders (the default)",
     .kind = ValueKind::Switch, .field = "images", .on = true,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.images = v.on; }},
    {.name = "no-images", .help = "take images as files",
     .kind = ValueKind::Switch, .field = "images", .on = false,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.images = v.on; }},
    {.name = "nested", .value = "WHICH",
     .help = "members tried as archives themselves: none, names\n"
             "(named like an archive; the default) or all",
     .kind = ValueKind::Choice, .field = "nested", .invalid = "invalid --nested choice", .choices = NestedNames,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.nested = kNestedValues[v.choice]; }},
    {.name = "max-depth", .value = "N",
     .help = "follow images and archives inside each other N\n"
             "levels deep (default 8)",
     .kind = ValueKind::Number, .field = "max_depth", .invalid = "invalid depth", .most = kMostDepth,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.max_depth = static_cast<unsigned>(v.number); }},
    {.name = "max-member-size", .value = "SIZE",
     .help = "decompress members of at most SIZE bytes to\n"
             "look into them, and hold at most SIZE bytes of\n"
             "standard input (K, M, G suffixes; default 256M)",
     .kind = ValueKind::Size, .field = "max_member_size", .invalid = "invalid size",
     .set = [](const OptionValue& v, CommandLine& l) { l.options.max_member_size = v.number; }},
    {.name = "max-file-records", .value = "N",
     .help = "end the catalogue of one file, with everything\n"
             "inside it, after N records (default: 65536 plus\n"
             "one for every 16 bytes of the file)",
     .kind = ValueKind::Size, .field = "max_file_records", .invalid = "invalid number of records",
     .set = [](const OptionValue& v, CommandLine& l) { l.options.max_file_records = v.number; }},
    {.name = "max-file-bytes", .value = "SIZE",
     .help = "end it once the files and members opened\n"
             "inside it add up to SIZE bytes (default: 1G plus\n"
             "64 times the file's size)",
     .kind = ValueKind::Size, .field = "max_file_bytes", .invalid = "invalid size",
     .set = [](const OptionValue& v, CommandLine& l) { l.options.max_file_bytes = v.number; }},
    {.name = "max-memory", .value = "SIZE",
     .help = "hold at most SIZE bytes of unpacked members and\n"
             "standard input in memory, all jobs together, the\n"
             "rest in temporary files (default 256M)",
     .kind = ValueKind::Size, .field = "max_memory", .invalid = "invalid size",
     .set = [](const OptionValue& v, CommandLine& l) { l.options.max_memory = v.number; }},
    {.name = "deep-sfx", .help = "search a whole .EXE for an archive behind it",
     .kind = ValueKind::Switch, .field = "deep_sfx", .on = true,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.deep_sfx = v.on; }},
    {.name = "test", .letter = 't',
     .help = "decode every entry's data and check it against\n"
             "its stored CRC and size (field data; damage gives\n"
             "exit status 1)",
     .kind = ValueKind::Switch, .field = "test", .on = true,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.test = v.on; }},
    {.name = "hash", .value = "[=LIST]",
     .help = "content hashes of every entry's data and of every\n"
             "file read: sha256 (the default), md5, sha1, or a\n"
             "comma-separated list of them",
     .kind = ValueKind::List, .field = "hash", .invalid = "invalid hash", .choices = Hashes, .fallback = "sha256",
     .set = [](const OptionValue& v, CommandLine& l) {
       l.options.hash = {.sha256 = (v.chosen & 1) != 0, .md5 = (v.chosen & 2) != 0, .sha1 = (v.chosen & 4) != 0};
     }},
    {.name = "update",
     .help = "add the PATHs to the --output database: only the\n"
             "files that changed are catalogued again, the\n"
             "records of files gone are removed",
     .kind = ValueKind::Switch, .field = "update", .on = true,
     .set = [](const OptionValue& v, CommandLine& l) { l.settings.update = v.on; }},
    {.name = "as", .value = "NAME",
     .help = "record the one PATH under NAME instead of its path\n"
             "(discs mounted one after another at one place)",
     .kind = ValueKind::Text, .field = "tree_name", .invalid = "invalid tree name", .accepts = AnyText,
     .set = [](const OptionValue& v, CommandLine& l) { l.settings.tree_name = v.text; }},
    {.name = "names", .value = "ENCODING",
     .help = "the encoding of names stored in archives: cp437\n"
             "(the default), auto, or a code page iconv knows",
     .kind = ValueKind::Text, .field = "names", .invalid = "unknown name encoding", .accepts = KnownEncoding,
     .set = [](const OptionValue& v, CommandLine& l) { l.options.names = v.text; }},
    {.name = "quiet", .letter = 'q', .help = "no progress line on a terminal",
     .kind = ValueKind::Switch, .field = "quiet", .on = true,
     .set = [](const OptionValue& v, CommandLine& l) { l.quiet = v.on; }},
    {.name = "help", .help = "display this help and exit", .kind = ValueKind::Action},
    {.name = "version", .help = "output version information and exit", .kind = ValueKind::Action},
};
// clang-format on
#pragma GCC diagnostic pop

// Size suffixes, as powers of 1024.
constexpr std::pair<std::string_view, unsigned> kSizeSuffixes[] = {{"", 0}, {"K", 10}, {"M", 20}, {"G", 30}};

// Decimal digits and what follows them.
bool ParseNumber(std::string_view text, std::uint64_t& number, std::string_view& rest) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  rest = std::string_view(end, text.data() + text.size() - end);
  return true;
}

// A number of bytes with an optional K, M or G (1024, 1024^2, 1024^3).
bool ParseSize(std::string_view text, std::uint64_t& size) {
  std::uint64_t number = 0;
  std::string_view suffix;
  if (!ParseNumber(text, number, suffix)) return false;
  for (const auto& [name, shift] : kSizeSuffixes) {
    if (name != suffix) continue;
    if (number > (UINT64_MAX >> shift)) return false;
    size = number << shift;
    return true;
  }
  return false;
}

std::optional<std::size_t> PlaceOf(std::span<const std::string_view> choices, std::string_view name) {
  for (std::size_t at = 0; at < choices.size(); ++at) {
    if (choices[at] == name) return at;
  }
  return std::nullopt;
}

// "sha256", "md5,sha1": the choices named, each once or more.
bool ParseList(std::span<const std::string_view> choices, std::string_view list, std::uint32_t& chosen) {
  chosen = 0;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::optional<std::size_t> place = PlaceOf(choices, list.substr(0, comma));
    if (!place) return false;
    chosen |= std::uint32_t{1} << *place;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

// Why --output does not go with the format asked for: a format of a file
// needs it, the others take none.
std::string OutputMismatch(const OutputFormat& format) {
  if (format.needs_file) return "--format=" + std::string(format.name) + " needs --output=FILE";
  std::string message = "--output is for";
  std::string_view separator = " ";
  for (const OutputFormat& row : OutputFormats()) {
    if (!row.needs_file) continue;
    message += separator;
    message += "--format=";
    message += row.name;
    separator = " or ";
  }
  return message;
}

constexpr std::size_t kHelpColumn = 24;

}  // namespace

std::span<const CommandOption> CommandOptions() { return kOptions; }

const CommandOption* FindCommandOption(std::string_view name) {
  for (const CommandOption& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

bool ParseOptionValue(const CommandOption& option, const char* given, OptionValue& value) {
  const std::string_view text = given != nullptr ? std::string_view(given) : option.fallback;
  value = {.text = text};
  std::string_view rest;
  switch (option.kind) {
    case ValueKind::Switch: value.on = option.on; return true;
    case ValueKind::Number:
      return ParseNumber(text, value.number, rest) && rest.empty() && value.number >= option.least &&
             value.number <= option.most;
    case ValueKind::Size: return ParseSize(text, value.number);
    case ValueKind::Choice: {
      const std::optional<std::size_t> place = PlaceOf(option.choices(), text);
      value.choice = place.value_or(0);
      return place.has_value();
    }
    case ValueKind::List: return ParseList(option.choices(), text, value.chosen);
    case ValueKind::Text: return !text.empty() && option.accepts(text);
    case ValueKind::Action: return true;
  }
  return false;
}

std::string InvalidValue(const CommandOption& option, const char* text) {
  std::string message(option.invalid);
  if (text != nullptr) message.append(" '").append(text).append("'");
  return message;
}

const std::string_view kCommandDescription =
    "Catalogue the archives among the files and folders PATH (folders are\n"
    "walked recursively): their facts and entries, one archive after another.\n"
    "A PATH of - reads an archive from standard input.";

std::string OptionHelp(std::string_view name, char letter, std::string_view value, std::string_view help) {
  std::string head = letter != 0 ? std::string("  -") + letter + ", " : std::string(6, ' ');
  head.append("--").append(name);
  if (!value.empty() && value.front() != '[') head += '=';
  head += value;
  head.append(head.size() < kHelpColumn ? kHelpColumn - head.size() : 2, ' ');
  for (;;) {
    const std::size_t end = help.find('\n');
    head.append(help.substr(0, end)) += '\n';
    if (end == std::string_view::npos) return head;
    help.remove_prefix(end + 1);
    head.append(kHelpColumn, ' ');
  }
}

std::string CommandUsage(std::string_view program, std::string_view description, std::string_view extra) {
  std::string text = "Usage: " + std::string(program) + " [OPTION]... PATH...\n";
  text.append(description).append("\n\n");
  for (const CommandOption& option : kOptions) {
    if (option.kind == ValueKind::Action && option.name == "help") text += extra;
    text += OptionHelp(option.name, option.letter, option.value, option.help);
  }
  text +=
      "\n"
      "Exit status: 0 when every file was read and every archive was complete,\n"
      "1 when a file could not be read, an archive was cut short or (--test) an\n"
      "entry's data is damaged, 2 for a\n"
      "usage error, a PATH that does not exist, or a failed write.\n"
      "\n"
      "Full documentation: man taloris-catalog\n";
  return text;
}

std::string CommandVersion(std::string_view program) {
  return std::string(program) + " (Velquist) " + kVersionText +
         "\n"
         "Copyright (c) 2026, The Velquist developers.\n"
         "License BSD-2-Clause: <https://opensource.org/licenses/BSD-2-Clause>.\n"
         "This is free software: you are free to change and redistribute it.\n";
}

std::optional<std::string> CommandLineProblem(const OutputFormat& format, bool output_given, bool update,
                                              bool tree_name, std::size_t paths) {
  if (paths == 0) return "missing PATH";
  if (format.needs_file != output_given) return OutputMismatch(format);
  if ((update || tree_name) && format.name != "sqlite") return "--update and --as are for --format=sqlite";
  if (tree_name && paths != 1) return "--as names one PATH";
  return std::nullopt;
}

}  // namespace taloris::catalog
