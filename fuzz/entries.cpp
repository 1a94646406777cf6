// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/entries.hpp"

#include <zlib.h>

#include <vector>

#include "fuzz/harness.hpp"
#include "catalog/file.hpp"

namespace taloris::hardening {
namespace {

constexpr struct {
  BuildProfile profile;
  std::string_view name;
} kBuilds[] = {{BuildProfile::Dos, "DOS build: "}, {BuildProfile::Os2, "OS/2 build: "}};

// A ZIP of one member called INNER.ZIP holding `data` (method 0 or 8),
// with the CRC-32 and sizes of `original`.
std::vector<std::uint8_t> OneMemberZip(const std::vector<std::uint8_t>& data, std::uint16_t method,
                                       std::span<const std::uint8_t> original) {
  constexpr std::string_view kName = "INNER.ZIP";
  const auto crc = static_cast<std::uint32_t>(crc32_z(0, original.data(), original.size()));
  std::vector<std::uint8_t> zip;
  auto u16 = [&](std::uint32_t v) {
    zip.push_back(static_cast<std::uint8_t>(v));
    zip.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  auto header = [&](std::uint32_t signature, bool central) {
    u32(signature);
    if (central) u16(20);
    for (const std::uint32_t v : {20u, 0u, std::uint32_t{method}, 0u, 0x2821u}) u16(v);
    u32(crc);
    u32(static_cast<std::uint32_t>(data.size()));
    u32(static_cast<std::uint32_t>(original.size()));
    u16(kName.size());
    u16(0);
    if (central) {
      for (int i = 0; i < 4; ++i) u16(0);
      u32(0);
      u32(0);
    }
    zip.insert(zip.end(), kName.begin(), kName.end());
  };
  header(0x04034B50, false);
  zip.insert(zip.end(), data.begin(), data.end());
  const auto directory = static_cast<std::uint32_t>(zip.size());
  header(0x02014B50, true);
  const auto directorySize = static_cast<std::uint32_t>(zip.size()) - directory;
  u32(0x06054B50);
  for (const std::uint32_t v : {0u, 0u, 1u, 1u}) u16(v);
  u32(directorySize);
  u32(directory);
  u16(0);
  return zip;
}

std::vector<std::uint8_t> RawDeflate(std::span<const std::uint8_t> input) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<std::uint8_t> out(deflateBound(&stream, input.size()));
  stream.next_in = const_cast<Bytef*>(input.data());
  stream.avail_in = static_cast<uInt>(input.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

constexpr unsigned kNestedDepth = 3;
constexpr std::uint64_t kNestedMemberLimit = 1 << 20;
// Smaller than the default budget, so that an input whose files share
// their bytes over and over ends well within the fuzzer's time limit.
constexpr std::uint64_t kNestedFileRecords = 4096;

std::string CheckCatalogue(const std::vector<std::uint8_t>& file) {
  catalog::Options options;
  options.nested = catalog::Nested::All;
  options.max_depth = kNestedDepth;
  options.max_member_size = kNestedMemberLimit;
  options.max_file_records = kNestedFileRecords;
  options.deep_sfx = true;
  SourceLister lister(options.profile, {});
  catalog::FileSummary summary;
  std::string broken;
  std::uint64_t records = 0;
  // Each level holds at most what the limit lets a member unpack to, and
  // no record is smaller than a header's byte.
  const std::uint64_t cap = (kNestedDepth + 1) * (file.size() + kNestedMemberLimit) + 64;
  const catalog::RecordCallback check = [&](const catalog::Record& record) {
    ++records;
    if (!broken.empty()) return;
    // Only the error record of a member one level too deep lies past it.
    const std::size_t deepest = kNestedDepth + (record.type == catalog::RecordType::Error ? 1 : 0);
    if (record.inside.size() > deepest) broken = "a record deeper than the depth limit";
    if ((record.type == catalog::RecordType::Error || record.type == catalog::RecordType::Unopened) &&
        record.error->message.empty()) {
      broken = "an error record without a reason";
    }
    if (records > cap) broken = "more records than the input can hold";
    if (records > kNestedFileRecords + 1) broken = "more records than the file's budget";
  };
  catalog::SourceCataloguer cataloguer(lister, options, kArchivePath, check, summary);
  cataloguer.Catalog(ByteSource::InMemory(file, kArchivePath), 0);
  return broken;
}

}  // namespace

std::string CheckNestedPath(std::span<const std::uint8_t> input) {
  const std::vector<std::uint8_t> file(input.begin(), input.end());
  const std::vector<std::uint8_t> variants[] = {
      file,
      OneMemberZip(file, 0, input),
      OneMemberZip(RawDeflate(input), 8, input),
  };
  constexpr std::string_view kNames[] = {"as a file: ", "stored in a ZIP: ", "deflated in a ZIP: "};
  for (std::size_t i = 0; i < std::size(variants); ++i) {
    if (std::string broken = CheckCatalogue(variants[i]); !broken.empty()) return std::string(kNames[i]) + broken;
  }
  return {};
}

std::string CheckWholePath(std::span<const std::uint8_t> input) {
  const std::vector<std::uint8_t> file(input.begin(), input.end());
  for (const auto& build : kBuilds) {
    const ListingFacts facts = ListThroughProgram(file, build.profile);
    if (std::string broken = BrokenRule(facts, file.size()); !broken.empty()) {
      return std::string(build.name) + broken;
    }
  }
  return {};
}

std::string CheckReader(const ReaderRow& row, std::span<const std::uint8_t> input) {
  CompressorObject* reader = RegisteredReader(row.kind);
  if (reader == nullptr) return "no registered reader for " + TargetName(row.kind);
  const std::vector<std::uint8_t> raw(input.begin(), input.end());
  for (const auto& build : kBuilds) {
    ListingFacts facts = ListWithReader(raw, build.profile, *reader);
    std::uint64_t size = raw.size();
    if (!facts.accepted) {
      const std::vector<std::uint8_t> marked = Marked(row, input);
      facts = ListWithReader(marked, build.profile, *reader);
      size = marked.size();
    }
    if (std::string broken = BrokenRule(facts, size); !broken.empty()) {
      return std::string(build.name) + broken;
    }
  }
  return {};
}

}  // namespace taloris::hardening
