// SPDX-License-Identifier: BSD-2-Clause
// Work bounded per image, on hostile images built byte by byte: folders
// whose extents overlap (each folder covering every block after its own,
// each block naming the next three folders) are read once, with one
// problem per volume; files that share one extent, that extent an image of
// such files again, are each catalogued until the file's budget of
// records or bytes ends the catalogue with a record that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "images/image.hpp"
#include "platform/memory_source.hpp"
#include "support/fat_builder.hpp"
#include "support/iso_builder.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/catalog.hpp"

namespace {

using testing_support::Both16;
using testing_support::Both32;
using testing_support::IsoBuilder;
using testing_support::IsoRecord;
using testing_support::kBlock;
using testing_support::Record;
using testing_support::SetFat12;

std::string Numbered(const char* prefix, unsigned n) {
  char text[16];
  std::snprintf(text, sizeof text, "%s%05u", prefix, n);
  return text;
}

// An ISO 9660 image of `size` bytes in 512-byte logical blocks: the
// folders' records from block 72 (right after the descriptors) to the
// end, folder i (the root is folder 0) covering blocks 72 + i to the end,
// and each block naming the three folders after its own.
constexpr std::size_t kSmallBlock = 512;
constexpr std::uint32_t kFirstFolderBlock = 72;

std::vector<std::uint8_t> OverlappingIsoFolders(std::size_t size) {
  std::vector<std::uint8_t> b(size, 0);
  const auto blocks = static_cast<std::uint32_t>(size / kSmallBlock);
  const std::uint32_t folders = blocks - kFirstFolderBlock;
  const auto folder = [&](std::uint32_t i) {
    return IsoRecord{Numbered("D", i), kFirstFolderBlock + i, (folders - i) * std::uint32_t{kSmallBlock}, 2};
  };
  const std::size_t pvd = 16 * kBlock;
  b[pvd] = 1;
  std::copy_n("CD001", 5, b.begin() + pvd + 1);
  b[pvd + 6] = 1;
  Both32(b, pvd + 80, blocks);
  Both16(b, pvd + 128, kSmallBlock);
  IsoRecord root = folder(0);
  root.name = std::string(1, '\0');
  const std::vector<std::uint8_t> rootRecord = Record(root);
  std::copy(rootRecord.begin(), rootRecord.end(), b.begin() + pvd + 156);
  b[17 * kBlock] = 255;
  std::copy_n("CD001", 5, b.begin() + 17 * kBlock + 1);
  for (std::uint32_t k = 0; k < folders; ++k) {
    std::size_t at = (kFirstFolderBlock + k) * kSmallBlock;
    for (std::uint32_t j = k + 1; j <= k + 3 && j < folders; ++j) {
      const std::vector<std::uint8_t> r = Record(folder(j));
      std::copy(r.begin(), r.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
      at += r.size();
    }
  }
  return b;
}

// A 1.44M FAT12 floppy (the geometry mkfs.fat gives one: 512-byte sectors
// and clusters, two tables of nine sectors, 224 root entries) whose data
// area is one chain, cluster c leading to c + 1: folder c starts at
// cluster c, so it covers every cluster from c on, and each cluster names
// the three folders after its own; the root names folder 2.
constexpr std::uint32_t kFloppySectors = 2880;
constexpr std::uint32_t kLastCluster = 2848;

void PutFolderEntry(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t cluster) {
  const std::string name = Numbered("D", cluster) + "      ";
  std::copy_n(name.begin(), 11, b.begin() + static_cast<std::ptrdiff_t>(at));
  b[at + 11] = 0x10;
  b[at + 26] = static_cast<std::uint8_t>(cluster);
  b[at + 27] = static_cast<std::uint8_t>(cluster >> 8);
}

std::vector<std::uint8_t> OverlappingFatFolders() {
  std::vector<std::uint8_t> b(std::size_t{kFloppySectors} * 512, 0);
  const std::uint8_t boot[] = {0xEB, 0x3C, 0x90, 'M', 'S', 'D', 'O', 'S', '5', '.', '0', 0x00, 0x02, 1, 1, 0,
                               2,    224,  0,    0x40, 0x0B, 0xF0, 9, 0};
  std::copy(std::begin(boot), std::end(boot), b.begin());
  b[510] = 0x55;
  b[511] = 0xAA;
  SetFat12(b, 0, 0xFF0);
  SetFat12(b, 1, 0xFFF);
  for (std::uint32_t c = 2; c < kLastCluster; ++c) SetFat12(b, c, c + 1);
  SetFat12(b, kLastCluster, 0xFFF);
  PutFolderEntry(b, 19 * 512, 2);
  for (std::uint32_t c = 2; c <= kLastCluster; ++c) {
    const std::size_t cluster = (33 + c - 2) * std::size_t{512};
    std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(cluster), 512, 0xE5);  // deleted entries
    for (std::uint32_t j = c + 1; j <= c + 3 && j <= kLastCluster; ++j) PutFolderEntry(b, cluster + (j - c - 1) * 32, j);
  }
  return b;
}

// An ISO of `files` file records that all share one extent, which holds
// `inner`.
std::vector<std::uint8_t> SharedExtentIso(const std::vector<std::uint8_t>& inner, unsigned files,
                                          const char* extension) {
  // Each record takes 44 bytes (a name of 11), 46 to a block.
  const std::uint32_t rootBlocks = (files + 2) / 46 + 1;
  const std::uint32_t data = 18 + rootBlocks;
  IsoBuilder iso(data + (inner.size() + kBlock - 1) / kBlock, rootBlocks * std::uint32_t{kBlock});
  std::vector<IsoRecord> records;
  for (unsigned i = 0; i < files; ++i)
    records.push_back({Numbered("F", i) + extension, data, static_cast<std::uint32_t>(inner.size())});
  iso.Folder(18, 18, records).Data(data, inner);
  return iso.bytes();
}

// `levels` such ISOs, each the shared extent of the one around it; the
// innermost shares a ZIP of one entry.
std::vector<std::uint8_t> NestedSharedExtents(unsigned levels, unsigned files) {
  using testing_support::ZipMember;
  std::vector<std::uint8_t> bytes = testing_support::BuildZip({ZipMember{.name = "A.TXT", .data = "hi"}});
  bytes = SharedExtentIso(bytes, files, ".ZIP;1");
  for (unsigned level = 1; level < levels; ++level) bytes = SharedExtentIso(bytes, files, ".ISO;1");
  return bytes;
}

// ---- The image walk ----------------------------------------------------

struct Walked {
  std::uint64_t files = 0;  // folders too
  std::vector<std::string> problems;
  std::uint64_t bytesRead = 0;
};

class Counter final : public taloris::images::ImageVisitor {
 public:
  explicit Counter(Walked& out) : out_(out) {}
  void OnVolume(const taloris::images::VolumeFacts&) override {}
  void OnFile(const taloris::images::ImageFile&) override { ++out_.files; }
  void OnProblem(const taloris::images::ImageFile& place, std::string_view reason) override {
    out_.problems.push_back(place.path + ": " + std::string(reason));
  }

 private:
  Walked& out_;
};

Walked Walk(const std::vector<std::uint8_t>& bytes) {
  Walked out;
  taloris::platform::MemorySource source(bytes);
  taloris::images::ImageReader reader(source, 0, bytes.size());
  taloris::images::ImageSource image;
  EXPECT_TRUE(taloris::images::RecogniseImage(reader, image));
  Counter counter(out);
  taloris::images::WalkImage(image, counter, &out.bytesRead);
  return out;
}

TEST(ImageWorkBounds, FoldersWhoseExtentsOverlapAreReadOnceWithOneProblem) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> image;
    std::string problem;
  } cases[] = {
      {"a 657 KB ISO", OverlappingIsoFolders(657 * 1024), "D00001: folder overlaps a folder already walked"},
      {"a 6 MB ISO", OverlappingIsoFolders(6 << 20), "D00001: folder overlaps a folder already walked"},
      // Folder 4 is named by clusters 2 and 3: the second is the first
      // folder pointing at one already walked.
      {"a 1.44 MB floppy", OverlappingFatFolders(),
       "D00002/D00004: folder loop: it points at a folder already walked"},
  };
  for (const auto& c : cases) {
    const Walked w = Walk(c.image);
    EXPECT_EQ(w.problems, std::vector<std::string>{c.problem}) << c.what;
    // Every byte of the image once at most: the folders' records are read
    // once, whatever folders point into them.
    EXPECT_LE(w.bytesRead, c.image.size()) << c.what;
    EXPECT_LE(w.files, c.image.size() / 512 + 1) << c.what;
  }
}

// Two files whose Rock Ridge continuation areas overlap: the first is read,
// the second passed over with one problem for the image, however many more
// point there.
TEST(ImageWorkBounds, ContinuationAreasAreReadOnce) {
  using testing_support::Cat;
  using testing_support::Ce;
  using testing_support::Nm;
  using testing_support::Sp;
  IsoBuilder iso(22);
  iso.Folder(18, 18,
             {{"A.TXT;1", 21, 1, 0, Cat(Nm("a-", 1), Ce(20, 0, 16))},
              {"B.TXT;1", 21, 1, 0, Cat(Nm("b-", 1), Ce(20, 8, 16))},
              {"C.TXT;1", 21, 1, 0, Cat(Nm("c-", 1), Ce(20, 4, 16))}},
             Sp());
  std::vector<std::uint8_t> bytes = iso.bytes();
  const std::vector<std::uint8_t> rest = Nm("named");  // 10 bytes, zeros after
  std::copy(rest.begin(), rest.end(), bytes.begin() + 20 * kBlock);
  Walked w = Walk(bytes);
  EXPECT_EQ(w.files, 3u);
  EXPECT_EQ(w.problems, std::vector<std::string>{"b-: Rock Ridge continuation area overlaps one already read"});
}

// ---- The catalogue's budget of one file ---------------------------------

struct Catalogued {
  std::uint64_t archives = 0;
  std::uint64_t entries = 0;
  std::uint64_t records = 0;
  std::vector<std::string> errors;  // "chain length: message"
};

Catalogued CatalogueFile(const std::string& path, const taloris::catalog::Options& options) {
  Catalogued out;
  taloris::Lister lister;
  taloris::catalog::CatalogPath(lister, path, options, [&](const taloris::catalog::Record& r) {
    ++out.records;
    if (r.type == taloris::catalog::RecordType::Archive) ++out.archives;
    if (r.type == taloris::catalog::RecordType::Entry) ++out.entries;
    if (r.type == taloris::catalog::RecordType::Error)
      out.errors.push_back(std::to_string(r.inside.size()) + ": " + r.error->message);
  });
  return out;
}

TEST(ImageWorkBounds, FilesThatShareAnExtentAreEachCatalogued) {
  testing_support::TempDir dir;
  // Three levels of three files: 27 ZIPs of one entry each.
  testing_support::WriteFileBytes(dir.File("small.iso"), NestedSharedExtents(3, 3));
  const Catalogued c = CatalogueFile(dir.File("small.iso"), {});
  EXPECT_EQ(c.archives, 27u);
  EXPECT_EQ(c.entries, 27u);
  EXPECT_TRUE(c.errors.empty());
}

TEST(ImageWorkBounds, OneFileEndsAtItsBudgetOfRecordsOrBytesWithARecordOfTheCut) {
  testing_support::TempDir dir;
  // 1,000 files sharing one extent, three levels deep: 10^9 ZIPs.
  const std::vector<std::uint8_t> nested = NestedSharedExtents(3, 1000);
  testing_support::WriteFileBytes(dir.File("nested.iso"), nested);
  testing_support::WriteFileBytes(dir.File("iso657k.iso"), OverlappingIsoFolders(657 * 1024));
  testing_support::WriteFileBytes(dir.File("iso6m.iso"), OverlappingIsoFolders(6 << 20));
  testing_support::WriteFileBytes(dir.File("floppy.img"), OverlappingFatFolders());
  const std::uint64_t defaultRecords =
      taloris::catalog::kFileRecordsFloor + nested.size() / taloris::catalog::kFileBytesPerRecord;
  // The volume records of the outer image and of the two images inside it
  // are records of the file too.
  constexpr std::uint64_t kVolumes = 3;
  taloris::catalog::Options fewRecords;
  fewRecords.max_file_records = kVolumes + 8;
  // The first file of the outer image, the first file of that one, and
  // ten of its ZIPs.
  using testing_support::ZipMember;
  const std::size_t zip = testing_support::BuildZip({ZipMember{.name = "A.TXT", .data = "hi"}}).size();
  const std::size_t levelTwo = NestedSharedExtents(2, 1000).size();
  const std::size_t levelOne = NestedSharedExtents(1, 1000).size();
  taloris::catalog::Options fewBytes;
  fewBytes.max_file_bytes = levelTwo + levelOne + 10 * zip;
  const taloris::catalog::Options defaults;
  const struct {
    const char* what;
    std::string file;
    const taloris::catalog::Options* options;
    std::uint64_t records;  // the cut's record among them
    std::vector<std::string> errors;
  } cases[] = {
      {"the default budget", "nested.iso", &defaults, defaultRecords + 1,
       {"3: catalogue cut here: this file passed its limit of " + std::to_string(defaultRecords) +
        " records; the rest of it is not catalogued"}},
      {"a budget of 11 records", "nested.iso", &fewRecords, kVolumes + 8 + 1,
       {"3: catalogue cut here: this file passed its limit of 11 records; the rest of it is not catalogued"}},
      {"a budget of bytes", "nested.iso", &fewBytes, kVolumes + 2 * 10 + 1,
       {"3: catalogue cut here: this file passed its limit of " + std::to_string(fewBytes.max_file_bytes) +
        " bytes opened inside it; the rest of it is not catalogued"}},
      {"overlapping folders in a 657 KB ISO", "iso657k.iso", &defaults, 2,
       {"1: folder overlaps a folder already walked"}},
      {"overlapping folders in a 6 MB ISO", "iso6m.iso", &defaults, 2, {"1: folder overlaps a folder already walked"}},
      {"overlapping folders on a floppy", "floppy.img", &defaults, 2,
       {"1: folder loop: it points at a folder already walked"}},
  };
  for (const auto& c : cases) {
    const Catalogued got = CatalogueFile(dir.File(c.file), *c.options);
    EXPECT_LE(got.records, 100000u) << c.what;
    EXPECT_EQ(got.records, c.records) << c.what;
    EXPECT_EQ(got.errors, c.errors) << c.what;
    EXPECT_EQ(got.archives, got.entries) << c.what << ": each ZIP's one entry comes with it";
  }
}

}  // namespace
