// SPDX-License-Identifier: BSD-2-Clause
// The records of one file in each of the three formats.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/catalog/catalog.hpp"
#include "programs/catalog/run_file.hpp"

namespace taloris::catalog {
namespace {

// An archive's output is handed on in pieces of about this size.
constexpr std::size_t kSpillSize = 64 * 1024;

constexpr std::string_view kProgramName = "taloris-catalog";
constexpr std::string_view kFilenameLabel = "Filename    : ";
constexpr std::string_view kCutShort = "archive cut short";

void AppendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendPadded(unsigned value, int width, std::string& out) {
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) out += '0';
  out.append(digits, end);
}

std::string_view Bool(bool value) { return value ? "true" : "false"; }

// The listing's digits: 8 for a 32-bit checksum, 4 for a 16-bit one.
void AppendCrc(const Checksum& crc, std::string& out) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (int shift = crc.bits - 4; shift >= 0; shift -= 4) out += kHex[(crc.value >> shift) & 0xF];
}

// "YYYY-MM-DDTHH:MM:SS"; the caller checks that the stamp is valid.
void AppendIsoDate(const Timestamp& time, std::string& out) {
  AppendPadded(time.year, 4, out);
  out += '-';
  AppendPadded(time.month, 2, out);
  out += '-';
  AppendPadded(time.day, 2, out);
  out += 'T';
  AppendPadded(time.hour, 2, out);
  out += ':';
  AppendPadded(time.minute, 2, out);
  out += ':';
  AppendPadded(time.second, 2, out);
}

void AppendDiagnostic(std::string_view path, std::string_view reason, std::string& out) {
  out += kProgramName;
  out += ": ";
  AppendPathForDisplay(path, out);
  out += ": ";
  out += reason;
  out += '\n';
}

// Texts reused from entry to entry, so that no entry allocates.
struct Scratch {
  std::string text;
  std::string name;
};

// JSON Lines.

void JsonArchive(const ArchiveFacts& facts, std::string_view json_path, Scratch& scratch, std::string& out) {
  out += R"({"type":"archive","path":)";
  out += json_path;
  out += R"(,"kind":")";
  out += KindName(facts.kind);
  out += R"(","compressor":)";
  Cp437ToUtf8(facts.compressor, scratch.text);
  AppendJsonString(scratch.text, out);
  out += R"(,"min_version":)";
  if (facts.min_version == 0) {
    out += "null";
  } else {
    AppendNumber(facts.min_version, out);
  }
  out += R"(,"self_extractor":)";
  out += Bool(facts.self_extractor);
  out += R"(,"encrypted":)";
  out += Bool(facts.encrypted);
  out += R"(,"solid":)";
  out += Bool(facts.solid);
  out += R"(,"locked":)";
  out += Bool(facts.locked);
  out += R"(,"security_envelope":)";
  out += Bool(facts.security_envelope);
  out += R"(,"note":)";
  Cp437ToUtf8(facts.note, scratch.text);
  AppendJsonString(scratch.text, out);
  out += R"(,"truncated":)";
  out += Bool(facts.truncated);
  out += R"(,"entries":)";
  AppendNumber(facts.entries, out);
  out += "}\n";
}

// `prefix` is the line up to the name: {"type":"entry","path":...,"name":
void JsonEntry(const Entry& entry, std::string_view prefix, Scratch& scratch, std::string& out) {
  out += prefix;
  DisplayName(entry, scratch.name);
  AppendJsonString(scratch.name, out);
  out += R"(,"directory":)";
  out += Bool(entry.directory);
  out += R"(,"original_size":)";
  AppendNumber(entry.original_size, out);
  out += R"(,"compressed_size":)";
  AppendNumber(entry.compressed_size, out);
  out += R"(,"method":)";
  Cp437ToUtf8(entry.method, scratch.text);
  AppendJsonString(scratch.text, out);
  out += R"(,"crc":")";
  AppendCrc(entry.crc, out);
  out += R"(","date":)";
  if (entry.time.valid) {
    out += '"';
    AppendIsoDate(entry.time, out);
    out += '"';
  } else {
    out += "null";
  }
  out += R"(,"deleted":)";
  out += Bool(entry.deleted);
  out += R"(,"security_mark":)";
  Cp437ToUtf8(entry.security_mark, scratch.text);
  AppendJsonString(scratch.text, out);
  out += "}\n";
}

// CSV: path, kind, compressor | name ... deleted | truncated.

constexpr std::string_view kCsvHeader =
    "path,kind,compressor,name,directory,original_size,compressed_size,method,crc,date,deleted,truncated\r\n";
// The entry fields of a row without an entry.
constexpr std::string_view kCsvNoEntry = ",,,,,,,";  // eight empty fields

std::string CsvPrefix(std::string_view utf8_path, std::string_view kind, std::string_view compressor) {
  std::string prefix;
  AppendCsvField(utf8_path, prefix);
  prefix += ',';
  prefix += kind;
  prefix += ',';
  AppendCsvField(compressor, prefix);
  prefix += ',';
  return prefix;
}

void CsvEntry(const Entry& entry, std::string_view prefix, std::string_view suffix, Scratch& scratch,
              std::string& out) {
  out += prefix;
  DisplayName(entry, scratch.name);
  AppendCsvField(scratch.name, out);
  out += ',';
  out += Bool(entry.directory);
  out += ',';
  AppendNumber(entry.original_size, out);
  out += ',';
  AppendNumber(entry.compressed_size, out);
  out += ',';
  Cp437ToUtf8(entry.method, scratch.text);
  AppendCsvField(scratch.text, out);
  out += ',';
  AppendCrc(entry.crc, out);
  out += ',';
  if (entry.time.valid) AppendIsoDate(entry.time, out);
  out += ',';
  out += Bool(entry.deleted);
  out += suffix;
}

// Text: the listing's information block with the path on its first line.
void TextArchive(const Archive& archive, std::string_view path, std::string& out) {
  const std::string block = archive.InformationBlock();
  std::string_view rest = block;
  if (rest.starts_with(kFilenameLabel)) rest.remove_prefix(std::min(rest.find('\n'), rest.size()));
  out += '\n';  // as the listing separates archives
  if (rest.size() != block.size()) {
    out += kFilenameLabel;
    AppendPathForDisplay(path, out);
  }
  out += rest;
}

void ResetRecords(FileRecords& out) {
  out.output.clear();
  out.diagnostics.clear();
  out.failed = false;
  out.truncated = false;
  out.archive = false;
  out.entries = 0;
  out.bytes = 0;
}

// A record for a file that is no archive, with --all.
void OtherFile(const std::string& path, const Options& options, std::string& out) {
  std::string utf8_path;
  AppendPathAsUtf8(path, utf8_path);
  switch (options.format) {
    case Format::Jsonl:
      out += R"({"type":"file","path":)";
      AppendJsonString(utf8_path, out);
      out += R"(,"kind":null})";
      out += '\n';
      break;
    case Format::Csv:
      AppendCsvField(utf8_path, out);
      out += ",,,";
      out += kCsvNoEntry;
      out += ",\r\n";
      break;
    case Format::Text: break;
  }
}

void ListEntries(Archive& archive, const std::string& path, const Options& options, FileRecords& out,
                 const std::function<void(std::string&)>* spill) {
  const ArchiveFacts& facts = archive.Facts();
  Scratch scratch;
  std::string utf8_path;
  AppendPathAsUtf8(path, utf8_path);
  std::string prefix;
  std::string suffix;
  switch (options.format) {
    case Format::Jsonl:
      AppendJsonString(utf8_path, scratch.name);
      JsonArchive(facts, scratch.name, scratch, out.output);
      prefix = R"({"type":"entry","path":)" + scratch.name + R"(,"name":)";
      break;
    case Format::Csv:
      prefix = CsvPrefix(utf8_path, KindName(facts.kind), Cp437ToUtf8(facts.compressor));
      suffix = facts.truncated ? ",true\r\n" : ",false\r\n";
      if (facts.entries == 0) out.output += prefix + std::string(kCsvNoEntry) + suffix;
      break;
    case Format::Text: TextArchive(archive, path, out.output); break;
  }
  for (const Entry& entry : archive) {
    switch (options.format) {
      case Format::Jsonl: JsonEntry(entry, prefix, scratch, out.output); break;
      case Format::Csv: CsvEntry(entry, prefix, suffix, scratch, out.output); break;
      case Format::Text:
        out.output += entry.listing_line;
        out.output += '\n';
        break;
    }
    ++out.entries;
    if (spill != nullptr && out.output.size() >= kSpillSize) (*spill)(out.output);
  }
}

void CatalogOneFile(Lister& lister, const std::string& path, const Options& options, bool measure,
                    FileRecords& out, const std::function<void(std::string&)>* spill) {
  ResetRecords(out);
  struct stat status {};
  if (measure && ::stat(path.c_str(), &status) == 0) out.bytes = static_cast<std::uint64_t>(status.st_size);

  OpenResult result = lister.Open(path);
  if (!result) {
    const OpenError& error = result.error();
    switch (error.reason) {
      case Reason::NotAnArchive:
        if (options.all) OtherFile(path, options, out.output);
        break;
      case Reason::IsDirectory:
      case Reason::NotRegularFile: break;  // became something else since the walk saw it
      case Reason::NotFound:
      case Reason::PermissionDenied:
      case Reason::IoError: CatalogMissing(path, error, options, out); break;
    }
    return;
  }
  out.archive = true;
  out.truncated = result->Facts().truncated;
  ListEntries(*result, path, options, out, spill);
  if (out.truncated) AppendDiagnostic(path, kCutShort, out.diagnostics);
  // A read that failed during the walk ends the archive's records there.
  if (const ReadStatus& status = result->LastWalk(); !status.ok()) {
    CatalogMissing(path, OpenError{Reason::IoError, status.system_error, "read error: " + status.message}, options,
                   out);
  }
}

}  // namespace

std::string_view CsvHeader() { return kCsvHeader; }

void CatalogFile(Lister& lister, const std::string& path, const Options& options, FileRecords& out) {
  CatalogOneFile(lister, path, options, true, out, nullptr);
}

void CatalogFile(Lister& lister, const std::string& path, const Options& options, FileRecords& out,
                 const std::function<void(std::string& output)>& spill) {
  CatalogOneFile(lister, path, options, true, out, &spill);
}

void CatalogFileInRun(Lister& lister, const std::string& path, const Options& options, bool measure,
                      FileRecords& out, const std::function<void(std::string& output)>& spill) {
  CatalogOneFile(lister, path, options, measure, out, &spill);
}

void CatalogMissing(const std::string& path, const OpenError& error, const Options& options, FileRecords& out) {
  out.failed = true;
  AppendDiagnostic(path, error.message, out.diagnostics);
  if (options.format != Format::Jsonl) return;
  out.output += R"({"type":"error","path":)";
  std::string utf8_path;
  AppendPathAsUtf8(path, utf8_path);
  AppendJsonString(utf8_path, out.output);
  out.output += R"(,"error":)";
  AppendJsonString(error.message, out.output);
  out.output += "}\n";
}

}  // namespace taloris::catalog
