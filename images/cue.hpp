// SPDX-License-Identifier: BSD-2-Clause
// CUE sheets: the text beside a BIN rip that says which file holds the
// disc's tracks, each track's mode and where it begins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace taloris::images {

// The largest text taken for a CUE sheet.
inline constexpr std::uint64_t kMaxCueSheet = 64 * 1024;

struct CueDataTrack {
  std::string file;           // the FILE line's name, as written
  std::uint32_t sectorSize;   // 2352 (raw sectors) or 2048 (user data only)
  std::uint64_t offset;       // where the track's INDEX 01 begins in that file
};

// The first data track (MODE1/2352, MODE2/2352, MODE1/2048) of a CUE sheet,
// or nullopt when `text` is no CUE sheet or has no data track.
std::optional<CueDataTrack> ParseCueSheet(std::string_view text);

}  // namespace taloris::images
