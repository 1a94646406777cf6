// SPDX-License-Identifier: BSD-2-Clause
// Shared by the decoder tests: one member's data fed to a decoder in
// pieces of a chosen size, its output taken in pieces of another, with a
// guard behind every output piece that must stay untouched; and the
// members of a real archive as a reader finds them, each decoded by its
// row of the method table and checked against its stored size and CRC.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/compressor.hpp"
#include "methods/crc.hpp"
#include "methods/decoder.hpp"
#include "methods/table.hpp"
#include "support/reader_walk.hpp"
#include "support/support.hpp"

namespace methods_test {

struct Decoded {
  taloris::methods::Status status = taloris::methods::Status::Ok;
  std::vector<std::uint8_t> bytes;
  bool cut_short = false;  // NeedInput once the last input was given
  bool stalled = false;    // calls that moved nothing, again and again
  std::string message;     // the decoder's, at the end
};

// Feeds `data` in pieces of `in_step` bytes (the last marked as such) and
// takes the output in pieces of `out_step` bytes, until the decoder says
// End, DataError or Memory, or asks for input after the last piece.
inline Decoded DecodeInPieces(taloris::methods::Decoder& decoder, std::span<const std::uint8_t> data,
                              std::size_t in_step, std::size_t out_step) {
  using taloris::methods::Status;
  constexpr std::size_t kGuard = 16;
  constexpr std::uint8_t kGuardByte = 0xA5;
  Decoded decoded;
  std::vector<std::uint8_t> piece(out_step + kGuard);
  std::size_t offset = 0;
  int idle = 0;
  for (;;) {
    std::fill(piece.begin() + static_cast<std::ptrdiff_t>(out_step), piece.end(), kGuardByte);
    taloris::methods::Buffers buffers;
    buffers.in = data.data() + offset;
    buffers.in_size = std::min(in_step, data.size() - offset);
    buffers.last_input = offset + buffers.in_size == data.size();
    buffers.out = piece.data();
    buffers.out_size = out_step;
    const bool last = buffers.last_input;
    const std::size_t given = buffers.in_size;
    decoded.status = decoder.Decode(buffers);
    const std::size_t used = given - buffers.in_size;
    const std::size_t made = out_step - buffers.out_size;
    EXPECT_EQ(buffers.in, data.data() + offset + used);
    EXPECT_EQ(buffers.out, piece.data() + made);
    EXPECT_TRUE(std::all_of(piece.begin() + static_cast<std::ptrdiff_t>(out_step), piece.end(),
                            [](std::uint8_t b) { return b == kGuardByte; }))
        << "the decoder wrote past its output";
    offset += used;
    decoded.bytes.insert(decoded.bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(made));
    if (decoded.status != Status::Ok && decoded.status != Status::NeedInput) break;
    if (decoded.status == Status::NeedInput && last && buffers.in_size == 0) {
      decoded.cut_short = true;
      break;
    }
    idle = used == 0 && made == 0 ? idle + 1 : 0;
    if (idle > 3) {
      decoded.stalled = true;
      break;
    }
  }
  decoded.message = decoder.Message();
  return decoded;
}

struct Member {
  std::string kind;  // as the method table names it
  std::uint32_t code = 0;
  std::string name;
  std::string method;
  bool folder = false;
  taloris::methods::MemberInfo info;
  std::uint32_t crc = 0;
  std::uint8_t crc_bits = 32;
  std::vector<std::uint8_t> data;
};

// The members `reader` finds in the file at `path`, each with its data.
inline std::vector<Member> MembersOf(taloris::CompressorObject& reader, const std::string& kind,
                                     const std::string& path) {
  const testing_support::ReaderWalk walk = testing_support::WalkReader(reader, path);
  EXPECT_TRUE(walk.accepted) << path;
  const std::vector<std::uint8_t> file = testing_support::ReadFileBytes(path);
  std::vector<Member> members;
  for (const taloris::EntryFacts& facts : walk.facts) {
    Member member;
    member.kind = kind;
    member.code = facts.MethodCode;
    member.name = facts.Name;
    member.method = std::string(facts.Method.View());
    member.folder = facts.Folder;
    member.info.original_size = facts.OriginalSize;
    member.info.compressed_size = facts.CompressedSize;
    member.crc = facts.Crc;
    member.crc_bits = facts.CrcBits;
    if (facts.DataPos < file.size()) {
      const std::uint64_t end = std::min<std::uint64_t>(file.size(), facts.DataPos + facts.CompressedSize);
      member.data.assign(file.begin() + static_cast<std::ptrdiff_t>(facts.DataPos),
                         file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    members.push_back(std::move(member));
  }
  return members;
}

inline const taloris::methods::MethodRow* RowOf(const Member& member) {
  return taloris::methods::FindMethod(member.kind, member.code, member.method);
}

// The CRC of `bytes` as the member's kind stores it.
inline std::uint32_t CrcAsStored(const Member& member, const std::vector<std::uint8_t>& bytes) {
  return member.crc_bits == 16 ? taloris::methods::Crc16(0, bytes.data(), bytes.size())
                               : taloris::methods::Crc32(0, bytes.data(), bytes.size());
}

// The member decoded by its row of the method table.
inline Decoded Decode(const Member& member, std::size_t in_step, std::size_t out_step) {
  const taloris::methods::MethodRow* row = RowOf(member);
  EXPECT_TRUE(row != nullptr && row->make != nullptr) << member.kind << " " << member.method << " has no decoder";
  if (row == nullptr || row->make == nullptr) return {};
  const auto decoder = row->make(member.info);
  return DecodeInPieces(*decoder, member.data, in_step, out_step);
}

// A whole, undamaged member: its end, its size and its CRC.
inline void ExpectWhole(const Decoded& decoded, const Member& member, const std::string& where) {
  EXPECT_EQ(decoded.status, taloris::methods::Status::End) << where;
  EXPECT_FALSE(decoded.stalled) << where;
  EXPECT_EQ(decoded.bytes.size(), member.info.original_size) << where;
  EXPECT_EQ(CrcAsStored(member, decoded.bytes), member.crc) << where;
}

// One member's bytes in one piece, and whether they are whole: the stated
// size, the stored CRC and the decoder's end.
struct Outcome {
  std::vector<std::uint8_t> bytes;
  bool whole = false;
};

inline Outcome DecodeWhole(const Member& member) {
  const Decoded decoded = Decode(member, 1 << 30, 1 << 24);
  EXPECT_FALSE(decoded.stalled) << member.name;
  EXPECT_LE(decoded.bytes.size(), member.info.original_size) << member.name;
  Outcome outcome;
  outcome.whole = decoded.status == taloris::methods::Status::End &&
                  decoded.bytes.size() == member.info.original_size && CrcAsStored(member, decoded.bytes) == member.crc;
  outcome.bytes = decoded.bytes;
  return outcome;
}

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

inline void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Files that exercise the coder: words (literals and short matches), a
// block repeated at a period longer than -lh6-'s window but within
// -lh7-'s, and a long run of one byte (matches of the greatest length at
// distance 1).
inline void WriteSources(const testing_support::TempDir& dir) {
  std::mt19937 random(7);
  std::vector<std::string> words;
  for (int i = 0; i < 2000; ++i) {
    std::string word;
    for (int n = 2 + static_cast<int>(random() % 8); n > 0; --n) word += static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  std::string text;
  while (text.size() < 150000) text += words[random() % words.size()] + (random() % 10 == 0 ? "\n" : " ");
  WriteText(dir.File("words.txt"), text);
  std::string block;
  while (block.size() < 40000) block += words[random() % words.size()] + std::to_string(random() % 1000) + ";";
  std::string far;
  for (int i = 0; i < 4; ++i) far += block;
  WriteText(dir.File("far.txt"), far);
  WriteText(dir.File("run.bin"), std::string(100000, 'x'));
}

// The files WriteSources makes, in order.
inline constexpr const char* kSources[] = {"words.txt", "far.txt", "run.bin"};

}  // namespace methods_test
