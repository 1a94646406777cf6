// SPDX-License-Identifier: BSD-2-Clause
// The one table of image kinds, in the order they are tried. A kind is its
// reader and its row: a kind of volume is recognised in the image's bytes
// and walked; a kind of sheet names a file beside it and where in that
// file a volume lies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "images/cue.hpp"
#include "images/image.hpp"

namespace taloris::images {

// What a kind makes of an image's head.
enum class Recognised : std::uint8_t {
  No,       // not of this kind: the next kind is tried
  Yes,      // of this kind: ImageSource is set up for the kind's walk
  Refused,  // of this kind, but it holds no volume: no other kind is tried
};

// Each kind's recognition (image.cpp, iso9660.cpp, fat.cpp).
Recognised RecogniseRawSectors(ImageReader& image, ImageSource& source);
Recognised RecogniseIso9660(ImageReader& image, ImageSource& source);
Recognised RecogniseFat(ImageReader& image, ImageSource& source);

// A sheet's data track: the file it names, and where in that file the
// track's volume begins.
using SheetTrack = CueDataTrack;

struct ImageKindRow {
  std::string_view name;  // for people
  // The extensions of its files (lower case, no dot): members so named
  // are looked into.
  std::span<const std::string_view> extensions = {};
  // A kind of volume.
  Recognised (*recognise)(ImageReader& image, ImageSource& source) = nullptr;
  bool (*walk)(ImageReader& image, ImageVisitor& visitor) = nullptr;
  // A kind of sheet, of at most `largest_sheet` bytes: its data track.
  std::optional<SheetTrack> (*sheet)(std::string_view text) = nullptr;
  std::uint64_t largest_sheet = 0;
};

inline constexpr std::string_view kIsoExtensions[] = {"iso"};
inline constexpr std::string_view kFatExtensions[] = {"img", "ima"};

inline constexpr ImageKindRow kImageKinds[] = {
    {.name = "raw CD sectors", .recognise = RecogniseRawSectors, .walk = WalkIso9660},
    {.name = "ISO 9660", .extensions = kIsoExtensions, .recognise = RecogniseIso9660, .walk = WalkIso9660},
    {.name = "FAT", .extensions = kFatExtensions, .recognise = RecogniseFat, .walk = WalkFatDisk},
    {.name = "CUE sheet", .sheet = ParseCueSheet, .largest_sheet = kMaxCueSheet},
};

}  // namespace taloris::images
