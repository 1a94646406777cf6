// SPDX-License-Identifier: BSD-2-Clause
// Records as JSON Lines, CSV rows or listing text.
#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/put.hpp"
#include "taloris/catalog_format.hpp"

namespace taloris::catalog {
namespace {

constexpr std::string_view kProgramName = "taloris-catalog";
constexpr std::string_view kFilenameLabel = "Filename    : ";
constexpr std::string_view kCutShort = "archive cut short";

void AppendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string_view Bool(bool value) { return value ? "true" : "false"; }

// The two hexadecimal digits of every byte, "00" to "FF".
constexpr std::array<char, 512> kHexPairs = [] {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::array<char, 512> pairs{};
  for (std::size_t i = 0; i < 256; ++i) {
    pairs[2 * i] = kHex[i >> 4];
    pairs[2 * i + 1] = kHex[i & 0xF];
  }
  return pairs;
}();

// The listing's digits: 8 for a 32-bit checksum, 4 for a 16-bit one; a
// width that is no whole number of bytes (a checksum made by hand) one
// digit at a time.
void PutCrc(const Checksum& crc, Room& out) {
  if (crc.bits == 32 || crc.bits == 16) {
    for (int shift = crc.bits - 8; shift >= 0; shift -= 8) {
      out.Put(std::string_view(&kHexPairs[2 * ((crc.value >> shift) & 0xFF)], 2));
    }
    return;
  }
  for (int shift = crc.bits - 4; shift >= 0; shift -= 4) out.Put(kHexPairs[2 * ((crc.value >> shift) & 0xF) + 1]);
}

// The most an entry's line takes beside its texts: its field names, its
// numbers and its date.
constexpr std::size_t kEntryRoom = 512;
// The most a CSV row's end takes beside its texts.
constexpr std::size_t kRowEndRoom = 64;
// The most the content fields take (--test, --hash): their names, a
// status, a CRC, a size, a date and three hex hashes.
constexpr std::size_t kContentRoom = 384;
// An archive id's field: its name and at most twenty digits.
constexpr std::size_t kIdRoom = 48;


// A file's modification time as a stamp the date writers know.
Timestamp StampOf(const Content& content) {
  Timestamp stamp;
  stamp.kind = TimeKind::Unix;
  stamp.valid = content.timed && content.mtime >= 0 && content.mtime <= 0xFFFFFFFF;
  stamp.unix_seconds = stamp.valid ? static_cast<std::uint32_t>(content.mtime) : 0;
  return stamp;
}

// The content fields, in JSON after a record's others or as CSV fields
// behind its security mark: an entry's data test and CRC-32, a file's
// size and time, and the hashes. `entry`: an entry record's fields.
// `image`: a file inside an image, whose size and time the image gives
// where nothing measured them.
template <typename Out>
void PutContent(const Content* content, bool entry, Out& out, bool json, const FileFacts* image = nullptr) {
  const auto key = [&](std::string_view name) {
    if (json) {
      out.Put(",\"");
      out.Put(name);
      out.Put("\":");
    } else {
      out.Put(',');
    }
  };
  const auto none = [&] {
    if (json) out.Put("null");
  };
  const auto text = [&](std::string_view value) {
    if (value.empty()) return none();
    if (json) out.Put('"');
    out.Put(value);
    if (json) out.Put('"');
  };
  const DataResult* data = content != nullptr ? content->data : nullptr;
  const bool tested = data != nullptr && content->tested;
  if (json ? entry : true) {
    key("data");
    if (tested) {
      text(DataStatusText(data->status));
    } else {
      none();
    }
    key("crc32");
    if (data != nullptr && data->complete) {
      char hex[8];
      for (int i = 0; i < 8; ++i) hex[i] = "0123456789ABCDEF"[(data->crc32 >> (28 - 4 * i)) & 0xF];
      text(std::string_view(hex, 8));
    } else {
      none();
    }
  }
  if (json ? !entry : true) {
    key("size");
    if (!entry && content != nullptr && content->measured) {
      out.Number(content->size);
    } else if (!entry && image != nullptr) {
      out.Number(image->size);
    } else {
      none();
    }
    key("mtime");
    Timestamp stamp = content != nullptr && !entry ? StampOf(*content) : Timestamp{};
    if (!stamp.valid && !entry && image != nullptr) stamp = image->modified;
    if (stamp.valid) {
      if (json) out.Put('"');
      out.IsoDate(stamp);
      if (json) out.Put('"');
    } else {
      none();
    }
  }
  const HashValues* hashes = content != nullptr ? content->hashes : nullptr;
  key("sha256");
  text(hashes != nullptr ? std::string_view(hashes->sha256) : std::string_view());
  key("md5");
  text(hashes != nullptr ? std::string_view(hashes->md5) : std::string_view());
  key("sha1");
  text(hashes != nullptr ? std::string_view(hashes->sha1) : std::string_view());
}

// The path and the way inside it, for people: "CD.ISO > GAMES/DEMO.ZIP".
void AppendPlaceForDisplay(const Record& record, std::string& out) {
  AppendPathForDisplay(record.path, out);
  for (const Step& step : record.inside) {
    out += " > ";
    AppendPathForDisplay(step.text, out);
  }
}

void AppendDiagnostic(const Record& record, std::string_view reason, std::string& out) {
  out += kProgramName;
  out += ": ";
  AppendPlaceForDisplay(record, out);
  out += ": ";
  out += reason;
  out += '\n';
}

// A stamp as a JSON string, null when it names no date.
void AppendJsonDate(const Timestamp& time, std::string& out) {
  out += '"';
  if (AppendIsoDate(time, out)) {
    out += '"';
  } else {
    out.back() = 'n';
    out += "ull";
  }
}

// The bytes of a name or path as a base64 JSON string when its text is not
// the bytes themselves, otherwise null.
void AppendJsonBytes(std::string_view bytes, std::string_view text, std::string& out) {
  if (bytes == text) {
    out += "null";
    return;
  }
  out += '"';
  AppendBase64(bytes, out);
  out += '"';
}

// The metadata fields of an entry and of an archive: a comment's text and
// bytes, a static host name and numbers.
constexpr std::size_t kMetadataRoom = 192;
std::size_t CommentRoom(std::string_view stored, std::string_view text, Format format) {
  return (format == Format::Csv ? CsvFieldRoom(text.size()) : JsonStringRoom(text.size())) +
         Base64Room(stored.size());
}
std::size_t MetadataRoom(const taloris::Entry& entry, Format format) {
  return kMetadataRoom + CommentRoom(entry.comment, entry.comment_text, format);
}

// ,"comment":...,"comment_bytes":...: null without a comment, the bytes
// null when the text is the bytes themselves.
void PutJsonComment(std::string_view stored, std::string_view text, Room& out) {
  out.Put(R"(,"comment":)");
  if (stored.empty()) {
    out.Put(R"(null,"comment_bytes":null)");
    return;
  }
  out.Json(text);
  out.Put(R"(,"comment_bytes":)");
  if (SameBytes(stored, text)) {
    out.Put("null");
  } else {
    out.Put('"');
    out.Base64(stored);
    out.Put('"');
  }
}

// A host name is a static ASCII text of the readers' tables.
void PutJsonHost(std::string_view host, Room& out) {
  out.Put(R"(,"host_os":)");
  if (host.empty()) {
    out.Put("null");
  } else {
    out.Json(host);
  }
}

void PutJsonNumber(const std::optional<std::uint32_t>& value, Room& out) {
  if (value) {
    out.Number(*value);
  } else {
    out.Put("null");
  }
}

void PutJsonEntryMetadata(const taloris::Entry& entry, Room& out) {
  PutJsonComment(entry.comment, entry.comment_text, out);
  PutJsonHost(entry.host_os, out);
  out.Put(R"(,"attributes":)");
  PutJsonNumber(entry.attributes, out);
  out.Put(R"(,"unix_mode":)");
  PutJsonNumber(entry.unix_mode, out);
  out.Put(R"(,"encrypted":)");
  out.Bool(entry.encrypted);
  out.Put(R"(,"utc_time":)");
  out.Put('"');
  if (entry.utc_time && out.UtcTime(*entry.utc_time)) {
    out.Put('"');
  } else {
    out.Back(1);
    out.Put("null");
  }
}

// The CSV fields: text, bytes (empty when the text is the bytes).
void PutCsvComment(std::string_view stored, std::string_view text, Room& out) {
  out.Put(',');
  out.Csv(text);
  out.Put(',');
  if (!SameBytes(stored, text)) out.Base64(stored);
}

// ,comment,comment_bytes,host_os,attributes,unix_mode,entry_encrypted,
// utc_time of an entry; empty fields for a row without one.
void PutCsvEntryMetadata(const taloris::Entry* entry, Room& out) {
  if (entry == nullptr) {
    out.Put(",,,,,,,");
    return;
  }
  PutCsvComment(entry->comment, entry->comment_text, out);
  out.Put(',');
  out.Put(entry->host_os);
  for (const auto& number : {entry->attributes, entry->unix_mode}) {
    out.Put(',');
    if (number) out.Number(*number);
  }
  out.Put(',');
  out.Bool(entry->encrypted);
  out.Put(',');
  if (entry->utc_time) out.UtcTime(*entry->utc_time);
}

// CSV: path, kind, compressor | name ... deleted | truncated | time_kind,
// crc_bits | path_bytes | name_bytes | inside | the archive's other facts
// | security_mark | the archive's metadata | the entry's metadata.
constexpr std::string_view kCsvHeader =
    "path,kind,compressor,name,directory,original_size,compressed_size,method,crc,date,deleted,truncated,"
    "time_kind,crc_bits,path_bytes,name_bytes,inside,min_version,self_extractor,encrypted,solid,locked,"
    "security_envelope,note,entries,security_mark,archive_comment,archive_comment_bytes,archive_host_os,"
    "comment,comment_bytes,host_os,attributes,unix_mode,entry_encrypted,utc_time,data,crc32,size,mtime,sha256,md5,"
    "sha1,type,label,created,joliet,rock_ridge,raw_sectors,partition,archive_id,normalized_name,volume_set,"
    "volume_index,continues,continued\r\n";
// The volume fields of a row that is about no archive.
constexpr std::string_view kCsvNoVolume = ",,,,";
// The metadata fields of a row without an archive and an entry.
constexpr std::string_view kCsvNoMetadata = ",,,,,,,,,,";  // ten empty fields
// The archive and security_mark fields of a row without an archive.
constexpr std::string_view kCsvNoArchive = ",,,,,,,,,";  // nine empty fields
// The fields from type on of an entry's row and of an archive's own row.
constexpr std::string_view kCsvEntryEnd = ",entry,,,,,,";
constexpr std::string_view kCsvArchiveEnd = ",archive,,,,,,";
constexpr std::string_view kCsvFileEnd = ",file,,,,,,,,";  // no archive_id or normalized_name
// The entry fields of a row without an entry.
constexpr std::string_view kCsvNoEntry = ",,,,,,,";  // eight empty fields

// The information block of the listing with the path on its first line.
void TextArchive(const Record& record, std::string& out) {
  const taloris::Archive& archive = *record.archive;
  const std::string block = archive.InformationBlock();
  std::string_view rest = block;
  if (rest.starts_with(kFilenameLabel)) rest.remove_prefix(std::min(rest.find('\n'), rest.size()));
  out += '\n';  // as the listing separates archives
  if (rest.size() != block.size()) {
    out += kFilenameLabel;
    AppendPlaceForDisplay(record, out);
  }
  out += rest;
}

bool IsDamaged(const Content* content) {
  return content != nullptr && content->tested && content->data != nullptr && IsDamage(content->data->status);
}

// "crc mismatch (stored CRC 1A2B3C4D, decoded 5E6F7A8B)".
void AppendDamage(const DataResult& data, std::string& out) {
  out += DataStatusText(data.status);
  if (data.message.empty()) return;
  out += " (";
  AppendPathForDisplay(data.message, out);
  out += ')';
}

void AppendJsonContent(const Content* content, bool entry, std::string& out, const FileFacts* image = nullptr) {
  RoomAtEnd room(out, kContentRoom);
  PutContent(content, entry, room, true, image);
}

// ,"volume_set":...,"volume_index":... (JSON) or ,set,index (CSV) of an
// archive: null or empty for a plain archive, as for a volume whose name
// follows no naming.
void AppendVolumeFields(const VolumePlace& place, Format format, std::string& text, std::string& out) {
  const bool json = format == Format::Jsonl;
  out += json ? R"(,"volume_set":)" : ",";
  if (!place.set.empty()) {
    text.clear();
    AppendPathAsUtf8(place.set, text);
    if (json) {
      AppendJsonString(text, out);
    } else {
      AppendCsvField(text, out);
    }
  } else if (json) {
    out += "null";
  }
  out += json ? R"(,"volume_index":)" : ",";
  if (place.index) {
    AppendNumber(*place.index, out);
  } else if (json) {
    out += "null";
  }
}

// The entry's ,"continues":..,"continued":.. or ,continues,continued.
void PutContinuation(const taloris::Entry& entry, bool json, Room& out) {
  out.Put(json ? R"(,"continues":)" : ",");
  out.Bool(entry.continues);
  out.Put(json ? R"(,"continued":)" : ",");
  out.Bool(entry.continued);
}
constexpr std::size_t kContinuationRoom = 40;

}  // namespace

std::string_view CsvHeader() { return kCsvHeader; }

void DescribeContent(const Content* content, ContentTexts& out) {
  out = {};
  if (content == nullptr) return;
  if (const DataResult* data = content->data; data != nullptr) {
    if (content->tested) out.data = DataStatusText(data->status);
    if (data->complete) out.crc32 = Crc32Hex(data->crc32);
  }
  out.measured = content->measured;
  out.size = content->size;
  if (const Timestamp stamp = StampOf(*content); stamp.valid) AppendIsoDate(stamp, out.mtime);
  if (content->hashes != nullptr) {
    out.sha256 = content->hashes->sha256;
    out.md5 = content->hashes->md5;
    out.sha1 = content->hashes->sha1;
  }
}

void AppendJsonInside(std::span<const Step> inside, std::string& out) {
  out += '[';
  for (const Step& step : inside) {
    if (out.back() != '[') out += ',';
    out += R"({"kind":)";
    AppendJsonString(step.kind, out);
    out += R"(,"name":)";
    AppendJsonString(step.text, out);
    out += R"(,"name_bytes":)";
    AppendJsonBytes(step.name, step.text, out);
    if (step.partition != 0) {
      out += R"(,"partition":)";
      AppendNumber(step.partition, out);
    }
    out += '}';
  }
  out += ']';
}

void RecordWriter::Place(const Record& record) {
  place_facts_ = record.facts;
  entry_parts_made_ = false;
  text_.clear();
  AppendPathAsUtf8(record.path, text_);
  json_path_.clear();
  AppendJsonString(text_, json_path_);
  json_path_bytes_ = R"(,"path_bytes":)";
  AppendJsonBytes(record.path, text_, json_path_bytes_);
  json_inside_ = R"(,"inside":)";
  AppendJsonInside(record.inside, json_inside_);
  csv_path_.clear();
  AppendCsvField(text_, csv_path_);
  // The row's last fields but name_bytes: path_bytes and inside.
  csv_path_bytes_.clear();
  if (record.path != text_) AppendBase64(record.path, csv_path_bytes_);
  csv_inside_.clear();
  if (!record.inside.empty()) {
    text_.clear();
    AppendJsonInside(record.inside, text_);
    AppendCsvField(text_, csv_inside_);
  }
  volume_fields_.clear();
  if (record.facts != nullptr) AppendVolumeFields(record.facts->volume, format_, text_, volume_fields_);
  if (format_ == Format::Csv && record.facts != nullptr) {
    // The archive's own fields begin each of its rows.
    const ArchiveFacts& facts = *record.facts;
    csv_prefix_ = csv_path_;
    csv_prefix_ += ',';
    csv_prefix_ += KindName(facts.kind);
    csv_prefix_ += ',';
    Cp437ToUtf8(facts.compressor, text_);
    AppendCsvField(text_, csv_prefix_);
    csv_prefix_ += ',';
    truncated_ = facts.truncated;
    CsvArchiveFacts(facts);
  }
}

// ",min_version,self_extractor,encrypted,solid,locked,security_envelope,
// note,entries" of the archive, the same in each of its rows.
void RecordWriter::CsvArchiveFacts(const ArchiveFacts& facts) {
  csv_archive_.clear();
  csv_archive_ += ',';
  if (facts.min_version != 0) AppendNumber(facts.min_version, csv_archive_);
  for (const bool flag : {facts.self_extractor, facts.encrypted, facts.solid, facts.locked, facts.security_envelope}) {
    csv_archive_ += ',';
    csv_archive_ += Bool(flag);
  }
  csv_archive_ += ',';
  Cp437ToUtf8(facts.note, text_);
  AppendCsvField(text_, csv_archive_);
  csv_archive_ += ',';
  AppendNumber(facts.entries, csv_archive_);
  // The archive's metadata, behind the security mark of each row.
  csv_archive_metadata_.clear();
  RoomAtEnd room(csv_archive_metadata_, kMetadataRoom + CommentRoom(facts.comment, facts.comment_text, format_));
  PutCsvComment(facts.comment, facts.comment_text, room);
  room.Put(',');
  room.Put(facts.host_os);
}

std::size_t RecordWriter::CsvRowEndRoom(const taloris::Entry* entry, std::string_view mark) const {
  std::size_t room = kRowEndRoom + kContentRoom + kCsvArchiveEnd.size() + kIdRoom + csv_path_bytes_.size() +
                     csv_inside_.size() +
                     csv_archive_.size() + csv_archive_metadata_.size() + volume_fields_.size() + kContinuationRoom;
  if (entry != nullptr) {
    room += Base64Room(entry->name.size()) + mark.size() + MetadataRoom(*entry, format_) +
            CsvFieldRoom(entry->name_text.size());
  }
  return room;
}

void RecordWriter::CsvRowEnd(const taloris::Entry* entry, std::string_view mark, const Content* content,
                             Room& row) const {
  row.Put(',');
  row.Bool(truncated_);
  row.Put(',');
  if (entry != nullptr) {
    row.Put(TimeKindName(entry->time.kind));
    row.Put(',');
    if (entry->crc.bits != 0) row.Number(entry->crc.bits);
  } else {
    row.Put(',');
  }
  row.Put(',');
  row.Put(csv_path_bytes_);
  row.Put(',');
  if (entry != nullptr && !SameBytes(entry->name_text, entry->name)) row.Base64(entry->name);
  if (entry != nullptr) {
    row.Put(entry_tail_);
  } else {
    row.Put(',');
    row.Put(csv_inside_);
    row.Put(csv_archive_);
    row.Put(',');
  }
  row.Put(mark);
  row.Put(csv_archive_metadata_);
  PutCsvEntryMetadata(entry, row);
  PutContent(content, entry != nullptr, row, false);
  row.Put(entry != nullptr ? kCsvEntryEnd : kCsvArchiveEnd);
  row.Put(',');
  row.Number(archive_id_);
  row.Put(',');
  if (entry != nullptr) row.Csv(NormalizedName(entry->name_text, normalized_));
  row.Put(volume_fields_);
  if (entry != nullptr) {
    PutContinuation(*entry, false, row);
  } else {
    row.Put(",,");
  }
  row.Put("\r\n");
}

void RecordWriter::Write(const Record& record, std::string& output, std::string& diagnostics) {
  switch (record.type) {
    case RecordType::Archive:
      archive_id_ = record.archive_id;
      Place(record);
      Archive(record, output);
      if (record.facts->truncated) AppendDiagnostic(record, kCutShort, diagnostics);
      break;
    case RecordType::Entry:
      archive_id_ = record.archive_id;
      if (record.facts != place_facts_) Place(record);  // back from an archive inside this one
      Entry(record, output);
      if (IsDamaged(record.content)) {
        text_.clear();
        AppendPathForDisplay(record.entry->name_text, text_);
        text_ += ": ";
        AppendDamage(*record.content->data, text_);
        AppendDiagnostic(record, text_, diagnostics);
      }
      break;
    case RecordType::File:
      Place(record);
      Other(record, output);
      break;
    case RecordType::Error:
      Place(record);
      Error(record, output);
      AppendDiagnostic(record, record.error->message, diagnostics);
      break;
    case RecordType::Unopened:
      Place(record);
      Unopened(record, output);
      break;
    case RecordType::Volume:
      Place(record);
      VolumeRecord(*record.volume, output);
      break;
  }
}

void RecordWriter::Archive(const Record& record, std::string& out) {
  const ArchiveFacts& facts = *record.facts;
  switch (format_) {
    case Format::Jsonl:
      out += R"({"type":"archive","path":)";
      out += json_path_;
      out += R"(,"kind":")";
      out += KindName(facts.kind);
      out += R"(","compressor":)";
      Cp437ToUtf8(facts.compressor, text_);
      AppendJsonString(text_, out);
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
      Cp437ToUtf8(facts.note, text_);
      AppendJsonString(text_, out);
      out += R"(,"truncated":)";
      out += Bool(facts.truncated);
      out += R"(,"entries":)";
      AppendNumber(facts.entries, out);
      out += json_path_bytes_;
      out += json_inside_;
      {
        RoomAtEnd room(out, kMetadataRoom + CommentRoom(facts.comment, facts.comment_text, format_));
        PutJsonComment(facts.comment, facts.comment_text, room);
        PutJsonHost(facts.host_os, room);
      }
      AppendJsonContent(record.content, false, out);
      out += R"(,"id":)";
      AppendNumber(record.archive_id, out);
      out += volume_fields_;
      out += "}\n";
      break;
    case Format::Csv:
      if (facts.entries == 0) {
        RoomAtEnd row(out, csv_prefix_.size() + kCsvNoEntry.size() + CsvRowEndRoom(nullptr, {}));
        row.Put(csv_prefix_);
        row.Put(kCsvNoEntry);
        CsvRowEnd(nullptr, {}, record.content, row);
      }
      break;
    case Format::Text:
      if (record.archive != nullptr) TextArchive(record, out);
      break;
  }
}

void RecordWriter::Entry(const Record& record, std::string& out) {
  const taloris::Entry& entry = *record.entry;
  switch (format_) {
    case Format::Jsonl: JsonEntry(entry, record.content, out); break;
    case Format::Csv: CsvEntry(entry, record.content, out); break;
    case Format::Text:
      out += entry.listing_line;
      out += '\n';
      if (IsDamaged(record.content)) {
        out += "Damaged     : ";
        AppendPathForDisplay(entry.name_text, out);
        out += ": ";
        AppendDamage(*record.content->data, out);
        out += '\n';
      }
      break;
  }
}

void RecordWriter::JsonEntry(const taloris::Entry& entry, const Content* content, std::string& out) {
  if (!entry_parts_made_) MakeEntryParts();
  const std::string_view method = Shared(method_, entry.method);
  // Most entries have no security mark.
  const std::string_view mark = entry.security_mark.empty() ? R"("")" : Shared(mark_, entry.security_mark);
  const bool name_is_bytes = SameBytes(entry.name, entry.name_text);
  Room line(LineRoom(kEntryRoom + kContentRoom + json_path_.size() + json_path_bytes_.size() + json_inside_.size() +
                     JsonStringRoom(entry.name_text.size()) + method.size() + mark.size() +
                     Base64Room(entry.name.size()) + MetadataRoom(entry, format_) + kIdRoom +
                     JsonStringRoom(entry.name_text.size()) + kContinuationRoom));
  line.Put(entry_head_);
  const char* const name_at = line.At();
  line.Json(entry.name_text);
  const char* const name_end = line.At();
  line.Put(R"(,"directory":)");
  line.Bool(entry.directory);
  line.Put(R"(,"original_size":)");
  line.Number(entry.original_size);
  line.Put(R"(,"compressed_size":)");
  line.Number(entry.compressed_size);
  line.Put(R"(,"method":)");
  line.Put(method);
  line.Put(R"(,"crc":")");
  PutCrc(entry.crc, line);
  line.Put(R"(","date":")");
  if (line.IsoDate(entry.time)) {
    line.Put('"');
  } else {
    line.Back(1);
    line.Put("null");
  }
  line.Put(R"(,"deleted":)");
  line.Bool(entry.deleted);
  line.Put(R"(,"security_mark":)");
  line.Put(mark);
  if (entry.time.kind == TimeKind::Dos) {
    line.Put(R"(,"time_kind":"dos")");
  } else if (entry.time.kind == TimeKind::Unix) {
    line.Put(R"(,"time_kind":"unix")");
  } else {
    line.Put(R"(,"time_kind":null)");
  }
  line.Put(R"(,"crc_bits":)");
  if (entry.crc.bits == 0) {
    line.Put("null");
  } else {
    line.Number(entry.crc.bits);
  }
  line.Put(entry_bytes_);
  if (name_is_bytes) {
    line.Put("null");
  } else {
    line.Put('"');
    line.Base64(entry.name);
    line.Put('"');
  }
  line.Put(entry_tail_);
  PutJsonEntryMetadata(entry, line);
  PutContent(content, true, line, true);
  line.Put(R"(,"archive_id":)");
  line.Number(archive_id_);
  line.Put(R"(,"normalized_name":)");
  const std::string_view normalized = NormalizedName(entry.name_text, normalized_);
  if (normalized.data() == entry.name_text.data() && normalized.size() == entry.name_text.size()) {
    line.Put(std::string_view(name_at, static_cast<std::size_t>(name_end - name_at)));  // the name as written
  } else {
    line.Json(normalized);
  }
  PutContinuation(entry, true, line);
  line.Put("}\n");
  AppendLine(line, out);
}

void RecordWriter::CsvEntry(const taloris::Entry& entry, const Content* content, std::string& out) {
  if (!entry_parts_made_) MakeEntryParts();
  const std::string_view method = Shared(method_, entry.method);
  const std::string_view mark = entry.security_mark.empty() ? "" : Shared(mark_, entry.security_mark);
  Room row(LineRoom(kEntryRoom + csv_prefix_.size() + CsvFieldRoom(entry.name_text.size()) + method.size() +
                    CsvRowEndRoom(&entry, mark)));
  row.Put(csv_prefix_);
  row.Csv(entry.name_text);
  row.Put(',');
  row.Bool(entry.directory);
  row.Put(',');
  row.Number(entry.original_size);
  row.Put(',');
  row.Number(entry.compressed_size);
  row.Put(',');
  row.Put(method);
  row.Put(',');
  PutCrc(entry.crc, row);
  row.Put(',');
  row.IsoDate(entry.time);
  row.Put(',');
  row.Bool(entry.deleted);
  CsvRowEnd(&entry, mark, content, row);
  AppendLine(row, out);
}

void RecordWriter::MakeEntryParts() {
  entry_head_.clear();
  entry_bytes_.clear();
  entry_tail_.clear();
  if (format_ == Format::Jsonl) {
    entry_head_ += R"({"type":"entry","path":)";
    entry_head_ += json_path_;
    entry_head_ += R"(,"name":)";
    entry_bytes_ += json_path_bytes_;
    entry_bytes_ += R"(,"name_bytes":)";
    entry_tail_ += json_inside_;
  } else {
    entry_tail_ += ',';
    entry_tail_ += csv_inside_;
    entry_tail_ += csv_archive_;
    entry_tail_ += ',';
  }
  entry_parts_made_ = true;
}

std::string_view RecordWriter::Shared(SharedField& field, std::string_view stored) {
  if (field.made && SameBytes(stored, field.stored)) return field.text;
  {
    field.stored.assign(stored);
    field.text.clear();
    const std::string_view utf8 = Cp437AsUtf8(stored, text_);
    if (format_ == Format::Csv) {
      AppendCsvField(utf8, field.text);
    } else {
      AppendJsonString(utf8, field.text);
    }
    field.made = true;
  }
  return field.text;
}

char* RecordWriter::LineRoom(std::size_t most) {
  if (line_.size() < most) line_.resize(most);
  return line_.data();
}

void RecordWriter::AppendLine(const Room& line, std::string& out) const {
  out.append(line_.data(), static_cast<std::size_t>(line.At() - line_.data()));
}

void RecordWriter::Other(const Record& record, std::string& out) {
  switch (format_) {
    case Format::Jsonl:
      out += R"({"type":"file","path":)";
      out += json_path_;
      out += R"(,"kind":null)";
      out += json_path_bytes_;
      out += json_inside_;
      AppendJsonContent(record.content, false, out, record.file);
      out += "}\n";
      break;
    case Format::Csv:
      // path, then empty fields from kind to crc_bits, path_bytes, an
      // empty name_bytes, inside, no archive's facts, and the file's size
      // and time where an image gives them.
      out += csv_path_;
      out += ",,,";
      out += kCsvNoEntry;
      out += ",,,,";
      out += csv_path_bytes_;
      out += ",,";
      out += csv_inside_;
      out += kCsvNoArchive;
      out += kCsvNoMetadata;
      {
        RoomAtEnd row(out, kContentRoom);
        PutContent(record.content, false, row, false, record.file);
      }
      out += kCsvFileEnd;
      out += kCsvNoVolume;
      out += "\r\n";
      break;
    case Format::Text: break;
  }
}

void RecordWriter::VolumeRecord(const taloris::catalog::Volume& volume, std::string& out) {
  switch (format_) {
    case Format::Jsonl:
      out += R"({"type":"volume","path":)";
      out += json_path_;
      out += R"(,"kind":)";
      AppendJsonString(volume.kind, out);
      out += R"(,"label":)";
      AppendJsonString(volume.label, out);
      out += R"(,"created":)";
      AppendJsonDate(volume.created, out);
      out += R"(,"size":)";
      AppendNumber(volume.size, out);
      out += R"(,"joliet":)";
      out += Bool(volume.joliet);
      out += R"(,"rock_ridge":)";
      out += Bool(volume.rock_ridge);
      out += R"(,"raw_sectors":)";
      out += Bool(volume.raw_sectors);
      out += R"(,"partition":)";
      if (volume.partition != 0) {
        AppendNumber(volume.partition, out);
      } else {
        out += "null";
      }
      out += json_path_bytes_;
      out += json_inside_;
      out += "}\n";
      break;
    case Format::Csv:
      // path and kind, empty fields up to path_bytes, an empty
      // name_bytes, inside, no archive's facts, then the volume's own.
      out += csv_path_;
      out += ',';
      out += volume.kind;
      out += ",,";
      out += kCsvNoEntry;
      out += ",,,,";
      out += csv_path_bytes_;
      out += ",,";
      out += csv_inside_;
      out += kCsvNoArchive;
      out += kCsvNoMetadata;
      // No data, CRC-32, its size, no time and no hashes.
      out += ",,,";
      AppendNumber(volume.size, out);
      out += ",,,,";
      out += ",volume,";
      AppendCsvField(volume.label, out);
      out += ',';
      AppendIsoDate(volume.created, out);
      out += ',';
      out += Bool(volume.joliet);
      out += ',';
      out += Bool(volume.rock_ridge);
      out += ',';
      out += Bool(volume.raw_sectors);
      out += ',';
      if (volume.partition != 0) AppendNumber(volume.partition, out);
      out += ",,";  // no archive_id or normalized_name
      out += kCsvNoVolume;
      out += "\r\n";
      break;
    case Format::Text: break;
  }
}

void RecordWriter::Unopened(const Record& record, std::string& out) {
  Problem(R"({"type":"unopened","path":)", R"(,"reason":)", record, out);
}

void RecordWriter::Error(const Record& record, std::string& out) {
  Problem(R"({"type":"error","path":)", R"(,"error":)", record, out);
}

// A record that is a message about its place: JSON Lines only.
void RecordWriter::Problem(std::string_view head, std::string_view key, const Record& record, std::string& out) {
  if (format_ != Format::Jsonl) return;
  out += head;
  out += json_path_;
  out += key;
  AppendJsonString(record.error->message, out);
  out += json_path_bytes_;
  out += json_inside_;
  out += "}\n";
}

}  // namespace taloris::catalog
