// SPDX-License-Identifier: BSD-2-Clause
// taloris-catalog: goes through files and folders and writes, for every
// archive, its facts and its entries as JSON Lines, CSV or listing text.
//
// The pieces are separate so that other callers (the Python cataloguer,
// the tests) can use each alone: the walk that fixes the catalogue order,
// the records of one file, and the whole parallel run with ordered output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <taloris/taloris.hpp>

namespace taloris::catalog {

enum class Format { Jsonl, Csv, Text };

struct Options {
  Format format = Format::Jsonl;
  unsigned jobs = 0;  // 0: the number of cores this process may run on
  BuildProfile profile = BuildProfile::Dos;
  bool recurse = true;  // false: a folder's own files only
  bool all = false;     // also a record for every file that is no archive
};

// Calls `file` for every regular file the arguments reach, in catalogue
// order: the arguments in the order given; a folder walked depth-first,
// the names of each folder sorted by their bytes. An argument is taken as
// the user named it (a symbolic link given as an argument is followed);
// inside folders symbolic links are never followed and, like FIFOs,
// devices and sockets, are passed over. `missing` is called, in the same
// order, for an argument that does not exist (reason NotFound) and for a
// folder that cannot be read (PermissionDenied or IoError).
void WalkPaths(const std::vector<std::string>& arguments, bool recurse,
               const std::function<void(const std::string& path)>& file,
               const std::function<void(const std::string& path, const OpenError& error)>& missing);

// What cataloguing one file gave.
struct FileRecords {
  std::string output;       // the file's lines in the chosen format
  std::string diagnostics;  // its lines for standard error
  bool failed = false;      // the file could not be read
  bool truncated = false;   // an archive that was cut short
  bool archive = false;     // the file is an archive
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;  // the file's size (the run looks it up for its progress line only)
};

// The records of one file; `out` is overwritten (its storage is reused).
void CatalogFile(Lister& lister, const std::string& path, const Options& options, FileRecords& out);

// The same, handing `out.output` to `spill` whenever it has grown past
// 64 KiB, so that an archive of any size is formatted in bounded
// memory; `spill` consumes the text and clears it.
void CatalogFile(Lister& lister, const std::string& path, const Options& options, FileRecords& out,
                 const std::function<void(std::string& output)>& spill);

// The records of a path the walk could not read ("type":"error" in JSON
// Lines, nothing in the other formats) and its line for standard error.
void CatalogMissing(const std::string& path, const OpenError& error, const Options& options,
                    FileRecords& out);

// The first line of a CSV catalogue.
std::string_view CsvHeader();

// Exit statuses.
inline constexpr int kExitSuccess = 0;  // every file read, every archive complete
inline constexpr int kExitTrouble = 1;  // a file unreadable or an archive cut short
inline constexpr int kExitFailure = 2;  // usage, a missing path, a failed write

struct RunSettings {
  int output_fd = 1;
  int error_fd = 2;
  bool progress = false;  // the progress line on error_fd (a terminal)
};

// Catalogues the arguments on `options.jobs` threads, each with its own
// lister, and writes the records in catalogue order whatever the number of
// threads; at most a bounded window of files is in flight. Returns the exit
// status. A failed write of the output stops the run with a message.
int RunCatalog(const std::vector<std::string>& arguments, const Options& options,
               const RunSettings& settings = {});

// The number of threads `jobs` stands for.
unsigned EffectiveJobs(unsigned jobs);

// Text helpers, shared by the formats and the tests.

// A file system path as UTF-8: valid UTF-8 sequences as they are, every
// byte outside one as its code page 437 character. Appends to `out`.
void AppendPathAsUtf8(std::string_view path, std::string& out);

// A path the way a person should see it on a terminal: as its own
// characters when it is displayable UTF-8, otherwise through code page 437
// with its glyphs. Appends to `out`.
void AppendPathForDisplay(std::string_view path, std::string& out);

// `text` (valid UTF-8) as a JSON string with its quotes; every control
// character (U+0000-U+001F, U+007F-U+009F) is escaped. Appends to `out`.
void AppendJsonString(std::string_view text, std::string& out);

// `text` as one CSV field, quoted when it holds a comma, a quote, CR or LF.
void AppendCsvField(std::string_view text, std::string& out);

}  // namespace taloris::catalog
