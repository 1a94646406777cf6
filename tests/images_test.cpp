// SPDX-License-Identifier: BSD-2-Clause
// The image readers on images built byte by byte (ISO 9660) or made by
// mkfs.fat and mtools and then damaged on purpose, and the catalogue's
// walk into images: every loop and every offset past the end ends with a
// problem named after the file or folder, and the walk goes on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/images.hpp"
#include "images/cue.hpp"
#include "images/image.hpp"
#include "platform/memory_source.hpp"
#include "support/fat_builder.hpp"
#include "support/iso_builder.hpp"
#include "support/peer_tools.hpp"
#include "support/support.hpp"
#include "support/zip_builder.hpp"
#include "taloris/catalog.hpp"

namespace {

using taloris::images::ImageFile;
using taloris::images::ImageKind;
using taloris::platform::MemorySource;
using testing_support::Both16;
using testing_support::Cat;
using testing_support::Ce;
using testing_support::Nm;
using testing_support::Sp;
using testing_support::Both32;
using testing_support::IsoBuilder;
using testing_support::IsoRecord;
using testing_support::kBlock;
using testing_support::ReadFileBytes;
using testing_support::SetFat12;
using testing_support::Record;
using testing_support::RunShell;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// What a walk reported.
struct Walked {
  std::vector<std::string> kinds;
  std::map<std::string, ImageFile> files;  // folders too
  std::vector<std::pair<std::string, std::string>> problems;
  bool recognised = false;
};

class Recorder final : public taloris::images::ImageVisitor {
 public:
  explicit Recorder(Walked& out) : out_(out) {}
  void OnVolume(const taloris::images::VolumeFacts& volume) override {
    out_.kinds.emplace_back(taloris::images::ImageKindName(volume.kind));
  }
  void OnFile(const ImageFile& file) override { out_.files[file.path] = file; }
  void OnProblem(const ImageFile& place, std::string_view reason) override {
    out_.problems.emplace_back(place.path, std::string(reason));
  }

 private:
  Walked& out_;
};

Walked Walk(const std::vector<std::uint8_t>& bytes) {
  Walked out;
  MemorySource source(bytes);
  taloris::images::ImageReader reader(source, 0, bytes.size());
  taloris::images::ImageSource image;
  out.recognised = taloris::images::RecogniseImage(reader, image);
  if (!out.recognised) return out;
  Recorder recorder(out);
  taloris::images::WalkImage(image, recorder);
  return out;
}

// The bytes a walked file's extents point at.
std::string Contents(const std::vector<std::uint8_t>& image, const ImageFile& file) {
  std::string out;
  for (const auto& e : file.extents) out.append(image.begin() + static_cast<std::ptrdiff_t>(e.offset),
                                                image.begin() + static_cast<std::ptrdiff_t>(e.offset + e.length));
  return out;
}

// ---- ISO 9660 built byte by byte -------------------------------------

TEST(IsoImages, FilesAreExtentsOfTheImageAndMultiExtentFilesJoin) {
  IsoBuilder iso(24);
  iso.Folder(18, 18, {{"A.TXT;1", 20, 5}, {"DIR", 19, kBlock, 2}, {"BIG.BIN;1", 21, 3, 0x80}, {"BIG.BIN;1", 23, 4}})
      .Folder(19, 18, {{"README.;1", 22, 2}})
      .Data(20, "hello")
      .Data(21, "abc")
      .Data(22, "hi")
      .Data(23, "defg");
  const Walked w = Walk(iso.bytes());
  ASSERT_TRUE(w.recognised);
  EXPECT_EQ(w.kinds, std::vector<std::string>{"ISO9660"});
  EXPECT_TRUE(w.problems.empty());
  ASSERT_EQ(w.files.size(), 4u);
  EXPECT_EQ(Contents(iso.bytes(), w.files.at("A.TXT")), "hello");
  EXPECT_TRUE(w.files.at("DIR").folder);
  EXPECT_EQ(Contents(iso.bytes(), w.files.at("DIR/README")), "hi");
  EXPECT_EQ(w.files.at("BIG.BIN").size, 7u);
  EXPECT_EQ(Contents(iso.bytes(), w.files.at("BIG.BIN")), "abcdefg");
}

TEST(IsoImages, LoopsAndOffsetsPastTheEndEndTheirBranchWithAProblem) {
  const struct {
    const char* what;
    std::vector<IsoRecord> records;
    std::vector<std::pair<std::string, std::string>> problems;
  } cases[] = {
      {"a folder pointing at the root", {{"BACK", 18, kBlock, 2}, {"OK.TXT;1", 20, 1}},
       {{"BACK", "folder loop: it points at a folder already walked"}}},
      {"a folder pointing at itself",
       {{"SELF", 19, kBlock, 2}, {"OK.TXT;1", 20, 1}},
       {{"SELF/SELF", "folder loop: it points at a folder already walked"}}},
      {"a folder past the end", {{"FAR", 1000, kBlock, 2}, {"OK.TXT;1", 20, 1}},
       {{"FAR", "folder past the image end"}}},
      {"a folder longer than the image", {{"LONG", 19, 0xFFFFFFF0u, 2}, {"OK.TXT;1", 20, 1}},
       {{"LONG", "folder past the image end"}}},
      {"a file past the end", {{"FAR.TXT;1", 0xFFFFFFFFu, 10}, {"OK.TXT;1", 20, 1}},
       {{"FAR.TXT", "file past the image end"}}},
  };
  for (const auto& c : cases) {
    IsoBuilder iso(21);
    iso.Folder(18, 18, c.records).Folder(19, 18, {{"SELF", 19, kBlock, 2}}).Data(20, "x");
    const Walked w = Walk(iso.bytes());
    EXPECT_EQ(w.problems, c.problems) << c.what;
    EXPECT_EQ(w.files.count("OK.TXT"), 1u) << c.what << ": the walk goes on";
  }
}

TEST(IsoImages, RockRidgeNamesFollowContinuationAreasAndTheirLoopsEnd) {
  IsoBuilder iso(22);
  // Block 20 holds two continuation areas: the rest of a long name, and one
  // that continues at itself.
  const std::vector<std::uint8_t> rest = Nm("-name.txt");
  std::vector<std::uint8_t> bytes;
  iso.Folder(18, 18,
             {{"LONG.TXT;1", 21, 1, 0, Cat(Nm("a-long", 1), Ce(20, 0, static_cast<std::uint32_t>(rest.size())))},
              {"LOOP.TXT;1", 21, 1, 0, Cat(Nm("looped"), Ce(20, 100, 28))},
              {"PLAIN.TXT;1", 21, 1}},
             Sp());
  bytes = iso.bytes();
  std::copy(rest.begin(), rest.end(), bytes.begin() + 20 * kBlock);
  const std::vector<std::uint8_t> self = Ce(20, 100, 28);
  std::copy(self.begin(), self.end(), bytes.begin() + 20 * kBlock + 100);
  const auto start = std::chrono::steady_clock::now();
  const Walked w = Walk(bytes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  std::vector<std::string> names;
  for (const auto& [path, file] : w.files) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{"PLAIN.TXT", "a-long-name.txt", "looped"}));
  EXPECT_EQ(w.problems, (std::vector<std::pair<std::string, std::string>>{
                            {"looped", "Rock Ridge continuation areas loop"}}));
}

TEST(IsoImages, JolietNamesAreTakenOverThePlainTree) {
  IsoBuilder iso(23);
  iso.Folder(18, 18, {{"LONGFI~1.TXT;1", 22, 2}}).Data(22, "ok");
  std::vector<std::uint8_t> bytes = iso.bytes();
  // A supplementary descriptor with the UCS-2 level 3 escape at block 17,
  // its root at block 20; the terminator moves to 19.
  std::copy_n(bytes.begin() + 16 * kBlock, kBlock, bytes.begin() + 17 * kBlock);
  bytes[17 * kBlock] = 2;
  bytes[17 * kBlock + 88] = '%';
  bytes[17 * kBlock + 89] = '/';
  bytes[17 * kBlock + 90] = 'E';
  const std::vector<std::uint8_t> root = Record({std::string(1, '\0'), 20, kBlock, 2});
  std::copy(root.begin(), root.end(), bytes.begin() + 17 * kBlock + 156);
  bytes[19 * kBlock] = 255;
  std::copy_n("CD001", 5, bytes.begin() + 19 * kBlock + 1);
  // "Long file é.txt;1" in UCS-2 big-endian.
  std::string ucs2;
  for (char16_t c : std::u16string(u"Long file \u00e9.txt;1")) {
    ucs2.push_back(static_cast<char>(c >> 8));
    ucs2.push_back(static_cast<char>(c & 0xFF));
  }
  IsoBuilder joliet(23);
  joliet.Folder(20, 20, {{ucs2, 22, 2}});
  std::copy_n(joliet.bytes().begin() + 20 * kBlock, kBlock, bytes.begin() + 20 * kBlock);
  const Walked w = Walk(bytes);
  ASSERT_EQ(w.files.size(), 1u);
  EXPECT_EQ(w.files.begin()->first, "Long file \xC3\xA9.txt");
  EXPECT_EQ(Contents(bytes, w.files.begin()->second), "ok");
}

TEST(IsoImages, EveryCutOfAnImageEndsQuietly) {
  IsoBuilder iso(24);
  iso.Folder(18, 18, {{"A.TXT;1", 20, 5}, {"DIR", 19, kBlock, 2}, {"LOOP", 18, kBlock, 2}}, Sp())
      .Folder(19, 18, {{"B.TXT;1", 22, 2, 0, Cat(Nm("b"), Ce(23, 0, 64))}});
  const std::vector<std::uint8_t> whole = iso.bytes();
  for (std::size_t size = 0; size <= whole.size(); size += size < 16 * kBlock ? 4096 : 61) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    const Walked w = Walk(cut);
    for (const auto& [path, file] : w.files)
      for (const auto& e : file.extents) EXPECT_LE(e.offset + e.length, size) << path;
  }
}

TEST(RawSectors, ModeOneAndModeTwoSectorsHoldTheIso) {
  IsoBuilder iso(21);
  iso.Folder(18, 18, {{"A.TXT;1", 20, 5}}).Data(20, "hello");
  for (const std::uint8_t mode : {1, 2}) {
    std::vector<std::uint8_t> raw;
    for (std::size_t n = 0; n < 21; ++n) {
      std::vector<std::uint8_t> sector(2352, 0);
      std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
      sector[15] = mode;
      const std::size_t data = mode == 1 ? 16 : 24;
      std::copy_n(iso.bytes().begin() + static_cast<std::ptrdiff_t>(n * kBlock), kBlock, sector.begin() + data);
      raw.insert(raw.end(), sector.begin(), sector.end());
    }
    Walked out;
    MemorySource source(raw);
    taloris::images::ImageReader reader(source, 0, raw.size());
    taloris::images::ImageSource image;
    ASSERT_TRUE(taloris::images::RecogniseImage(reader, image)) << int{mode};
    Recorder recorder(out);
    ASSERT_TRUE(taloris::images::WalkImage(image, recorder));
    ASSERT_EQ(out.files.size(), 1u);
    // The extents count in user data: read through the sector source.
    const ImageFile& file = out.files.at("A.TXT");
    std::string text(5, '\0');
    EXPECT_EQ(image.backend->ReadAt(image.handle, text.data(), 5, file.extents[0].offset), 5);
    EXPECT_EQ(text, "hello") << int{mode};
  }
}

TEST(CueSheets, TheFirstDataTrackIsFoundWithItsFileAndStart) {
  const struct {
    const char* sheet;
    std::optional<taloris::images::CueDataTrack> track;
  } cases[] = {
      {"FILE \"GAME.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n", {{"GAME.BIN", 2352, 0}}},
      // Audio first: the data track begins two seconds (150 frames) in.
      {"REM a mixed disc\nFILE disc.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\n"
       "INDEX 00 00:01:00\nINDEX 01 00:02:00\n",
       {{"disc.bin", 2352, 150 * 2352}}},
      {"file \"My Disc.iso\" binary\ntrack 1 mode1/2048\nindex 01 01:00:10\n", {{"My Disc.iso", 2048, 4510 * 2048}}},
      // The command in any case, behind blanks, quoted, or after lines of
      // other text.
      {"\t  FiLe x.bin BINARY\n\tTRACK 01 MODE1/2048\n\tINDEX 01 00:00:01\n", {{"x.bin", 2048, 1 * 2048}}},
      {"\"FILE\" q.bin BINARY\nTRACK 1 MODE2/2352\nINDEX 01 00:00:02\n", {{"q.bin", 2352, 2 * 2352}}},
      {"Not a sheet: a file named x.bin\r\nnor this\nFILE late.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:03",
       {{"late.bin", 2352, 3 * 2352}}},
      {"FILE \"CD.BIN\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", std::nullopt},  // audio only
      {"TRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", std::nullopt},                        // no FILE
      {"FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:61:00\n", std::nullopt},     // no such time
      {"PK\x03\x04 not a sheet", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = taloris::images::ParseCueSheet(c.sheet);
    ASSERT_EQ(found.has_value(), c.track.has_value()) << c.sheet;
    if (!found) continue;
    EXPECT_EQ(found->file, c.track->file) << c.sheet;
    EXPECT_EQ(found->sectorSize, c.track->sectorSize) << c.sheet;
    EXPECT_EQ(found->offset, c.track->offset) << c.sheet;
  }
  EXPECT_FALSE(taloris::images::ParseCueSheet(std::string("FILE a.bin BINARY\0\nTRACK 01 MODE1/2352\n", 40)));
}

// ---- FAT images by mkfs.fat and mtools, damaged on purpose ----------

// A 1.44M floppy holding `files` (name, size), made by mkfs.fat and mcopy.
std::vector<std::uint8_t> Floppy(const TempDir& dir, const std::vector<std::pair<std::string, std::size_t>>& files,
                                 const std::string& extra = "") {
  const std::string image = dir.File("floppy.img");
  std::string command = "rm -f " + image + " && mkfs.fat -C " + image + " 1440 >/dev/null";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, size] = files[i];
    const std::string local = dir.File("staged" + std::to_string(i));
    WriteFileBytes(local, std::vector<std::uint8_t>(size, 'x'));
    command += " && mcopy -i " + image + " " + local + " '::/" + name + "'";
  }
  command += extra;
  EXPECT_EQ(RunShell(command).exitCode, 0) << command;
  return ReadFileBytes(image);
}

// The FAT12 geometry mkfs.fat gives a 1.44M floppy: 512-byte sectors and
// clusters, one reserved sector, two tables of nine sectors, 224 root
// entries (14 sectors).
constexpr std::size_t kRootAt = (1 + 2 * 9) * 512;

// The root entry (short entries only) holding `shortName` (11 bytes).
std::size_t RootEntry(const std::vector<std::uint8_t>& image, std::string_view shortName) {
  for (std::size_t at = kRootAt; at < kRootAt + 224 * 32; at += 32)
    if (std::string_view(reinterpret_cast<const char*>(&image[at]), 11) == shortName && image[at + 11] != 0x0F)
      return at;
  ADD_FAILURE() << shortName << " not found";
  return kRootAt;
}

std::uint32_t FirstCluster(const std::vector<std::uint8_t>& image, std::size_t entry) {
  return image[entry + 26] | (std::uint32_t{image[entry + 27]} << 8);
}

TEST(FatImages, DamagedChainsAndFoldersEndThatFileWithAProblem) {
  SKIP_UNLESS_TOOL("mkfs.fat");
  SKIP_UNLESS_TOOL("mcopy");
  TempDir dir;
  const std::vector<std::uint8_t> made =
      Floppy(dir, {{"LOOP.BIN", 3000}, {"FAR.BIN", 3000}, {"SHORT.BIN", 3000}, {"GOOD.TXT", 700}},
             " && mmd -i " + dir.File("floppy.img") + " ::/SUB");
  const struct {
    const char* what;
    std::string shortName;
    // The damage, given the entry's offset and its first cluster.
    void (*damage)(std::vector<std::uint8_t>&, std::size_t, std::uint32_t);
    std::string path;
    std::string reason;
  } cases[] = {
      {"a chain that points back", "LOOP    BIN",
       [](std::vector<std::uint8_t>& b, std::size_t, std::uint32_t c) { SetFat12(b, c + 2, c); }, "LOOP.BIN",
       "cluster chain loops"},
      {"a chain past the last cluster", "FAR     BIN",
       [](std::vector<std::uint8_t>& b, std::size_t, std::uint32_t c) { SetFat12(b, c, 0xFF0); }, "FAR.BIN",
       "cluster chain leaves the volume"},
      {"a chain that ends early", "SHORT   BIN",
       [](std::vector<std::uint8_t>& b, std::size_t, std::uint32_t c) { SetFat12(b, c + 1, 0xFFF); }, "SHORT.BIN",
       "cluster chain shorter than the file"},
      {"a folder that is the root", "SUB        ",
       [](std::vector<std::uint8_t>& b, std::size_t e, std::uint32_t) { b[e + 26] = b[e + 27] = 0; }, "SUB",
       "folder loop: it points at a folder already walked"},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> image = made;
    const std::size_t entry = RootEntry(image, c.shortName);
    c.damage(image, entry, FirstCluster(image, entry));
    const Walked w = Walk(image);
    EXPECT_EQ(w.kinds, std::vector<std::string>{"FAT12"}) << c.what;
    EXPECT_EQ(w.problems, (std::vector<std::pair<std::string, std::string>>{{c.path, c.reason}})) << c.what;
    EXPECT_EQ(w.files.count(c.path), 0u) << c.what;
    EXPECT_EQ(w.files.at("GOOD.TXT").size, 700u) << c.what << ": the walk goes on";
  }
}

TEST(FatImages, LongNamesNeedTheirChecksumAndDeletedEntriesAreGone) {
  SKIP_UNLESS_TOOL("mkfs.fat");
  SKIP_UNLESS_TOOL("mdel");
  TempDir dir;
  std::vector<std::uint8_t> image = Floppy(dir, {{"A long name.txt", 10}, {"Gone away.txt", 20}, {"KEPT.TXT", 30}},
                                           " && mdel -i " + dir.File("floppy.img") + " '::/Gone away.txt'");
  Walked w = Walk(image);
  std::vector<std::string> names;
  for (const auto& [path, file] : w.files) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{"A long name.txt", "KEPT.TXT"}));
  // A long-name entry whose checksum does not match its 8.3 entry is
  // passed over: the 8.3 name stands.
  for (std::size_t at = kRootAt; at < kRootAt + 224 * 32; at += 32)
    if (image[at + 11] == 0x0F && image[at] != 0xE5) image[at + 13] ^= 0x5A;
  w = Walk(image);
  names.clear();
  for (const auto& [path, file] : w.files) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{"ALONGN~1.TXT", "KEPT.TXT"}));
}

// ---- The fuzz targets' rules on damaged images ----------------------

// Seeds of each layout, damaged a few bytes at a time where their
// structures lie (a fixed sequence, so a failure repeats): every walk ends,
// and every extent lies inside the image.
TEST(ImageHardening, DamagedImagesOfEachLayoutKeepTheRules) {
  IsoBuilder iso(26);
  iso.Folder(18, 18,
             {{"A.TXT;1", 20, 5}, {"DIR", 19, kBlock, 2}, {"M.BIN;1", 21, 3, 0x80}, {"M.BIN;1", 22, 4},
              {"R.TXT;1", 23, 1, 0, Cat(Nm("rr-name", 1), Ce(24, 0, 40))}},
             Sp())
      .Folder(19, 18, {{"B.TXT;1", 25, 2}});
  std::vector<std::vector<std::uint8_t>> seeds = {iso.bytes()};
  if (testing_support::HaveTool("mkfs.fat") && testing_support::HaveTool("mcopy")) {
    TempDir dir;
    seeds.push_back(Floppy(dir, {{"A long name.txt", 3000}, {"B.TXT", 10}},
                           " && mmd -i " + dir.File("floppy.img") + " ::/SUB && mcopy -i " + dir.File("floppy.img") +
                               " " + dir.File("staged1") + " ::/SUB/C.TXT"));
  }
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state >> 33);
  };
  for (const auto& target : taloris::hardening::ImageTargets()) {
    for (const std::vector<std::uint8_t>& seed : seeds) {
      EXPECT_EQ(taloris::hardening::CheckImage(target, seed), "") << target.name << " seed";
      for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> mutant = seed;
        // Structures lie in the first 52 KiB of both seeds.
        const std::size_t span = std::min<std::size_t>(mutant.size(), 52 * 1024);
        for (std::uint32_t n = next() % 8 + 1; n > 0; --n) mutant[next() % span] = static_cast<std::uint8_t>(next());
        if (round % 50 == 0) mutant.resize(next() % mutant.size());
        EXPECT_EQ(taloris::hardening::CheckImage(target, mutant), "") << target.name << " round " << round;
      }
    }
  }
}

// ---- The catalogue walks into images --------------------------------

struct Seen {
  std::string type;
  std::string inside;  // "KIND:name>KIND:name"
  std::string detail;  // the archive's kind, the entry's name, the error
};

std::vector<Seen> Catalogue(const std::string& path, const taloris::catalog::Options& options) {
  std::vector<Seen> seen;
  taloris::Lister lister;
  taloris::catalog::CatalogPath(lister, path, options, [&](const taloris::catalog::Record& r) {
    Seen s;
    for (const auto& step : r.inside) s.inside += (s.inside.empty() ? "" : ">") + step.kind + ":" + step.text;
    switch (r.type) {
      case taloris::catalog::RecordType::Archive:
        s.type = "archive";
        s.detail = std::string(taloris::KindName(r.facts->kind));
        break;
      case taloris::catalog::RecordType::Entry:
        s.type = "entry";
        s.detail = r.entry->name;
        break;
      case taloris::catalog::RecordType::File: s.type = "file"; break;
      case taloris::catalog::RecordType::Error:
        s.type = "error";
        s.detail = r.error->message;
        break;
      case taloris::catalog::RecordType::Unopened:
        s.type = "unopened";
        s.detail = r.error->message;
        break;
      case taloris::catalog::RecordType::Volume: return;  // VolumeRecords looks at them
    }
    seen.push_back(s);
  });
  return seen;
}

std::string Describe(const std::vector<Seen>& seen) {
  std::string out;
  for (const Seen& s : seen) out += s.type + " [" + s.inside + "] " + s.detail + "\n";
  return out;
}

TEST(CatalogueImages, FilesInsideImagesAreCataloguedInPlaceWithTheirChain) {
  SKIP_UNLESS_TOOL("genisoimage");
  SKIP_UNLESS_TOOL("mkfs.fat");
  TempDir dir;
  using testing_support::ZipMember;
  const std::vector<std::uint8_t> zip =
      testing_support::BuildZip({ZipMember{.name = "INNER.TXT", .data = "hello"}});
  ASSERT_EQ(RunShell("mkdir -p " + dir.File("tree/GAMES")).exitCode, 0);
  WriteFileBytes(dir.File("tree/GAMES/DEMO.ZIP"), zip);
  WriteFileBytes(dir.File("tree/README.TXT"), std::vector<std::uint8_t>(100, 'r'));
  ASSERT_EQ(RunShell("cd " + dir.path() + " && genisoimage -quiet -J -R -o cd.iso tree"
                     " && mkfs.fat -C floppy.img 1440 >/dev/null && mcopy -s -i floppy.img tree/* ::/"
                     " && mcopy -i floppy.img cd.iso ::/CD.ISO")
                .exitCode,
            0);
  taloris::catalog::Options options;
  options.all = true;
  EXPECT_EQ(Describe(Catalogue(dir.File("cd.iso"), options)),
            "archive [ISO9660:GAMES/DEMO.ZIP] ZIP\n"
            "entry [ISO9660:GAMES/DEMO.ZIP] INNER.TXT\n"
            "file [ISO9660:README.TXT] \n");
  // An ISO on a floppy: two steps in.
  EXPECT_EQ(Describe(Catalogue(dir.File("floppy.img"), options)),
            "archive [FAT12:CD.ISO>ISO9660:GAMES/DEMO.ZIP] ZIP\n"
            "entry [FAT12:CD.ISO>ISO9660:GAMES/DEMO.ZIP] INNER.TXT\n"
            "file [FAT12:CD.ISO>ISO9660:README.TXT] \n"
            "archive [FAT12:GAMES/DEMO.ZIP] ZIP\n"
            "entry [FAT12:GAMES/DEMO.ZIP] INNER.TXT\n"
            "file [FAT12:README.TXT] \n");
  // The depth limit closes what lies deeper, with a record.
  options.max_depth = 1;
  EXPECT_EQ(Describe(Catalogue(dir.File("floppy.img"), options)),
            "error [FAT12:CD.ISO>ISO9660:GAMES/DEMO.ZIP] nested deeper than the limit of 1 levels\n"
            "error [FAT12:CD.ISO>ISO9660:README.TXT] nested deeper than the limit of 1 levels\n"
            "archive [FAT12:GAMES/DEMO.ZIP] ZIP\n"
            "entry [FAT12:GAMES/DEMO.ZIP] INNER.TXT\n"
            "file [FAT12:README.TXT] \n");
  // Without images, an image is a file like any other.
  options.images = false;
  EXPECT_EQ(Describe(Catalogue(dir.File("cd.iso"), options)), "file [] \n");
}

// Raw mode-1 sectors of `iso`, behind `audio` sectors of silence.
std::vector<std::uint8_t> RawBin(const std::vector<std::uint8_t>& iso, std::size_t audio) {
  std::vector<std::uint8_t> raw(audio * 2352, 0);
  for (std::size_t n = 0; n < iso.size() / kBlock; ++n) {
    std::vector<std::uint8_t> sector(2352, 0);
    std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
    sector[15] = 1;
    std::copy_n(iso.begin() + static_cast<std::ptrdiff_t>(n * kBlock), kBlock, sector.begin() + 16);
    raw.insert(raw.end(), sector.begin(), sector.end());
  }
  return raw;
}

TEST(CatalogueImages, ACueSheetLeadsToADataTrackBehindAudio) {
  using testing_support::ZipMember;
  const std::vector<std::uint8_t> zip = testing_support::BuildZip({ZipMember{.name = "IN.TXT", .data = "hi"}});
  IsoBuilder iso(20 + (zip.size() + kBlock - 1) / kBlock);
  iso.Folder(18, 18, {{"DEMO.ZIP;1", 20, static_cast<std::uint32_t>(zip.size())}});
  std::vector<std::uint8_t> image = iso.bytes();
  std::copy(zip.begin(), zip.end(), image.begin() + 20 * kBlock);
  TempDir dir;
  taloris::catalog::Options options;
  options.all = true;
  // The data track two seconds in: found through the sheet, which names the
  // file in capitals.
  WriteFileBytes(dir.File("disc.bin"), RawBin(image, 150));
  const std::string sheet = "FILE \"DISC.BIN\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                            "  TRACK 02 MODE1/2352\r\n    INDEX 01 00:02:00\r\n";
  WriteFileBytes(dir.File("disc.cue"), std::vector<std::uint8_t>(sheet.begin(), sheet.end()));
  EXPECT_EQ(Describe(Catalogue(dir.File("disc.cue"), options)),
            "archive [ISO9660:DEMO.ZIP] ZIP\n"
            "entry [ISO9660:DEMO.ZIP] IN.TXT\n");
  // A data track at the start is the BIN's own: the sheet is a plain file.
  WriteFileBytes(dir.File("disc.bin"), RawBin(image, 0));
  const std::string first = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  WriteFileBytes(dir.File("disc.cue"), std::vector<std::uint8_t>(first.begin(), first.end()));
  EXPECT_EQ(Describe(Catalogue(dir.File("disc.cue"), options)), "file [] \n");
  EXPECT_EQ(Describe(Catalogue(dir.File("disc.bin"), options)),
            "archive [ISO9660:DEMO.ZIP] ZIP\n"
            "entry [ISO9660:DEMO.ZIP] IN.TXT\n");
  // A sheet whose file is missing says so.
  WriteFileBytes(dir.File("other.cue"), std::vector<std::uint8_t>(sheet.begin(), sheet.end()));
  ::unlink(dir.File("disc.bin").c_str());
  EXPECT_EQ(Describe(Catalogue(dir.File("other.cue"), options)),
            "error [] the CUE sheet's data file DISC.BIN is not there\n");
}

// The last step of each File record: (its text, its stored bytes).
std::vector<std::pair<std::string, std::string>> FileSteps(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> steps;
  taloris::Lister lister;
  taloris::catalog::Options options;
  options.all = true;
  taloris::catalog::CatalogPath(lister, path, options, [&](const taloris::catalog::Record& r) {
    if (r.type == taloris::catalog::RecordType::File && !r.inside.empty())
      steps.emplace_back(r.inside.back().text, r.inside.back().name);
  });
  return steps;
}

// A Rock Ridge name is any bytes but '\0': one holding '/' or being ".."
// is shown so that it reads as one name, and the step keeps its bytes.
TEST(CatalogueImages, ImageNamesKeepTheirBytesAndNeverReadAsFolders) {
  IsoBuilder iso(22);
  iso.Folder(18, 18,
             {{"A.TXT;1", 21, 1, 0, Nm("sub/../../etc/ab.arj")},
              {"B.TXT;1", 21, 1, 0, Nm("..")},
              {"C.TXT;1", 21, 1, 0, Nm("caf\xe9.txt")},
              {"D.TXT;1", 21, 1, 0, Nm("plain.txt")},
              {"DIR", 19, kBlock, 2, Nm("a/b")}},
             Sp())
      .Folder(19, 18, {{"E.TXT;1", 21, 1, 0, Nm(".")}})
      .Data(21, "x");
  TempDir dir;
  WriteFileBytes(dir.File("rr.iso"), iso.bytes());
  EXPECT_EQ(FileSteps(dir.File("rr.iso")),
            (std::vector<std::pair<std::string, std::string>>{
                {"%2E%2E", ".."},
                {"a%2Fb/%2E", "a/b/."},
                {"caf\u00e9.txt", "caf\xe9.txt"},
                {"plain.txt", "plain.txt"},
                {"sub%2F..%2F..%2Fetc%2Fab.arj", "sub/../../etc/ab.arj"}}));
}

TEST(CatalogueImages, FatShortNamesKeepTheirCodePageBytes) {
  SKIP_UNLESS_TOOL("mkfs.fat");
  TempDir dir;
  std::vector<std::uint8_t> image = Floppy(dir, {{"CAFE.ZIP", 10}, {"PLAIN.TXT", 10}});
  image[RootEntry(image, "CAFE    ZIP") + 3] = 0x82;  // code page 437 'é'
  WriteFileBytes(dir.File("cafe.img"), image);
  EXPECT_EQ(FileSteps(dir.File("cafe.img")), (std::vector<std::pair<std::string, std::string>>{
                                                 {"CAF\u00e9.ZIP", "CAF\x82.ZIP"}, {"PLAIN.TXT", "PLAIN.TXT"}}));
}

// A sheet finds its data file in its own folder only: a name that leads
// elsewhere (a folder in it, an absolute path, a link) gets one message,
// the same whether anything lies there or not.
TEST(CatalogueImages, ACueSheetLooksOnlyInItsOwnFolder) {
  using testing_support::ZipMember;
  const std::vector<std::uint8_t> zip = testing_support::BuildZip({ZipMember{.name = "IN.TXT", .data = "hi"}});
  IsoBuilder iso(20 + (zip.size() + kBlock - 1) / kBlock);
  iso.Folder(18, 18, {{"DEMO.ZIP;1", 20, static_cast<std::uint32_t>(zip.size())}});
  std::vector<std::uint8_t> image = iso.bytes();
  std::copy(zip.begin(), zip.end(), image.begin() + 20 * kBlock);
  TempDir dir;
  ASSERT_EQ(RunShell("mkdir -p " + dir.File("outside") + " " + dir.File("tree/a/b")).exitCode, 0);
  WriteFileBytes(dir.File("outside/secret.bin"), RawBin(image, 150));
  WriteFileBytes(dir.File("outside/short.bin"), std::vector<std::uint8_t>(10, 0));
  ASSERT_EQ(::symlink(dir.File("outside/secret.bin").c_str(), dir.File("tree/a/b/link.bin").c_str()), 0);
  ASSERT_EQ(::symlink("../../../outside", dir.File("tree/a/b/up").c_str()), 0);
  taloris::catalog::Options options;
  options.all = true;
  for (const std::string& name :
       {std::string("../../../outside/secret.bin"), std::string("../../../outside/short.bin"),
        std::string("../../../outside/none.bin"), dir.File("outside/secret.bin"), dir.File("outside/none.bin"),
        std::string("..\\..\\..\\outside\\secret.bin"), std::string("link.bin"), std::string("LINK.BIN"),
        std::string("up/secret.bin"), std::string(".."), std::string("")}) {
    SCOPED_TRACE(name);
    const std::string sheet = "FILE \"" + name + "\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
                              "  TRACK 02 MODE1/2352\r\n    INDEX 01 00:02:00\r\n";
    WriteFileBytes(dir.File("tree/a/b/disc.cue"), std::vector<std::uint8_t>(sheet.begin(), sheet.end()));
    EXPECT_EQ(Describe(Catalogue(dir.File("tree/a/b/disc.cue"), options)),
              "error [] the CUE sheet's data file " + name + " is not a file in the sheet's folder\n");
  }
}

TEST(CatalogueImages, ADamagedImageGivesErrorRecordsAndTheRestOfItsFiles) {
  SKIP_UNLESS_TOOL("mkfs.fat");
  TempDir dir;
  std::vector<std::uint8_t> image = Floppy(dir, {{"LOOP.BIN", 3000}, {"GOOD.TXT", 700}});
  const std::size_t entry = RootEntry(image, "LOOP    BIN");
  SetFat12(image, FirstCluster(image, entry) + 1, FirstCluster(image, entry));
  WriteFileBytes(dir.File("bad.img"), image);
  taloris::catalog::Options options;
  options.all = true;
  EXPECT_EQ(Describe(Catalogue(dir.File("bad.img"), options)),
            "file [FAT12:GOOD.TXT] \n"
            "error [FAT12:LOOP.BIN] cluster chain loops\n");
}

}  // namespace
