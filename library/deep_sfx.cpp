// SPDX-License-Identifier: BSD-2-Clause
#include "library/deep_sfx.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/bytes.hpp"
#include "formats/zip_directory.hpp"
#include "library/owned_sources.hpp"
#include "library/sources.hpp"
#include "methods/crc.hpp"
#include "platform/extent_source.hpp"

namespace taloris {
namespace {

// The program is searched a block at a time; a signature that a block's
// end cuts is found in the next, which starts this much earlier.
constexpr std::size_t kSearchBlock = 1 << 20;
constexpr std::size_t kLongestSignature = 7;

using Program = OpenFile;

// The kinds' CRCs are the library's own (methods/crc.hpp).
std::uint32_t Crc32(taloris::Bytes bytes) { return methods::Crc32(0, bytes.data(), bytes.size()); }
std::uint16_t Crc16(taloris::Bytes bytes) { return methods::Crc16(0, bytes.data(), bytes.size()); }

// ---- The kinds' own checks of the header at the hit --------------------

// ARJ: the basic header's CRC-32 follows it.
constexpr std::size_t kArjBasicSizeAt = 2;
constexpr std::size_t kArjBasicAt = 4;
constexpr std::uint16_t kArjBasicSizeLimit = 2600;

bool ArjHolds(Program& program, std::uint64_t at) {
  const std::vector<std::uint8_t> head = program.Bytes(at, kArjBasicAt);
  if (head.empty()) return false;
  const std::uint16_t size = Le16(taloris::Bytes(head), kArjBasicSizeAt);
  if (size == 0 || size > kArjBasicSizeLimit) return false;
  const std::vector<std::uint8_t> basic = program.Bytes(at + kArjBasicAt, size + 4u);
  if (basic.empty()) return false;
  const taloris::Bytes bytes(basic);
  return Crc32(bytes.first(size)) == Le32(bytes, size);
}

// LHA: levels 0 and 1 keep a byte sum of the header, level 2 a CRC-16 of
// it in its common extended header (type 0).
constexpr std::size_t kLhaLevelAt = 20;
constexpr std::size_t kLhaFirstExtendedSizeAt = 24;
constexpr std::uint8_t kLhaCommonHeader = 0;

bool LhaLevel2Holds(std::vector<std::uint8_t> header) {
  const taloris::Bytes bytes(header);
  std::size_t next = Le16(bytes, kLhaFirstExtendedSizeAt);
  std::size_t at = kLhaFirstExtendedSizeAt + 2;
  while (next >= 3 && at + next <= header.size()) {
    if (header[at] == kLhaCommonHeader && next >= 5) {
      const std::uint16_t stored = Le16(bytes, at + 1);
      header[at + 1] = header[at + 2] = 0;
      return Crc16(taloris::Bytes(header)) == stored;
    }
    at += next;
    next = Le16(bytes, at - 2);
  }
  return true;  // no header CRC: the walk decides
}

bool LhaHolds(Program& program, std::uint64_t at) {
  std::array<std::uint8_t, 22> fixed{};
  if (!program.ReadAt(at, fixed.data(), fixed.size())) return false;
  const std::uint8_t level = fixed[kLhaLevelAt];
  if (level <= 1) {
    const std::size_t size = fixed[0];
    if (size < fixed.size() - 2) return false;
    const std::vector<std::uint8_t> header = program.Bytes(at + 2, size);
    if (header.empty()) return false;
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : header) sum = static_cast<std::uint8_t>(sum + byte);
    return sum == fixed[1];
  }
  if (level == 2) {
    const std::uint16_t size = Le16(taloris::Bytes(fixed), 0);
    if (size < kLhaFirstExtendedSizeAt + 2) return false;
    std::vector<std::uint8_t> header = program.Bytes(at, size);
    return !header.empty() && LhaLevel2Holds(std::move(header));
  }
  return level == 3;
}

// RAR: the archive header behind the marker carries the low half of its
// CRC-32.
constexpr std::size_t kRarMarkerSize = 7;
constexpr std::size_t kRarHeadType = 2;
constexpr std::size_t kRarHeadSize = 5;
constexpr std::uint8_t kRarArchiveHeader = 0x73;
constexpr std::uint16_t kRarArchiveHeaderMin = 13;

bool RarHolds(Program& program, std::uint64_t at) {
  std::array<std::uint8_t, 7> head{};
  if (!program.ReadAt(at + kRarMarkerSize, head.data(), head.size())) return false;
  const taloris::Bytes fields(head);
  const std::uint16_t size = Le16(fields, kRarHeadSize);
  if (head[kRarHeadType] != kRarArchiveHeader || size < kRarArchiveHeaderMin) return false;
  const std::vector<std::uint8_t> header = program.Bytes(at + kRarMarkerSize, size);
  return !header.empty() && (Crc32(taloris::Bytes(header).subspan(2)) & 0xFFFF) == Le16(fields, 0);
}

// ZOO: the archive header's magic word.
constexpr std::size_t kZooMagicAt = 20;
constexpr std::uint32_t kZooMagic = 0xFDC4A7DC;

bool ZooHolds(Program& program, std::uint64_t at) {
  std::array<std::uint8_t, 4> magic{};
  return program.ReadAt(at + kZooMagicAt, magic.data(), magic.size()) && Le32(taloris::Bytes(magic), 0) == kZooMagic;
}

// ZIP: the reader's own central directory of the archive that ends the
// program, read by the reader's rules, starts with the hit's local header.
class ProgramReader final : public PositionedReader {
 public:
  explicit ProgramReader(Program& program) : program_(program) {}
  std::uint64_t Size() override { return program_.Size(); }
  bool Seek(std::uint64_t position) override {
    position_ = position;
    return true;
  }
  // As much of `size` as the program holds: a source may deliver a read
  // in pieces (a window of several extents).
  std::uint32_t Read(void* buffer, std::uint32_t size) override {
    std::uint32_t done = 0;
    while (done < size) {
      const std::int64_t got =
          program_.Backend().ReadAt(program_.Handle(), static_cast<std::uint8_t*>(buffer) + done, size - done, position_);
      if (got <= 0) break;
      done += static_cast<std::uint32_t>(got);
      position_ += static_cast<std::uint64_t>(got);
    }
    return done;
  }

 private:
  Program& program_;
  std::uint64_t position_ = 0;
};

// ---- The search --------------------------------------------------------

struct DeepKind {
  Kind kind;
  std::string_view signature;
  // From the signature's first byte to the archive's first.
  std::int64_t archiveStart;
  bool (*holds)(Program& program, std::uint64_t at);  // nullptr: the walk decides
};

// Every kind whose archive starts with a signature of its own. ARC is
// looked for by the text its self-extractors end with (a bare 0x1A mark is
// everywhere in a program); HYP and MDCD have neither a checksum nor an
// end mark to prove a hit, and DWC is found at the file's end anyway.
constexpr DeepKind kDeepKinds[] = {
    {Kind::Zip, {"PK\x03\x04", 4}, 0, nullptr},
    {Kind::Lha, "-lh", -2, LhaHolds},
    {Kind::Lha, "-lz", -2, LhaHolds},
    {Kind::Arj, "\x60\xEA", 0, ArjHolds},
    {Kind::Sqz, "HLSQZ", 0, nullptr},
    {Kind::Arc, {"it?\0\x1A", 5}, 4, nullptr},
    {Kind::Zoo, "ZOO", 0, ZooHolds},
    {Kind::Rar, {"Rar!\x1A\x07\x00", 7}, 0, RarHolds},
};

struct Candidate {
  std::uint64_t at;
  const DeepKind* kind;
  bool operator<(const Candidate& other) const { return at < other.at; }
};

class DeepSearch {
 public:
  DeepSearch(Program& program, BuildProfile profile) : program_(program), profile_(profile) {}

  std::optional<ProgramArchive> Run() {
    // A small program needs no more than its own size.
    std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(kSearchBlock, program_.Size())));
    std::vector<Candidate> candidates;
    // Blocks overlap by a signature's length less one byte, so a signature
    // that a block's end cuts is found whole in the next one; one that the
    // block before held whole was tried there.
    std::uint64_t searchedUpTo = 0;
    for (std::uint64_t start = 0; start < program_.Size();) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), program_.Size() - start));
      if (!program_.ReadAt(start, block.data(), want)) return std::nullopt;
      const std::string_view text(reinterpret_cast<const char*>(block.data()), want);
      candidates.clear();
      for (const DeepKind& kind : kDeepKinds) {
        for (std::size_t at = text.find(kind.signature); at != std::string_view::npos;
             at = text.find(kind.signature, at + 1)) {
          if (start + at + kind.signature.size() <= searchedUpTo) continue;
          const std::int64_t archive = static_cast<std::int64_t>(start + at) + kind.archiveStart;
          if (archive > 0) candidates.push_back({static_cast<std::uint64_t>(archive), &kind});
        }
      }
      std::sort(candidates.begin(), candidates.end());
      for (const Candidate& candidate : candidates) {
        if (Accepts(candidate)) return ProgramArchive{candidate.kind->kind, candidate.at};
      }
      searchedUpTo = start + want;
      if (searchedUpTo >= program_.Size()) break;
      start = searchedUpTo - (kLongestSignature - 1);
    }
    return std::nullopt;
  }

 private:
  bool ZipHolds(std::uint64_t at) {
    if (!zipLooked_) {
      ProgramReader reader(program_);
      firstLocal_ = FirstLocalHeader(reader);
      zipLooked_ = true;
    }
    return firstLocal_ == at;
  }

  bool Accepts(const Candidate& candidate) {
    const DeepKind& kind = *candidate.kind;
    const bool holds = kind.kind == Kind::Zip ? ZipHolds(candidate.at)
                       : kind.holds != nullptr ? kind.holds(program_, candidate.at)
                                               : true;
    return holds && WalksWhole(candidate);
  }

  // Detection on the archive's part of the program takes it as the kind
  // the signature says, and its walk yields entries and ends where the
  // archive should: at its end mark, for a kind with one; elsewhere with no
  // header or data running past the end of the file.
  bool WalksWhole(const Candidate& candidate) {
    const platform::Extent extent{candidate.at, program_.Size() - candidate.at};
    OpenResult opened = OpenOnSource(
        profile_, std::make_unique<platform::ExtentSource>(program_.Backend(), program_.Handle(), std::span(&extent, 1)));
    if (!opened) return false;
    const ArchiveFacts& facts = opened->Facts();
    return facts.kind == candidate.kind->kind && facts.entries > 0 && !facts.truncated;
  }

  Program& program_;
  BuildProfile profile_;
  bool zipLooked_ = false;
  std::optional<std::uint64_t> firstLocal_;
};

constexpr std::string_view kProgramMark = "MZ";

std::optional<ProgramArchive> Search(Program& program, BuildProfile profile) {
  std::array<std::uint8_t, 2> mark{};
  if (!program.ReadAt(0, mark.data(), mark.size()) ||
      AsText(taloris::Bytes(mark)) != kProgramMark) {
    return std::nullopt;
  }
  return DeepSearch(program, profile).Run();
}

// Opens the archive the deep search finds in `program`, which the archive
// then keeps open.
OpenResult OpenFound(std::unique_ptr<Program> program, const std::string& path, BuildProfile profile,
                     ListerOptions options, Archive::State** opened) {
  const std::optional<ProgramArchive> found = Search(*program, profile);
  if (!found) return OpenResult(OpenError{Reason::NotAnArchive, 0, std::string(ReasonText(Reason::NotAnArchive))});
  // The archive reads the program from its start to the program's end.
  const platform::Extent extent{found->offset, program->Size() - found->offset};
  return OpenOnSource(profile, WindowOf(std::move(program), std::span(&extent, 1)), path, options, opened);
}

}  // namespace

std::optional<ProgramArchive> FindArchiveInProgram(platform::FileBackend& backend, const std::string& path,
                                                   BuildProfile profile) {
  Program program(backend, path);
  return Search(program, profile);
}

OpenResult OpenArchiveInProgram(platform::FileBackend& backend, const std::string& path, BuildProfile profile,
                                ListerOptions options, Archive::State** opened) {
  return OpenFound(std::make_unique<Program>(backend, path), path, profile, options, opened);
}

OpenResult OpenArchiveInProgram(std::unique_ptr<platform::FileBackend> source, const std::string& name,
                                BuildProfile profile, ListerOptions options, Archive::State** opened) {
  return OpenFound(std::make_unique<Program>(std::move(source), name), name, profile, options, opened);
}

}  // namespace taloris
