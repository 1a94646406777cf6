// SPDX-License-Identifier: BSD-2-Clause
// The decoders of the method table as the fuzz targets and the hardening
// tests see them: one target per decoder (fuzz/method_names.hpp), and the
// rules every decoder keeps on any input.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "methods/table.hpp"

namespace taloris::hardening {

// The row of the target named `name` ("zip_8", "lha_-lh5-"), or null.
const methods::MethodRow* FindMethodTarget(std::string_view name);

// Feeds `input` to the row's decoder: its first six bytes are the member's
// facts (general-purpose flags, the stated size in three bytes, the
// chunking), the rest the compressed stream. Empty when every rule held
// (output never past the stated size, produced() counts what was given out,
// every call that says Ok has moved, NeedInput only with the input taken,
// the stream ends), else the rule broken.
std::string CheckMethod(const methods::MethodRow& row, std::span<const std::uint8_t> input);

}  // namespace taloris::hardening
