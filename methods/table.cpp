// SPDX-License-Identifier: BSD-2-Clause
#include "methods/table.hpp"

#include "methods/lzh.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr Decoding S = Decoding::Stream;
constexpr Decoding N = Decoding::NotDecoded;
constexpr Decoding W = Decoding::WholeArchive;

// Kinds by the names the library gives them. Each kind's codes are those
// its reader stores as the method code (LHA: the method's five letters).
// `memory`: the window and tables one decoder holds, about.
constexpr MethodRow kMethods[] = {
    // ZIP, by the method field of its headers.
    {"ZIP", 0, "", "stored", S, MakeStored, 0},
    {"ZIP", 1, "", "shrunk", S, MakeShrink, 40 << 10},
    {"ZIP", 2, "", "reduced 1", S, MakeReduce1, 20 << 10},
    {"ZIP", 3, "", "reduced 2", S, MakeReduce2, 20 << 10},
    {"ZIP", 4, "", "reduced 3", S, MakeReduce3, 20 << 10},
    {"ZIP", 5, "", "reduced 4", S, MakeReduce4, 20 << 10},
    {"ZIP", 6, "", "imploded", S, MakeImplode, 400 << 10},
    {"ZIP", 7, "", "tokenized", N, nullptr, 0},
    {"ZIP", 8, "", "deflate", S, MakeDeflate, 48 << 10},
    // Debian's zlib is built without its deflate64 decoder.
    {"ZIP", 9, "", "deflate64", N, nullptr, 0},
    {"ZIP", 12, "", "bzip2", S, MakeBzip2, 2600 << 10},
    {"ZIP", 14, "", "LZMA", S, MakeZipLzma, 0},  // the dictionary the stream names
    {"ZIP", 93, "", "Zstandard", N, nullptr, 0},
    {"ZIP", 95, "", "XZ", N, nullptr, 0},
    // No Debian library offers a PPMd decoder by itself; libarchive's ZIP
    // reader undoes it.
    {"ZIP", 98, "", "PPMd", W, nullptr, 0},
    // LHA and LArc name the method by its five letters.
    {"LHA", 0, "-lh0-", "-lh0-", S, MakeStored, 0},
    {"LHA", 0, "-lz4-", "-lz4-", S, MakeStored, 0},
    // -lh4- to -lh7- are one decoder of this library's own, for speed; the
    // rare methods go through liblhasa.
    {"LHA", 0, "-lh1-", "-lh1-", S, MakeLh1, kLhasaMemory},
    // Debian's liblhasa (0.3.1) has no decoder of LHarc 2's -lh2- and -lh3-.
    {"LHA", 0, "-lh2-", "-lh2-", N, nullptr, 0},
    {"LHA", 0, "-lh3-", "-lh3-", N, nullptr, 0},
    {"LHA", 0, "-lh4-", "-lh4-", S, MakeLh4, LzhDecoderMemory(kLh4Window)},
    {"LHA", 0, "-lh5-", "-lh5-", S, MakeLh5, LzhDecoderMemory(kLh5Window)},
    {"LHA", 0, "-lh6-", "-lh6-", S, MakeLh6, LzhDecoderMemory(kLh6Window)},
    {"LHA", 0, "-lh7-", "-lh7-", S, MakeLh7, LzhDecoderMemory(kLh7Window)},
    {"LHA", 0, "-lzs-", "-lzs-", S, MakeLzs, kLhasaMemory},
    {"LHA", 0, "-lz5-", "-lz5-", S, MakeLz5, kLhasaMemory},
    {"LHA", 0, "-pm0-", "-pm0-", S, MakeStored, 0},
    {"LHA", 0, "-pm1-", "-pm1-", S, MakePm1, kLhasaMemory},
    {"LHA", 0, "-pm2-", "-pm2-", S, MakePm2, kLhasaMemory},
    {"ARJ", 0, "", "stored", S, MakeStored, 0},
    // ARJ 1-3 are the LHA family's blocks over ARJ's window: the decoder of
    // -lh5- to -lh7- (liblhasa's -lh6- reads them as well, at a quarter of
    // its speed). ARJ 4 has fixed codes of its own.
    {"ARJ", 1, "", "ARJ 1", S, MakeArjLzh, LzhDecoderMemory(kArjWindow)},
    {"ARJ", 2, "", "ARJ 2", S, MakeArjLzh, LzhDecoderMemory(kArjWindow)},
    {"ARJ", 3, "", "ARJ 3", S, MakeArjLzh, LzhDecoderMemory(kArjWindow)},
    {"ARJ", 4, "", "ARJ 4", S, MakeArjFastest, kArjFastestMemory},
    // ARC and PAK. Method 1 is the first ARC's stored form.
    {"ARC", 1, "", "stored", S, MakeStored, 0},
    {"ARC", 2, "", "stored", S, MakeStored, 0},
    {"ARC", 3, "", "packed", S, MakeArcPacked, 0},
    {"ARC", 4, "", "squeezed", S, MakeArcSqueezed, 2 << 10},
    {"ARC", 5, "", "crunched", N, nullptr, 0},
    {"ARC", 6, "", "crunched", N, nullptr, 0},
    {"ARC", 7, "", "crunched", N, nullptr, 0},
    {"ARC", 8, "", "crunched", S, MakeArcCrunched, 40 << 10},
    {"ARC", 9, "", "squashed", S, MakeArcSquashed, 40 << 10},
    {"ARC", 10, "", "crushed", N, nullptr, 0},
    {"ARC", 11, "", "distilled", N, nullptr, 0},
    {"ZOO", 0, "", "stored", S, MakeStored, 0},
    {"ZOO", 1, "", "LZW", S, MakeZooLzw, 40 << 10},
    {"ZOO", 2, "", "-lh5-", S, MakeLh5, LzhDecoderMemory(kLh5Window)},
    {"SQZ", 0, "", "stored", S, MakeStored, 0},
    {"SQZ", 1, "", "SQZ 1", N, nullptr, 0},
    {"SQZ", 2, "", "SQZ 2", N, nullptr, 0},
    {"SQZ", 3, "", "SQZ 3", N, nullptr, 0},
    {"SQZ", 4, "", "SQZ 4", N, nullptr, 0},
    {"DWC", 1, "", "DWC 1", N, nullptr, 0},
    {"DWC", 2, "", "DWC 2", N, nullptr, 0},
    {"DWC", 3, "", "DWC 3", N, nullptr, 0},
    {"MDCD", 0, "", "stored", S, MakeStored, 0},
    {"MDCD", 1, "", "LZW13", N, nullptr, 0},
    // HYP names the method by two letters, read as a little-endian code.
    {"HYP", 'S' | ('T' << 8), "", "stored", N, nullptr, 0},
    {"HYP", 'H' | ('P' << 8), "", "HYP", N, nullptr, 0},
    // RAR: stored (0x30), then the compressed methods (0x31 to 0x35) in two
    // forms: RAR 1.5 and 2.0, and from the version 2.9 on, whose codes are
    // 0x100 higher here (the library adds it from the version needed).
    {"RAR", 0x30, "", "Storing", S, MakeStored, 0},
    {"RAR", 0x31, "", "Fastest", N, nullptr, 0},
    {"RAR", 0x32, "", "Fast", N, nullptr, 0},
    {"RAR", 0x33, "", "Normal", N, nullptr, 0},
    {"RAR", 0x34, "", "Good", N, nullptr, 0},
    {"RAR", 0x35, "", "Best", N, nullptr, 0},
    {"RAR", 0x131, "", "Fastest", W, nullptr, 0},
    {"RAR", 0x132, "", "Fast", W, nullptr, 0},
    {"RAR", 0x133, "", "Normal", W, nullptr, 0},
    {"RAR", 0x134, "", "Good", W, nullptr, 0},
    {"RAR", 0x135, "", "Best", W, nullptr, 0},
};

}  // namespace

std::span<const MethodRow> Methods() { return kMethods; }

const MethodRow* FindMethod(std::string_view kind, std::uint32_t code, std::string_view text) {
  for (const MethodRow& row : kMethods) {
    if (row.kind != kind) continue;
    if (row.text.empty() ? row.code == code : row.text == text) return &row;
  }
  return nullptr;
}

}  // namespace taloris::methods
