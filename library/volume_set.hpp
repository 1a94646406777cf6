// SPDX-License-Identifier: BSD-2-Clause
// An archive's place in a multi-volume set, from what its headers say and
// from the naming its kind gives the volumes.
#pragma once

#include <string_view>

#include "archive/compressor.hpp"
#include "taloris/entry.hpp"

namespace taloris {

// The place of the archive named `fileName`, of `kind`, whose reader has
// scanned it (its volume flags set).
VolumePlace VolumePlaceOf(Kind kind, std::string_view fileName, const CompressorObject& reader);

}  // namespace taloris
