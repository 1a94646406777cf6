// SPDX-License-Identifier: BSD-2-Clause
// Records as JSON Lines, CSV rows or listing text.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "programs/catalog/catalog.hpp"

namespace taloris::catalog {
namespace {

// Turns catalogue records into text of the chosen format, appended to the caller's output, with
// messages about trouble going to a separate string. RecordWriter::Write picks the method by
// record type and, except for entries, first has Place encode the path. Entries rely on what their
// archive's record left behind: the JSON path, the CSV prefix and the truncated flag. An archive
// must therefore pass through the same writer directly before its own entries. text_ and name_ are
// scratch strings, overwritten from field to field.
constexpr std::string_view kProgramName = "taloris-catalog";
constexpr std::string_view kFilenameLabel = "Filename    : ";
constexpr std::string_view kCutShort = "archive cut short";

void AppendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  // The largest 64-bit value has 20 digits, so 24 places are enough and the conversion's error
  // code needs no check.
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Fills with zeros on the left, so 7 at width 2 gives "07". A value wider than width is written
// whole, not cut.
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
  // Goes from the highest four bits down: a 16-bit checksum uses the shifts 12, 8, 4 and 0, so
  // 0x0A3F keeps its leading zero and prints as 0A3F.
  for (int shift = crc.bits - 4; shift >= 0; shift -= 4) out += kHex[(crc.value >> shift) & 0xF];
}

// "YYYY-MM-DDTHH:MM:SS" from the stamp's numbers; false when it has no
// valid date.
bool AppendStampDate(const Timestamp& time, std::string& out) {
  // Returns before anything is appended, so a CSV date field simply stays empty.
  if (!time.valid) return false;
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
  return true;
}

// The date as a JSON string, or null.
void AppendJsonDate(const Timestamp& time, std::string& out) {
  // The length before the quote is kept so that the quote can be taken back when there turns out
  // to be no date.
  const std::size_t at = out.size();
  out += '"';
  if (AppendStampDate(time, out)) {
    out += '"';
  } else {
    out.resize(at);
    out += "null";
  }
}

void AppendDiagnostic(std::string_view path, std::string_view reason, std::string& out) {
  out += kProgramName;
  out += ": ";
  AppendPathForDisplay(path, out);
  out += ": ";
  out += reason;
  out += '\n';
}

// CSV: path, kind, compressor | name ... deleted | truncated.
constexpr std::string_view kCsvHeader =
    "path,kind,compressor,name,directory,original_size,compressed_size,method,crc,date,deleted,truncated\r\n";
// The entry fields of a row without an entry.
constexpr std::string_view kCsvNoEntry = ",,,,,,,";  // eight empty fields

// The information block of the listing with the path on its first line.
void TextArchive(const taloris::Archive& archive, std::string_view path, std::string& out) {
  // rest is a view into this string, so the block has to stay alive until the end of the function.
  const std::string block = archive.InformationBlock();
  std::string_view rest = block;
  // Removes the first line but leaves its line break, which then ends the new path line. If there
  // is no line break, find returns npos and min limits the removal to the whole block.
  if (rest.starts_with(kFilenameLabel)) rest.remove_prefix(std::min(rest.find('\n'), rest.size()));
  out += '\n';  // as the listing separates archives
  // The sizes differ only when a label line was removed above; a block that starts otherwise is
  // written unchanged.
  if (rest.size() != block.size()) {
    out += kFilenameLabel;
    AppendPathForDisplay(path, out);
  }
  out += rest;
}

}  // namespace

std::string_view CsvHeader() { return kCsvHeader; }

// Prepares the path once in both quoted forms. Both are made here because text_ is soon reused for
// other fields, and json_place_ has to last through all entries of an archive.
void RecordWriter::Place(const Record& record) {
  text_.clear();
  AppendPathAsUtf8(record.path, text_);
  json_place_.clear();
  AppendJsonString(text_, json_place_);
  csv_path_.clear();
  AppendCsvField(text_, csv_path_);
}

void RecordWriter::Write(const Record& record, std::string& output, std::string& diagnostics) {
  switch (record.type) {
    case RecordType::Archive:
      Place(record);
      Archive(record, output);
      // A truncated archive is still written as a record; the message comes on top of it.
      if (record.facts->truncated) AppendDiagnostic(record.path, kCutShort, diagnostics);
      break;
    // No Place here: the entry belongs to the archive written last, whose prepared path is still
    // in force.
    case RecordType::Entry: Entry(record, output); break;
    case RecordType::File:
      Place(record);
      Other(record, output);
      break;
    case RecordType::Error:
      Place(record);
      Error(record, output);
      // CSV and text output have no form for an error, so there this message is the only trace of
      // it.
      AppendDiagnostic(record.path, record.error->message, diagnostics);
      break;
    case RecordType::Unopened:
      Place(record);
      Unopened(record, output);
      break;
  }
}

// In CSV an archive with entries gets no row of its own: its facts are kept as a prefix that Entry
// repeats on every row.
void RecordWriter::Archive(const Record& record, std::string& out) {
  const ArchiveFacts& facts = *record.facts;
  switch (format_) {
    case Format::Jsonl:
      out += R"({"type":"archive","path":)";
      out += json_place_;
      out += R"(,"kind":")";
      out += KindName(facts.kind);
      out += R"(","compressor":)";
      Cp437ToUtf8(facts.compressor, text_);
      AppendJsonString(text_, out);
      out += R"(,"min_version":)";
      // A minimum version of 0 is written as null, not as a number.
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
      Cp437ToUtf8(facts.note, text_);
      AppendJsonString(text_, out);
      out += R"(,"truncated":)";
      out += Bool(facts.truncated);
      out += R"(,"entries":)";
      AppendNumber(facts.entries, out);
      out += "}\n";
      break;
    case Format::Csv:
      // Assigning, not appending, drops the prefix of the previous archive.
      csv_prefix_ = csv_path_;
      csv_prefix_ += ',';
      csv_prefix_ += KindName(facts.kind);
      csv_prefix_ += ',';
      Cp437ToUtf8(facts.compressor, text_);
      AppendCsvField(text_, csv_prefix_);
      csv_prefix_ += ',';
      // Kept apart from the prefix because truncated is the last column, after the entry's own
      // fields.
      truncated_ = facts.truncated;
      // Without this row an archive with no entries would be absent from the CSV. The prefix ends
      // in a comma, so the eight empty fields follow it directly and truncated becomes the
      // twelfth.
      if (facts.entries == 0) {
        out += csv_prefix_;
        out += kCsvNoEntry;
        out += truncated_ ? ",true\r\n" : ",false\r\n";
      }
      break;
    case Format::Text:
      if (record.archive != nullptr) TextArchive(*record.archive, record.path, out);
      break;
  }
}

void RecordWriter::Entry(const Record& record, std::string& out) {
  const taloris::Entry& entry = *record.entry;
  switch (format_) {
    case Format::Jsonl:
      out += R"({"type":"entry","path":)";
      out += json_place_;
      out += R"(,"name":)";
      DisplayName(entry, name_);
      AppendJsonString(name_, out);
      out += R"(,"directory":)";
      out += Bool(entry.directory);
      out += R"(,"original_size":)";
      AppendNumber(entry.original_size, out);
      out += R"(,"compressed_size":)";
      AppendNumber(entry.compressed_size, out);
      out += R"(,"method":)";
      Cp437ToUtf8(entry.method, text_);
      AppendJsonString(text_, out);
      out += R"(,"crc":")";
      AppendCrc(entry.crc, out);
      out += R"(","date":)";
      AppendJsonDate(entry.time, out);
      out += R"(,"deleted":)";
      out += Bool(entry.deleted);
      out += R"(,"security_mark":)";
      Cp437ToUtf8(entry.security_mark, text_);
      AppendJsonString(text_, out);
      out += "}\n";
      break;
    case Format::Csv:
      // The prefix already ends in a comma, so the name follows without one.
      out += csv_prefix_;
      DisplayName(entry, name_);
      AppendCsvField(name_, out);
      out += ',';
      out += Bool(entry.directory);
      out += ',';
      AppendNumber(entry.original_size, out);
      out += ',';
      AppendNumber(entry.compressed_size, out);
      out += ',';
      Cp437ToUtf8(entry.method, text_);
      AppendCsvField(text_, out);
      out += ',';
      AppendCrc(entry.crc, out);
      out += ',';
      // The result is ignored on purpose: without a valid date the field between the two commas is
      // empty.
      AppendStampDate(entry.time, out);
      out += ',';
      out += Bool(entry.deleted);
      out += truncated_ ? ",true\r\n" : ",false\r\n";
      break;
    case Format::Text:
      // RunCatalog requests these lines from the library only for the text format.
      out += entry.listing_line;
      out += '\n';
      break;
  }
}

void RecordWriter::Other(const Record&, std::string& out) {
  switch (format_) {
    case Format::Jsonl:
      out += R"({"type":"file","path":)";
      out += json_place_;
      out += R"(,"kind":null})";
      // Inside the raw string above, \n would be a backslash and a letter, so the line end is
      // added separately.
      out += '\n';
      break;
    case Format::Csv:
      out += csv_path_;
      // Three commas end the path and the empty kind and compressor, seven more lie between the
      // eight entry fields, and the last one opens an empty truncated: eleven commas for the
      // header's twelve columns.
      out += ",,,";
      out += kCsvNoEntry;
      out += ",\r\n";
      break;
    case Format::Text: break;
  }
}

// Only JSON Lines mentions these; Write adds no diagnostic for them, so the other formats pass
// over them silently.
void RecordWriter::Unopened(const Record& record, std::string& out) {
  if (format_ != Format::Jsonl) return;
  out += R"({"type":"unopened","path":)";
  out += json_place_;
  out += R"(,"reason":)";
  AppendJsonString(record.error->message, out);
  out += "}\n";
}

void RecordWriter::Error(const Record& record, std::string& out) {
  if (format_ != Format::Jsonl) return;
  out += R"({"type":"error","path":)";
  out += json_place_;
  out += R"(,"error":)";
  AppendJsonString(record.error->message, out);
  out += "}\n";
}

}  // namespace taloris::catalog
