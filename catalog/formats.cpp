// SPDX-License-Identifier: BSD-2-Clause
// The table of output formats.
#include "catalog/formats.hpp"

#include <taloris/catalog_format.hpp>

#include "catalog/write.hpp"

namespace taloris::catalog {
namespace {

// JSON Lines, CSV and listing text: the library's writer of records.
template <Format kFormat>
class LibraryLines final : public RecordText {
 public:
  void Write(const Record& record, std::string& output, std::string& diagnostics) override {
    writer_.Write(record, output, diagnostics);
  }
  static std::unique_ptr<RecordText> Make() { return std::make_unique<LibraryLines>(); }

 private:
  RecordWriter writer_{kFormat};
};

std::string_view Nothing() { return {}; }

const OutputFormat kOutputFormats[] = {
    {.name = "jsonl", .head = Nothing, .lines = LibraryLines<Format::Jsonl>::Make, .run = RunLines},
    {.name = "csv", .head = CsvHeader, .lines = LibraryLines<Format::Csv>::Make, .run = RunLines},
    {.name = "text", .listing_lines = true, .head = Nothing, .lines = LibraryLines<Format::Text>::Make, .run = RunLines},
    {.name = "sqlite", .needs_file = true, .run = RunSqliteCatalog},
};

}  // namespace

std::span<const OutputFormat> OutputFormats() { return kOutputFormats; }

const OutputFormat* FindOutputFormat(std::string_view name) {
  for (const OutputFormat& format : kOutputFormats) {
    if (format.name == name) return &format;
  }
  return nullptr;
}

const OutputFormat& DefaultOutputFormat() { return kOutputFormats[0]; }

}  // namespace taloris::catalog
