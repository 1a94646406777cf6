// SPDX-License-Identifier: BSD-2-Clause
// The decoders' makers, one per method, for the table (methods/table.cpp).
#pragma once

#include <memory>

#include "methods/decoder.hpp"

namespace taloris::methods {

std::unique_ptr<Decoder> MakeStored(const MemberInfo& member);
std::unique_ptr<Decoder> MakeDeflate(const MemberInfo& member);
std::unique_ptr<Decoder> MakeBzip2(const MemberInfo& member);
std::unique_ptr<Decoder> MakeZipLzma(const MemberInfo& member);

}  // namespace taloris::methods
