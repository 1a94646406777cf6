// SPDX-License-Identifier: BSD-2-Clause
// The one table of output formats. A format is its writer and its row:
// the program's --format, the Python module's formats and the run's
// writers all come from here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <taloris/catalog.hpp>

namespace taloris::catalog {

struct RunSettings;  // catalog/write.hpp

// The text of records in one format; one writer for each file in flight,
// reused from record to record.
class RecordText {
 public:
  virtual ~RecordText() = default;
  // Appends the record's lines to `output` and its lines for standard
  // error to `diagnostics`.
  virtual void Write(const Record& record, std::string& output, std::string& diagnostics) = 0;
};

using RunFunction = int (*)(const std::vector<std::string>& arguments, const Options& options,
                            const RunSettings& settings);

struct OutputFormat {
  std::string_view name;  // --format=NAME
  // Written into the --output file, never to standard output.
  bool needs_file = false;
  // The records carry velquist's listing lines.
  bool listing_lines = false;
  // What the output starts with before the first record.
  std::string_view (*head)() = nullptr;
  // A writer of records as lines; null for a format whose `run` writes
  // the whole run itself.
  std::unique_ptr<RecordText> (*lines)() = nullptr;
  RunFunction run = nullptr;
};

std::span<const OutputFormat> OutputFormats();
// The format called `name`; null for none.
const OutputFormat* FindOutputFormat(std::string_view name);
// The format standard output gets unless told otherwise.
const OutputFormat& DefaultOutputFormat();

}  // namespace taloris::catalog
