// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/entries.hpp"

#include "fuzz/harness.hpp"

namespace taloris::hardening {
namespace {

constexpr struct {
  BuildProfile profile;
  std::string_view name;
} kBuilds[] = {{BuildProfile::Dos, "DOS build: "}, {BuildProfile::Os2, "OS/2 build: "}};

}  // namespace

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
