// SPDX-License-Identifier: BSD-2-Clause
// The image readers as the fuzz targets and the hardening tests see them:
// one row for each layout (ISO 9660, raw CD sectors, FAT), each with the
// shaping that makes the readers take an input as that layout. The fuzz
// build makes a target image_<name> of every row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace taloris::hardening {

struct ImageTarget {
  std::string_view name;  // "iso", "raw", "fat"
  // Writes the marks of the layout into `bytes` (grown with zeros where too
  // short), leaving every other byte as the input had it.
  void (*shape)(std::vector<std::uint8_t>& bytes);
};

std::span<const ImageTarget> ImageTargets();
const ImageTarget* FindImageTarget(std::string_view name);

// Walks the shaped input through recognition and the walk: empty when every
// rule held (the walk ends; every file's extents lie inside the image and
// add up to its size), else the rule broken.
std::string CheckImage(const ImageTarget& target, std::span<const std::uint8_t> input);

}  // namespace taloris::hardening
