// SPDX-License-Identifier: BSD-2-Clause
// What TALORIS says about an archive and about each of its entries, as
// typed values. Texts stored in archives (names, compressor names, notes,
// method texts) are kept as the archive's bytes, code page 437 unless a
// flag says otherwise; taloris/text.hpp turns them into UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taloris {

// The archive kinds. The values are fixed (callers store them): a new
// kind takes the next free value, whatever its place in detection order.
enum class Kind : std::uint8_t {
  Zip = 0,
  Lha = 1,
  Arj = 2,
  Sqz = 3,
  Arc = 4,
  Hyp = 5,
  Dwc = 6,
  Mdcd = 7,
  Zoo = 8,
  Rar = 9,
  // Kinds beyond the ten, read through libarchive by the library and the
  // catalogue (velquist lists the ten alone).
  Rar5 = 10,
  SevenZip = 11,
  Cab = 12,
  Tar = 13,    // plain, or compressed by gzip, bzip2, xz or compress
  Gzip = 14,   // a single file compressed by gzip
  Bzip2 = 15,  // a single file compressed by bzip2
};

// "ZIP", "LHA", "ARJ", "SQZ", "ARC", "HYP", "DWC", "MDCD", "ZOO", "RAR";
// "RAR5", "7Z", "CAB", "TAR", "GZIP", "BZIP2".
std::string_view KindName(Kind kind);

// The platform an archive kind belongs to, as the listing names it.
enum class Platform : std::uint8_t { Ibm, Mac, Multi };

// "IBM or compatible", "Apple MacIntosh", "Platform independend".
std::string_view PlatformName(Platform platform);

// The DOS and the OS/2 behaviour: the name column (8.3 cut or long names),
// the cut of the file name on the listing's Filename line (79 characters
// or none), and the width of the detection count (16 or 32 bits).
enum class BuildProfile : std::uint8_t { Dos, Os2 };

// How an entry's time stamp was stored.
enum class TimeKind : std::uint8_t {
  Dos,          // DOS packed date and time, local time as stored
  Unix,         // seconds since 1970: the numbers below are local time,
                // unix_seconds the stamp itself
  Unsupported,  // a stamp the format keeps but TALORIS does not decode (DWC)
};

// A time stamp as numbers. A DOS stamp is valid when it names a real
// calendar day (month 1-12, a day its month has: 29 February only in leap
// years, never 31 April), hour 0-23, minute 0-59 and seconds 0-59 (every
// bit pattern unpacks, so a stored stamp may say month 15 or 31 February).
// An unsupported stamp is never valid and its numbers are 0.
struct Timestamp {
  TimeKind kind = TimeKind::Dos;
  bool valid = false;
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  // A Unix stamp's seconds since 1970 (UTC), 0 for other kinds.
  std::uint32_t unix_seconds = 0;
};

// A checksum and its width: 32 bits (ZIP, ARJ, SQZ, HYP, RAR) or 16 bits
// (LHA, ARC, DWC, MDCD, ZOO).
struct Checksum {
  std::uint32_t value = 0;
  std::uint8_t bits = 32;
};

// One entry of an archive.
struct Entry {
  // The whole name as the archive gives it: folder and name joined where
  // the format keeps them apart, LHA's 0xFF folder separators shown as
  // '\', '\' and '/' as stored. Code page 437 bytes, unless name_is_utf8.
  std::string name;
  // The format marks the name as UTF-8 (ZIP's flag bit 11) and it is valid
  // UTF-8 holding no control or bidirectional-control character.
  bool name_is_utf8 = false;
  // The name as UTF-8: as stored when name_is_utf8, otherwise read in the
  // name encoding of the lister that opened the archive (code page 437
  // unless it chose another; taloris/text.hpp's NameEncoding). Control
  // characters never come out as themselves.
  std::string name_text;
  // The entry is a folder; the listing shows "<DIR>" for its method.
  bool directory = false;
  std::uint64_t original_size = 0;
  std::uint64_t compressed_size = 0;
  // The method as stored, and the format's text for it without padding
  // (folders keep their format's method text).
  std::uint32_t method_code = 0;
  std::string method;
  Checksum crc;
  Timestamp time;
  // "-SE" (security envelope), "-AV" (authenticity verification) or empty.
  std::string security_mark;
  // A ZOO entry marked deleted.
  bool deleted = false;

  // What the archive stores about the entry beyond its listing line, where
  // the format keeps it (empty, false or no value otherwise).
  // The entry's comment (ZIP, ARJ, LHA, ZOO, RAR up to 2.x when stored
  // unpacked), its bytes as stored, cut to the area that holds it.
  std::string comment;
  // The comment as UTF-8: as stored when the format marks it UTF-8 (ZIP's
  // flag bit 11) and each line is displayable UTF-8, otherwise in the name
  // encoding (as name_text); its line ends (LF or CR LF) come out as "\n",
  // the only control character kept.
  std::string comment_text;
  // The system the entry was stored on, by the format's own table:
  // "MS-DOS", "Unix", "OS/2", "Windows NTFS" ... (ZIP, ARJ, LHA, RAR);
  // "unknown" for a code outside the table. A static text.
  std::string_view host_os;
  // DOS attribute bits (read-only 0x01, hidden 0x02, system 0x04, folder
  // 0x10, archive 0x20 ...): ZIP's external attributes' low byte, the
  // attributes of ARJ and RAR entries from DOS, OS/2 and Windows hosts,
  // LHA's attribute byte.
  std::optional<std::uint32_t> attributes;
  // A Unix mode (file type and permission bits) from a host that stores
  // one: ZIP from Unix and OS X, RAR from Unix, LHA's mode header; ARJ
  // from Unix keeps the permission bits alone.
  std::optional<std::uint32_t> unix_mode;
  // The entry's data is encrypted (ZIP flag bit 0, ARJ's garbled flag,
  // RAR's encrypted flag).
  bool encrypted = false;
  // The modification time as seconds since 1970 UTC, where the archive
  // keeps an exact one beside or instead of the local stamp in `time`:
  // ZIP's NTFS, extended-timestamp and Unix extra fields, LHA's Unix
  // stamps, ARJ's from Unix hosts. RAR up to 4.x keeps local times only.
  std::optional<std::int64_t> utc_time;
  // A multi-volume set (ARJ, RAR): the entry's data goes on in the next
  // volume (`continues`), or is the rest of an entry that an earlier volume
  // began (`continued`: the entry is counted where it starts).
  bool continues = false;
  bool continued = false;
  // The program's listing line for this entry, as UTF-8 and without the
  // line end: what velquist prints in the lister's build profile. Filled
  // only by a lister made with ListerOptions::listing_lines; empty
  // otherwise (Archive::ListingLine gives it on request).
  std::string listing_line;
};

// An archive's place in a multi-volume set: ARJ's NAME.ARJ, NAME.A01,
// NAME.A02 ...; RAR's NAME.RAR, NAME.R00, NAME.R01 ... or NAME.part1.rar,
// NAME.part2.rar ... The names follow from the archive's own name, in the
// case of its extension.
struct VolumePlace {
  // The archive is a volume of a set: its header says so (RAR's volume
  // flag, ARJ's flag that a volume follows), or, for ARJ, whose last volume
  // carries no mark, its name is a later volume's.
  bool in_set = false;
  // The path of the set's first volume: the set's name. Empty when the
  // archive's name follows no naming of its kind.
  std::string set;
  // The archive's place in the set, from 0; none when its name follows no
  // naming (a RAR 3 first volume flag still gives 0).
  std::optional<std::uint32_t> index;
  // The archive says a volume follows it (ARJ's main header flag, RAR's end
  // block flag).
  bool more = false;
  // The paths of the volumes before and after this one by the naming;
  // empty where there is none.
  std::string previous;
  std::string next;
};

// What an archive says about itself, known before its first entry.
struct ArchiveFacts {
  Kind kind = Kind::Zip;
  // The path or name the archive was opened by.
  std::string file_name;
  // The compressor's name as the listing shows it ("PK(un)zip 2.0",
  // "LHA", "ARJ" ...), code page 437.
  std::string compressor;
  // The version needed to extract; 0 when the format does not say.
  std::uint8_t min_version = 0;
  bool self_extractor = false;
  bool encrypted = false;
  bool solid = false;
  bool locked = false;
  bool security_envelope = false;
  // A line the format adds (an SQZ volume label), code page 437; empty
  // for most archives.
  std::string note;
  Platform platform = Platform::Ibm;
  // The number of entries the walk yields.
  std::uint64_t entries = 0;
  // The archive was cut short: the file ended before the kind's end mark,
  // or an entry's header or data runs past the end of the file.
  bool truncated = false;
  // The archive comment (ZIP, ARJ, ZOO, RAR when stored unpacked), its
  // bytes as stored, and as UTF-8 as Entry::comment_text.
  std::string comment;
  std::string comment_text;
  // The host system the archive-wide header names (ARJ); empty for the
  // formats whose only hosts are their entries'.
  std::string_view host_os;
  // Its place in a multi-volume set (in_set false for a plain archive).
  VolumePlace volume;
};

}  // namespace taloris
