// SPDX-License-Identifier: BSD-2-Clause
#include "catalog_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "taloris/text.hpp"

namespace taloris_python {
namespace {

using taloris::catalog::Record;
using taloris::catalog::RecordType;

constexpr std::string_view kProgramName = "taloris-catalog";
constexpr std::string_view kCutShort = "archive cut short";

// The largest 64-bit value has 20 decimal digits, so the 24 characters hold every value and the
// conversion's error code needs no check.
void AppendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::string_view Bool(bool value) { return value ? "true" : "false"; }

// Writes one upper-case digit for each four bits, highest first and with leading zeros: 16 bits
// holding 0x2B give shifts 12, 8, 4 and 0, hence 002B. With 0 bits the shift starts at -4, nothing
// is written, and the caller's quotes enclose an empty string.
void AppendCrc(const taloris::Checksum& crc, std::string& out) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (int shift = crc.bits - 4; shift >= 0; shift -= 4) out += kHex[(crc.value >> shift) & 0xF];
}

// The opening quote goes out before it is known whether the stamp yields a date. On failure,
// cutting back to the remembered length drops the quote and anything written after it, so that a
// bare null takes its place.
void AppendJsonDate(const taloris::Timestamp& time, std::string& out) {
  const std::size_t at = out.size();
  out += '"';
  if (taloris::catalog::AppendIsoDate(time, out)) {
    out += '"';
  } else {
    out.resize(at);
    out += "null";
  }
}

constexpr std::array<char, 0x20> kShortEscapes = [] {
  std::array<char, 0x20> table{};
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

void AppendUnicodeEscape(unsigned code, std::string& out) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += "\\u00";
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// `text` (valid UTF-8) as a JSON string; every C0 and C1 control character
// and DEL escaped.
void AppendJsonString(std::string_view text, std::string& out) {
  out += '"';
  // Start of the stretch not copied yet. Bytes that need no escape are only passed over, then
  // copied in one append when an escape or the end of the text is reached.
  std::size_t plain = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    const bool c1 = byte == 0xC2 && at + 1 < text.size() && static_cast<std::uint8_t>(text[at + 1]) >= 0x80 &&
                    static_cast<std::uint8_t>(text[at + 1]) <= 0x9F;
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F && !c1) continue;
    out.append(text, plain, at - plain);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (c1) {
      AppendUnicodeEscape(static_cast<std::uint8_t>(text[at + 1]), out);
      // Both bytes of the pair are used up; without this step the second one would be copied as
      // plain text after its own escape.
      ++at;
    } else if (byte < 0x20 && kShortEscapes[byte] != 0) {
      out += '\\';
      out += kShortEscapes[byte];
    } else {
      AppendUnicodeEscape(byte, out);
    }
    plain = at + 1;
  }
  out.append(text, plain);
  out += '"';
}

// AppendJsonString expects UTF-8, so the text is converted first. The caller lends `scratch`,
// which lets the fields of one record share a buffer.
void AppendText(std::string_view cp437, std::string& scratch, std::string& out) {
  taloris::Cp437ToUtf8(cp437, scratch);
  AppendJsonString(scratch, out);
}

// For messages rather than JSON, so nothing is escaped here: displayable UTF-8 passes unchanged,
// and other text is read as code page 437.
void AppendForDisplay(std::string_view text, std::string& out) {
  if (taloris::IsDisplayableUtf8(text)) {
    out += text;
  } else {
    out += taloris::Cp437ToUtf8(text);
  }
}

// Builds one line from the outermost file inwards, such as "taloris-catalog: a.zip > b.zip:
// archive cut short". It starts from the record's stored path, not from the converted text in the
// JSON.
void AppendDiagnostic(const Record& record, std::string_view reason, std::string& out) {
  out += kProgramName;
  out += ": ";
  AppendForDisplay(record.path, out);
  for (const taloris::catalog::Step& step : record.inside) {
    out += " > ";
    AppendForDisplay(step.text, out);
  }
  out += ": ";
  out += reason;
  out += '\n';
}

// Bytes as a base64 JSON string when their text is not the bytes
// themselves, otherwise null.
void AppendJsonBytes(std::string_view bytes, std::string_view text, std::string& out) {
  if (bytes == text) {
    out += "null";
    return;
  }
  out += '"';
  taloris::catalog::AppendBase64(bytes, out);
  out += '"';
}

// Leaves the converted path in `path_text` for AppendPathBytes, which must therefore run later for
// the same record. The clearing matters because the conversion appends.
void AppendPath(const Record& record, std::string& path_text, std::string& out) {
  out += R"(,"path":)";
  path_text.clear();
  taloris::catalog::AppendPathAsUtf8(record.path, path_text);
  AppendJsonString(path_text, out);
}

void AppendPathBytes(const Record& record, const std::string& path_text, std::string& out) {
  out += R"(,"path_bytes":)";
  AppendJsonBytes(record.path, path_text, out);
}

// A record that lies directly in a file on disk has no steps and gets an empty array, not null.
void AppendInside(const Record& record, std::string& out) {
  out += R"(,"inside":[)";
  bool first = true;
  for (const taloris::catalog::Step& step : record.inside) {
    if (!first) out += ',';
    first = false;
    out += R"({"kind":)";
    AppendJsonString(step.kind, out);
    out += R"(,"name":)";
    AppendJsonString(step.text, out);
    out += R"(,"name_bytes":)";
    AppendJsonBytes(step.name, step.text, out);
    out += '}';
  }
  out += ']';
}

}  // namespace

// The type decides which of the record's pointers is read: `facts`, `entry` or `error`; it must be
// set, as none is checked. Each case writes its keys in a fixed order and ends its line with a
// newline. DictOf in the stream code builds the same fields in the same order, so a change here
// needs its counterpart there.
void AppendJsonRecord(const Record& record, std::string& out, std::string& diagnostics) {
  std::string scratch;
  std::string path_text;
  switch (record.type) {
    case RecordType::Archive: {
      const taloris::ArchiveFacts& facts = *record.facts;
      out += R"({"type":"archive")";
      AppendPath(record, path_text, out);
      // The literal already opens the value's quote and the next one closes it. The kind name goes
      // between them unescaped, so it must hold no character that JSON escapes.
      out += R"(,"kind":")";
      out += taloris::KindName(facts.kind);
      out += R"(","compressor":)";
      AppendText(facts.compressor, scratch, out);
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
      AppendText(facts.note, scratch, out);
      out += R"(,"truncated":)";
      out += Bool(facts.truncated);
      out += R"(,"entries":)";
      AppendNumber(facts.entries, out);
      AppendPathBytes(record, path_text, out);
      AppendInside(record, out);
      out += "}\n";
      // A truncated archive still gets its full record; the message is in addition to it.
      if (facts.truncated) AppendDiagnostic(record, kCutShort, diagnostics);
      break;
    }
    case RecordType::Entry: {
      const taloris::Entry& entry = *record.entry;
      out += R"({"type":"entry")";
      AppendPath(record, path_text, out);
      out += R"(,"name":)";
      AppendJsonString(entry.name_text, out);
      out += R"(,"directory":)";
      out += Bool(entry.directory);
      out += R"(,"original_size":)";
      AppendNumber(entry.original_size, out);
      out += R"(,"compressed_size":)";
      AppendNumber(entry.compressed_size, out);
      out += R"(,"method":)";
      AppendText(entry.method, scratch, out);
      out += R"(,"crc":")";
      AppendCrc(entry.crc, out);
      out += R"(","date":)";
      AppendJsonDate(entry.time, out);
      out += R"(,"deleted":)";
      out += Bool(entry.deleted);
      out += R"(,"security_mark":)";
      AppendText(entry.security_mark, scratch, out);
      out += R"(,"time_kind":)";
      if (const std::string_view kind = taloris::catalog::TimeKindName(entry.time.kind); kind.empty()) {
        out += "null";
      } else {
        out += '"';
        out += kind;
        out += '"';
      }
      out += R"(,"crc_bits":)";
      // Null here marks an entry without a checksum, whose "crc" above is an empty string.
      if (entry.crc.bits == 0) {
        out += "null";
      } else {
        AppendNumber(entry.crc.bits, out);
      }
      AppendPathBytes(record, path_text, out);
      out += R"(,"name_bytes":)";
      AppendJsonBytes(entry.name, entry.name_text, out);
      AppendInside(record, out);
      out += "}\n";
      break;
    }
    case RecordType::File:
      out += R"({"type":"file")";
      AppendPath(record, path_text, out);
      out += R"(,"kind":null)";
      AppendPathBytes(record, path_text, out);
      AppendInside(record, out);
      out += "}\n";
      break;
    case RecordType::Error:
      out += R"({"type":"error")";
      AppendPath(record, path_text, out);
      out += R"(,"error":)";
      AppendJsonString(record.error->message, out);
      AppendPathBytes(record, path_text, out);
      AppendInside(record, out);
      out += "}\n";
      // The same message goes into the record and to the diagnostics, whereas an Unopened record,
      // which also reads `error`, puts it under "reason" and adds no diagnostic line.
      AppendDiagnostic(record, record.error->message, diagnostics);
      break;
    case RecordType::Unopened:
      out += R"({"type":"unopened")";
      AppendPath(record, path_text, out);
      out += R"(,"reason":)";
      AppendJsonString(record.error->message, out);
      AppendPathBytes(record, path_text, out);
      AppendInside(record, out);
      out += "}\n";
      break;
  }
}

}  // namespace taloris_python
