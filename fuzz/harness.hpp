// SPDX-License-Identifier: BSD-2-Clause
// One file listed in memory, the way the program lists it, with the
// figures that tell a sound listing from a runaway one. Shared by the fuzz
// targets and the ordinary tests, so that both check the same rules:
//  - the walk ends within HandlerCallCap(size) handler calls and as many
//    reads;
//  - every open is read-only and non-blocking, and none stays open;
//  - the output is UTF-8 without a control character but the line end, and
//    ends with a line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/compressor.hpp"
#include "platform/profile.hpp"
#include "taloris/entry.hpp"

namespace taloris::hardening {

// The name under which the bytes are offered.
inline constexpr std::string_view kArchivePath = "ARCHIVE.BIN";

// Each FindFirstEntry and FindNextEntry opens the archive once, so the
// opens after detection count the handler calls.
constexpr std::uint64_t HandlerCallCap(std::uint64_t fileSize) { return 4 * fileSize + 64; }

struct ListingFacts {
  bool accepted = false;
  // The kind detection chose (ListThroughProgram only; none when no reader
  // took the file).
  std::optional<Kind> kind;
  // Opens after detection: the handler calls of the scan and the listing.
  std::uint64_t handlerCalls = 0;
  // Block reads from detection to the end of the listing.
  std::uint64_t reads = 0;
  // The cap was met: opens and reads then failed, so the walk was cut off.
  bool capReached = false;
  bool everyOpenReadOnly = true;
  bool allClosed = true;
  std::string output;
};

// Lists `file` through detection with every registered reader and the
// program's listing sequence. The readers are registered on first use.
ListingFacts ListThroughProgram(const std::vector<std::uint8_t>& file, BuildProfile profile);

// The same with detection narrowed to one reader: its IsThisTypeFile is
// offered the head of the file exactly as detection would offer it.
ListingFacts ListWithReader(const std::vector<std::uint8_t>& file, BuildProfile profile,
                            CompressorObject& reader);

// The registered handler of a kind, or nullptr.
CompressorObject* RegisteredReader(Kind kind);

// Empty when the listing kept every rule; otherwise what it broke.
std::string BrokenRule(const ListingFacts& facts, std::uint64_t fileSize);

// Empty when `output` is well-formed; otherwise where and why it is not.
std::string MalformedOutput(std::string_view output);

}  // namespace taloris::hardening
