// SPDX-License-Identifier: BSD-2-Clause
// The readers: one row each, in detection order. This table is the only
// list of them: detection, the kinds the library reports, the fuzz targets
// the build makes (cmake/ReaderTargets.cmake runs a small program over
// this header) and the tests all read it. A new reader is its own files
// and one row here (and a value of the public Kind).
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>

#include "archive/compressor.hpp"
#include "formats/arc.hpp"
#include "formats/arj.hpp"
#include "formats/dwc.hpp"
#include "formats/foreign.hpp"
#include "formats/hyp.hpp"
#include "formats/lha.hpp"
#include "formats/mdcd.hpp"
#include "formats/rar.hpp"
#include "formats/sqz.hpp"
#include "formats/zip.hpp"
#include "formats/zoo.hpp"
#include "taloris/entry.hpp"

namespace taloris {

using ReaderFactory = std::unique_ptr<CompressorObject> (*)();

template <typename Reader>
std::unique_ptr<CompressorObject> MakeReaderOf() {
  return std::make_unique<Reader>();
}

// Where detection finds a reader's archive: bytes that make the reader
// take a file, at `offset` from its start or, with `fromEnd`, as its last
// bytes. The fuzz target of the reader writes them into inputs the reader
// would refuse, and the tests build files around them.
struct DetectionMark {
  std::string_view bytes;
  std::size_t offset = 0;
  bool fromEnd = false;
};

// How an archive of a kind ends. A kind with an end mark that the walk
// did not reach was cut short; a kind without one ends where its last
// entry ends, so only a header or data running past the end of the file
// counts.
struct EndMark {
  bool present;
  std::string_view what;  // for people
};

struct ReaderRow {
  Kind kind;
  // "ZIP": the kind's name; in lower case, the reader's fuzz target
  // (reader_zip) and the folder of its fixtures (tests/data/zip).
  std::string_view name;
  ReaderFactory make;
  DetectionMark detection;
  EndMark end;
  // The extensions, in lower case, that the kind's archivers give their
  // archives: a member named so is looked into as a nested archive.
  std::span<const std::string_view> extensions;
  // A kind beyond the ten, read through libarchive: only listers that ask
  // for the other kinds register it (velquist does not).
  bool other = false;
};

using namespace std::string_view_literals;

inline constexpr std::string_view kZipExtensions[] = {"zip"};
// LHA and LHarc (.lzh, .lha), LArc (.lzs) and LHICE (.ice).
inline constexpr std::string_view kLhaExtensions[] = {"lzh", "lha", "lzs", "ice"};
inline constexpr std::string_view kArjExtensions[] = {"arj"};
inline constexpr std::string_view kSqzExtensions[] = {"sqz"};
inline constexpr std::string_view kArcExtensions[] = {"arc", "pak"};
inline constexpr std::string_view kHypExtensions[] = {"hyp"};
inline constexpr std::string_view kDwcExtensions[] = {"dwc"};
inline constexpr std::string_view kMdcdExtensions[] = {"md"};
inline constexpr std::string_view kZooExtensions[] = {"zoo"};
inline constexpr std::string_view kRarExtensions[] = {"rar"};
inline constexpr std::string_view kSevenZipExtensions[] = {"7z"};
inline constexpr std::string_view kCabExtensions[] = {"cab"};
inline constexpr std::string_view kTarExtensions[] = {"tar", "tgz", "tbz", "txz", "taz"};
inline constexpr std::string_view kGzipExtensions[] = {"gz"};
inline constexpr std::string_view kBzip2Extensions[] = {"bz2"};

// Detection order: the first reader that accepts a file wins. Where
// formats overlap, the order decides:
//  - ZIP first: its four-byte signature at offset 0 is the strongest test.
//  - ARC declines 0x1A "HP" and 0x1A "ST", so HYP archives, which share
//    ARC's 0x1A mark, reach HYP behind it.
//  - DWC is found by three bytes at the very end of the file, a weak test
//    that must not take files an earlier reader recognises by its head.
//  - RAR comes last of the ten.
//  - The other kinds follow the ten, so that they never take a file one of
//    the ten reads. TAR goes before GZIP and BZIP2: a compressed stream
//    that unpacks to a tar header is a TAR archive, any other a single
//    compressed file. (RAR 5 archives share ".rar" with RAR's row.)
// The end marks: LHA's closing zero byte is left out by LArc and by some
// LHA writers, and RAR's end-of-archive block is optional (RAR 2 writes
// none), so for those two only a header or data that runs past the end of
// the file counts; HYP and MDCD have none; and DWC's directory is counted
// from its trailer, which a cut removes, so a cut DWC file is no archive
// at all.
inline constexpr ReaderRow kReaderTable[] = {
    {Kind::Zip, "ZIP", MakeReaderOf<ZipObject>, {"PK\x03\x04"sv}, {true, "the central directory"}, kZipExtensions},
    {Kind::Lha, "LHA", MakeReaderOf<LhaObject>, {"-lh5-"sv, 2}, {false, ""}, kLhaExtensions},
    {Kind::Arj, "ARJ", MakeReaderOf<ArjObject>, {"\x60\xEA"sv}, {true, "a header of size 0"}, kArjExtensions},
    {Kind::Sqz, "SQZ", MakeReaderOf<SqzObject>, {"HLSQZ"sv}, {true, "the end record"}, kSqzExtensions},
    {Kind::Arc, "ARC", MakeReaderOf<ArcObject>, {"\x1A"sv}, {true, "the marker 0x1A with method 0"}, kArcExtensions},
    {Kind::Hyp, "HYP", MakeReaderOf<HypObject>, {"\x1AHP"sv}, {false, ""}, kHypExtensions},
    {Kind::Dwc, "DWC", MakeReaderOf<DwcObject>, {"DWC"sv, 0, true}, {false, ""}, kDwcExtensions},
    {Kind::Mdcd, "MDCD", MakeReaderOf<MdcdObject>, {"MDmd"sv}, {false, ""}, kMdcdExtensions},
    {Kind::Zoo, "ZOO", MakeReaderOf<ZooObject>, {"ZOO"sv}, {true, "the null directory entry"}, kZooExtensions},
    {Kind::Rar, "RAR", MakeReaderOf<RarObject>, {"Rar!\x1A\x07\x00"sv}, {false, ""}, kRarExtensions},
    {Kind::Rar5, "RAR5", MakeReaderOf<ForeignReader<ForeignKind::Rar5>>, {"Rar!\x1A\x07\x01\x00"sv},
     {true, "the archive's end"}, {}, true},
    {Kind::SevenZip, "7Z", MakeReaderOf<ForeignReader<ForeignKind::SevenZip>>, {"7z\xBC\xAF\x27\x1C"sv},
     {true, "the archive's end"}, kSevenZipExtensions, true},
    {Kind::Cab, "CAB", MakeReaderOf<ForeignReader<ForeignKind::Cab>>, {"MSCF\0\0\0\0"sv},
     {true, "the archive's end"}, kCabExtensions, true},
    {Kind::Tar, "TAR", MakeReaderOf<ForeignReader<ForeignKind::Tar>>, {"ustar"sv, 257},
     {true, "the archive's end"}, kTarExtensions, true},
    {Kind::Gzip, "GZIP", MakeReaderOf<ForeignReader<ForeignKind::Gzip>>, {"\x1F\x8B\x08"sv},
     {true, "the trailer"}, kGzipExtensions, true},
    {Kind::Bzip2, "BZIP2", MakeReaderOf<ForeignReader<ForeignKind::Bzip2>>, {"BZh91AY&SY"sv},
     {true, "the stream's end"}, kBzip2Extensions, true},
};

inline constexpr std::size_t kReaderCount = std::size(kReaderTable);

// Every kind has one row: a repeated kind would make one reader
// unreachable by kind and report two readers' archives alike.
constexpr bool KindsAreDistinct() {
  for (std::size_t i = 0; i < kReaderCount; ++i) {
    for (std::size_t j = i + 1; j < kReaderCount; ++j) {
      if (kReaderTable[i].kind == kReaderTable[j].kind) return false;
    }
  }
  return true;
}
static_assert(KindsAreDistinct(), "each kind has one row");

// The other kinds come after the ten, so that a registry slot is a row of
// the table whether a lister registers them or not.
constexpr bool OtherKindsComeLast() {
  for (std::size_t i = 1; i < kReaderCount; ++i) {
    if (kReaderTable[i - 1].other && !kReaderTable[i].other) return false;
  }
  return true;
}
static_assert(OtherKindsComeLast(), "the other kinds follow the ten");

}  // namespace taloris
