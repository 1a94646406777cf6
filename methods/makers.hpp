// SPDX-License-Identifier: BSD-2-Clause
// The decoders' makers, one per method, for the table (methods/table.cpp).
#pragma once

#include <cstddef>
#include <memory>

#include "methods/decoder.hpp"

namespace taloris::methods {

std::unique_ptr<Decoder> MakeStored(const MemberInfo& member);
std::unique_ptr<Decoder> MakeDeflate(const MemberInfo& member);
std::unique_ptr<Decoder> MakeBzip2(const MemberInfo& member);
std::unique_ptr<Decoder> MakeZipLzma(const MemberInfo& member);
std::unique_ptr<Decoder> MakeShrink(const MemberInfo& member);
std::unique_ptr<Decoder> MakeReduce1(const MemberInfo& member);
std::unique_ptr<Decoder> MakeReduce2(const MemberInfo& member);
std::unique_ptr<Decoder> MakeReduce3(const MemberInfo& member);
std::unique_ptr<Decoder> MakeReduce4(const MemberInfo& member);
std::unique_ptr<Decoder> MakeImplode(const MemberInfo& member);
std::unique_ptr<Decoder> MakeArcPacked(const MemberInfo& member);
std::unique_ptr<Decoder> MakeArcSqueezed(const MemberInfo& member);
std::unique_ptr<Decoder> MakeArcCrunched(const MemberInfo& member);
std::unique_ptr<Decoder> MakeArcSquashed(const MemberInfo& member);
std::unique_ptr<Decoder> MakeZooLzw(const MemberInfo& member);
// The LHA family's static Huffman coder (methods/lzh.hpp).
std::unique_ptr<Decoder> MakeLh4(const MemberInfo& member);
std::unique_ptr<Decoder> MakeLh5(const MemberInfo& member);
std::unique_ptr<Decoder> MakeLh6(const MemberInfo& member);
std::unique_ptr<Decoder> MakeLh7(const MemberInfo& member);
std::unique_ptr<Decoder> MakeArjLzh(const MemberInfo& member);  // ARJ's methods 1-3
// ARJ's method 4 (methods/arj_fastest.cpp): a 16 KiB ring.
std::unique_ptr<Decoder> MakeArjFastest(const MemberInfo& member);
inline constexpr std::size_t kArjFastestMemory = (16 << 10) + 256;
// The LHA family's rare methods through liblhasa (methods/lhasa.cpp): the
// gathered input and liblhasa's own window and tables.
std::unique_ptr<Decoder> MakeLh1(const MemberInfo& member);
std::unique_ptr<Decoder> MakeLzs(const MemberInfo& member);
std::unique_ptr<Decoder> MakeLz5(const MemberInfo& member);
std::unique_ptr<Decoder> MakePm1(const MemberInfo& member);
std::unique_ptr<Decoder> MakePm2(const MemberInfo& member);
inline constexpr std::size_t kLhasaMemory = 128 << 10;

}  // namespace taloris::methods
