// SPDX-License-Identifier: BSD-2-Clause
#pragma once

namespace taloris {

inline constexpr int kVersionMajor = 2;
inline constexpr int kVersionMinor = 1;
inline constexpr int kVersionPatch = 0;
// A literal of its own, not built from the three numbers: change them together.
inline constexpr const char* kVersionText = "2.1.0";

}  // namespace taloris
