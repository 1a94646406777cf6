// SPDX-License-Identifier: BSD-2-Clause
// The catalogue: goes through files and folders and gives, for every
// archive found, its facts and its entries as typed records, in one fixed
// order whatever the number of threads.
//
//   taloris::catalog::Options options;
//   options.jobs = 8;
//   taloris::catalog::Run({"/srv/cd"}, options, [](const taloris::catalog::Record& record) {
//     if (record.type == taloris::catalog::RecordType::Entry) {
//       ... record.path, record.facts->kind, record.entry->name ...
//     }
//     return true;  // false ends the run
//   });
//
// The records are views: what they point at is valid during the call that
// hands them over. See taloris(3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "taloris/entry.hpp"
#include "taloris/lister.hpp"
#include "taloris/member_data.hpp"

namespace taloris {
class SourceLister;  // the library's lister of byte sources
namespace platform {
class MemoryBudget;  // the run's budget of memory
}  // namespace platform
}  // namespace taloris

namespace taloris::catalog {

// Which members of an archive are tried as archives themselves.
enum class Nested : std::uint8_t {
  Off,    // none
  Names,  // members named like an archive kind (.ZIP, .LZH, .ARJ ...; not .EXE or .COM)
  All,    // every member, self-extractors among them
};

// The defaults of Options::max_file_records and max_file_bytes.
inline constexpr std::uint64_t kFileRecordsFloor = 65536;
inline constexpr std::uint64_t kFileBytesPerRecord = 16;
inline constexpr std::uint64_t kFileBytesFloor = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kFileBytesFactor = 64;

// Which of the files a walk finds are catalogued (an update catalogues
// only those that changed since the last run).
class FileFilter {
 public:
  virtual ~FileFilter() = default;
  // On a worker thread, once for each regular file the walk found: false
  // passes it over, with no record at all.
  virtual bool Wanted(const std::string& path) const = 0;
};

struct Options {
  unsigned jobs = 0;  // threads that catalogue at once; 0: one for each core this process may use
  BuildProfile profile = BuildProfile::Dos;
  bool recurse = true;  // false: a folder's own files only
  bool all = false;     // also a File record for every file that is no archive
  // The argument "-" is standard input, read whole first (at most
  // max_member_size bytes, held as unpacked members are: max_memory) and
  // catalogued with the path "-".
  bool standard_input = false;
  // Disc and disk images (ISO 9660, raw CD sectors, FAT) are walked like
  // folders, the files inside them catalogued in place.
  bool images = true;
  Nested nested = Nested::Names;
  // How deep images and archives inside each other are followed: a file on
  // disk is depth 0, a member of it depth 1, and so on.
  unsigned max_depth = 8;
  // The largest member that is decompressed to be looked into (and the most
  // of standard input that is read).
  std::uint64_t max_member_size = std::uint64_t{256} << 20;
  // The most work one file given or found by the walk may take, with
  // everything inside it: the records it gives, and the bytes of the files
  // and members opened inside it (each file of an image, each member
  // looked into). Its catalogue ends there, with an Error record that says
  // so. 0: kFileRecordsFloor records plus one for every
  // kFileBytesPerRecord bytes of the file; kFileBytesFloor bytes plus
  // kFileBytesFactor for every byte of it. A sound disc or archive stays
  // far below both; images whose files share their bytes over and over do
  // not.
  std::uint64_t max_file_records = 0;
  std::uint64_t max_file_bytes = 0;
  // The memory the run may hold of members' unpacked bytes, of standard
  // input and of finished records waiting for their turn, all its threads
  // together. A member of at most 4 MiB is held in
  // memory while there is room; a larger one, or one that finds no room,
  // goes to an unnamed temporary file in $TMPDIR (or /tmp), so that
  // resident memory stays small whatever the members' sizes. A member
  // neither can hold has an Error record.
  std::uint64_t max_memory = std::uint64_t{256} << 20;
  // Searches a whole .EXE for an archive behind a large self-extractor.
  bool deep_sfx = false;
  // The encoding of names stored in archives: "cp437", "auto" or a code
  // page iconv(3) knows.
  std::string names = "cp437";
  // The run counts the files ahead and measures each one, and calls
  // Consumer::Progress about ten times a second.
  bool progress = false;
  // Entry records' entries carry their listing_line (a text catalogue's
  // lines); off, as most formats never read it.
  bool listing_lines = false;
  // With a filter, only the files it wants are catalogued.
  const FileFilter* filter = nullptr;
  // Every entry's data is decoded and checked against its stored CRC and
  // size: Entry records carry Record::content->data.
  bool test = false;
  // The place in the whole run of the first file catalogued, from which
  // archives' ids count (Record::archive_id): a run cut into parts, as the
  // Dask cataloguer cuts it, gives each part the place of its first file.
  std::uint64_t first_file_number = 1;
  // Content hashes of every entry's decoded data and of every file read
  // (archives, files that are none, files inside images and archives),
  // with their size and time.
  HashChoice hash;
};

enum class RecordType : std::uint8_t {
  Archive,  // an archive's facts, before its entries
  Entry,    // one entry of the archive before it
  File,     // a file that is no archive (only with Options::all)
  Error,    // a path, image or member that could not be read, and why
  // A member tried as an archive but not looked into, and why: compressed
  // with a method the library does not unpack. Not a fault of the input.
  Unopened,
  // A volume of a disc or disk image, before the records of the files in it.
  Volume,
};

// One step of the way from a file on disk into an image or an archive.
struct Step {
  std::string kind;  // the container: "ISO9660", "FAT12", "ZIP" ...
  std::string name;  // the member's name in it, as stored (bytes)
  std::string text;  // the same name as UTF-8
  unsigned partition = 0;  // a volume in an MBR partition: its number; else 0
};

// What a disc or disk image says of one of its volumes.
struct Volume {
  std::string_view kind;      // "ISO9660", "FAT12", "FAT16", "FAT32"
  bool joliet = false;        // ISO 9660 with a Joliet tree
  bool rock_ridge = false;    // ISO 9660 with Rock Ridge entries
  bool raw_sectors = false;   // ISO 9660 in raw 2352-byte CD sectors
  unsigned partition = 0;     // the MBR partition it fills (1-4 primary, 5 on logical); 0: none
  std::string label;          // as UTF-8; empty: none
  // ISO 9660: the creation date, a Unix stamp (an instant); FAT: the
  // label's DOS stamp. Not valid when the volume gives none.
  Timestamp created{TimeKind::Unsupported};
  std::uint64_t size = 0;     // bytes, as the volume gives its size
};

// What an image says of a file in it.
struct FileFacts {
  std::uint64_t size = 0;
  // ISO 9660: a Unix stamp (an instant); FAT: the DOS stamp of the last
  // write. Not valid when the volume gives none.
  Timestamp modified{TimeKind::Unsupported};
};

// What the bytes a record is about hold, with Options::test or Options::hash.
struct Content {
  // Entry records with Options::test (or hash): the decoding of the
  // entry's data; null when it was not decoded.
  const DataResult* data = nullptr;
  // The decoding is the entry's test (Options::test): its status is
  // reported. Without, only the CRC-32 of the decoded data is.
  bool tested = false;
  // The hashes Options::hash chose; empty when not made (an entry whose
  // data is encrypted, not decoded or damaged).
  const HashValues* hashes = nullptr;
  // File and Archive records: the file's size, and its modification time
  // in seconds since 1970 (UTC) when `timed`.
  bool measured = false;
  std::uint64_t size = 0;
  bool timed = false;
  std::int64_t mtime = 0;
};

struct Record {
  RecordType type = RecordType::File;
  // The path of the file on disk, as given or as the walk made it (its
  // bytes, which need not be UTF-8); "-" for standard input.
  std::string_view path;
  // The way from that file to the one this record is about; empty for a
  // file on disk.
  std::span<const Step> inside;
  // Archive and Entry records: the archive's facts.
  const ArchiveFacts* facts = nullptr;
  // Archive and Entry records: the open archive (for its information
  // block); null in the records that Run's function form hands over.
  const Archive* archive = nullptr;
  // Entry records.
  const Entry* entry = nullptr;
  // Error and Unopened records: the reason and a text for people.
  const OpenError* error = nullptr;
  // Error records: the path is an argument as given that does not exist.
  bool missing_argument = false;
  // Volume records.
  const Volume* volume = nullptr;
  // File records of files inside images: their size and time; null for
  // files on disk.
  const FileFacts* file = nullptr;
  // The Volume record this record lies in, counted within its file on disk
  // from 1 (an image inside an image: the inner one); 0 for none. A Volume
  // record's own number.
  std::uint32_t volume_number = 0;
  // With Options::test or Options::hash; null otherwise.
  const Content* content = nullptr;
  // Archive and Entry records: the archive's id, unique within the run:
  // its file's place in the run (from 1) times 2^32, plus its place among
  // that file's archives (from 1). A file catalogued alone is file 0.
  std::uint64_t archive_id = 0;
};

// What the tests of entries' data found (Options::test).
struct DataCounts {
  std::uint64_t ok = 0;
  std::uint64_t damaged = 0;  // CRC or size mismatch, cut short
  std::uint64_t encrypted = 0;
  std::uint64_t not_decoded = 0;
  std::uint64_t unreadable = 0;  // the archive could not be read
  void Add(const DataCounts& other) {
    ok += other.ok, damaged += other.damaged, encrypted += other.encrypted;
    not_decoded += other.not_decoded, unreadable += other.unreadable;
  }
};

// What cataloguing one file gave.
struct FileSummary {
  bool archive = false;    // the file is an archive (or an image)
  bool truncated = false;  // an archive (or one inside) was cut short
  bool failed = false;     // an Error record was given
  bool missing_argument = false;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;  // the file's size, when Options::progress measures it
  // The archives catalogued, those inside images and archives among them.
  std::uint64_t archives = 0;
  DataCounts data;          // with Options::test
};

// What the whole run gave.
struct RunSummary {
  std::uint64_t files = 0;
  std::uint64_t archives = 0;  // archive records: those inside images and archives too
  std::uint64_t entries = 0;
  std::uint64_t truncated = 0;          // files with an archive cut short
  std::uint64_t failed = 0;             // files with an Error record
  std::uint64_t missing_arguments = 0;  // arguments that do not exist
  DataCounts data;                      // with Options::test
  bool stopped = false;                 // the consumer ended the run
};

struct ProgressCounts {
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  bool total_known = false;  // the count of files is complete
  std::uint64_t archives = 0;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The caller's form of one file's records, such as their text. The run
// keeps one sink for each file in flight and reuses it from file to file.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // A new file begins.
  virtual void Reset() = 0;
  // On a worker thread: the file's next record. Returns the bytes the sink
  // now holds; past 64 KiB the run hands them on before the file is done,
  // so that an archive of any size takes bounded memory.
  virtual std::size_t Take(const Record& record) = 0;
  // In catalogue order, one call at a time in the whole run: hands on what
  // the sink holds and empties it; `complete` once the file is done (then
  // `summary` is the file's). Returns false to end the run.
  virtual bool Deliver(bool complete, const FileSummary& summary) = 0;
};

class Consumer {
 public:
  virtual ~Consumer() = default;
  // A sink for one slot of the window of files in flight.
  virtual std::unique_ptr<FileSink> NewSink() = 0;
  // With Options::progress, about ten times a second, in turn with the
  // sinks' Deliver calls.
  virtual void Progress(const ProgressCounts& counts) { (void)counts; }
};

// Catalogues the arguments on `options.jobs` threads, each with its own
// lister: the records of each file are made on a worker thread and handed
// on in catalogue order, with a bounded window of files in flight, so
// memory does not grow with the collection.
RunSummary Run(const std::vector<std::string>& arguments, const Options& options, Consumer& consumer);

// The same, calling `record` with every record in catalogue order, one call
// at a time; returning false ends the run.
RunSummary Run(const std::vector<std::string>& arguments, const Options& options,
               const std::function<bool(const Record& record)>& record);

// Catalogues one file after another on the calling thread, with one set
// of readers kept for all of them: the records of each file (or of
// standard input, for "-" with Options::standard_input), in order. A path
// that does not exist gives an Error record.
class FileCataloguer {
 public:
  // Options::max_memory holds for all the files this object catalogues.
  explicit FileCataloguer(const Options& options);
  FileCataloguer(FileCataloguer&&) noexcept;
  FileCataloguer& operator=(FileCataloguer&&) noexcept;
  ~FileCataloguer();

  // The files are numbered from Options::first_file_number in the order
  // of the calls, for their archives' ids.
  FileSummary Catalog(const std::string& path, const std::function<void(const Record& record)>& record);

 private:
  Options options_;
  std::uint64_t next_file_number_;
  std::unique_ptr<SourceLister> lister_;
  std::unique_ptr<platform::MemoryBudget> memory_;
};

// The records of one file as FileCataloguer gives them, in `lister`'s
// build profile; readers are made for the call.
FileSummary CatalogPath(Lister& lister, const std::string& path, const Options& options,
                        const std::function<void(const Record& record)>& record);

// The catalogue order: calls `file` for every regular file the arguments
// reach, the arguments in the order given, a folder walked depth-first with
// the names of each folder sorted by their bytes. An argument is taken as
// the user named it (a symbolic link given as an argument is followed);
// inside folders symbolic links are never followed and, like FIFOs,
// devices and sockets, are passed over. `missing` is called, in the same
// order, for a path that cannot be reached: `argument` is true for an
// argument as given that does not exist (reason NotFound), false for a
// folder that cannot be read or that vanished during the walk.
void WalkPaths(const std::vector<std::string>& arguments, bool recurse,
               const std::function<void(const std::string& path)>& file,
               const std::function<void(const std::string& path, const OpenError& error, bool argument)>& missing);

// The number of threads `jobs` stands for.
unsigned EffectiveJobs(unsigned jobs);

// A file system path (or any stored bytes) as UTF-8: valid UTF-8 sequences
// as they are, every byte outside one as its code page 437 character.
// Appends to `out`.
void AppendPathAsUtf8(std::string_view path, std::string& out);

// `bytes` in base64 (RFC 4648, with padding). Appends to `out`.
void AppendBase64(std::string_view bytes, std::string& out);

// A stamp's date and time as "YYYY-MM-DDTHH:MM:SS": a DOS stamp as the
// wall-clock time it stores, a Unix stamp in UTC with "Z" after it,
// whatever the zone of this machine. Appends nothing and returns false for
// a stamp without a valid date.
bool AppendIsoDate(const Timestamp& time, std::string& out);

// Seconds since 1970 (Entry::utc_time) as "YYYY-MM-DDTHH:MM:SSZ". Appends
// nothing and returns false for a year before 1000 or after 9999.
bool AppendUtcTime(std::int64_t seconds, std::string& out);

// "dos", "unix", or empty for a stamp TALORIS does not decode.
std::string_view TimeKindName(TimeKind kind);

}  // namespace taloris::catalog
