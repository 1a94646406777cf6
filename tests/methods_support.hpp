// SPDX-License-Identifier: BSD-2-Clause
// Shared by the decoder tests: one member's data fed to a decoder in
// pieces of a chosen size, its output taken in pieces of another, with a
// guard behind every output piece that must stay untouched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "methods/decoder.hpp"

namespace methods_test {

struct Decoded {
  taloris::methods::Status status = taloris::methods::Status::Ok;
  std::vector<std::uint8_t> bytes;
  bool cut_short = false;  // NeedInput once the last input was given
  bool stalled = false;    // calls that moved nothing, again and again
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
    if (decoded.status == Status::End || decoded.status == Status::DataError || decoded.status == Status::Memory) break;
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
  return decoded;
}

}  // namespace methods_test
