// SPDX-License-Identifier: BSD-2-Clause
// What the LZ77 decoders of the LHA family and ARJ share: the bits read
// from the top of each byte down, the output written straight into the
// caller's buffer up to the stated size, matches copied from the history,
// and the end at the stated size. `Derived` supplies
//   Status Run(Buffers&, std::uint8_t*& op, const std::uint8_t* begin, std::uint8_t* end)
// which decodes into [op, end), and
//   bool CodesLeft() const
// which says whether its stream has codes left where the stated size is
// reached.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "methods/decoder.hpp"
#include "methods/history.hpp"
#include "methods/msb_bits.hpp"

namespace taloris::methods {

template <typename Derived>
class LzStreamDecoder : public Decoder {
 public:
  LzStreamDecoder(const MemberInfo& member, int ring_bits)
      : remaining_(member.original_size), input_left_(member.compressed_size), history_(ring_bits) {}

  Status Decode(Buffers& buffers) final {
    if (Stopped()) return stopped_;
    std::uint8_t* const begin = buffers.out;
    std::uint8_t* const end = begin + static_cast<std::size_t>(std::min<std::uint64_t>(buffers.out_size, remaining_));
    std::uint8_t* op = begin;
    const Status status = remaining_ == 0 ? Status::End : static_cast<Derived*>(this)->Run(buffers, op, begin, end);
    const std::size_t made = static_cast<std::size_t>(op - begin);
    history_.Keep(begin, op);
    produced_ += made, remaining_ -= made;
    buffers.out = op, buffers.out_size -= made;
    if (status == Status::DataError || remaining_ > 0) return status;
    // At the stated size, a match or codes left over mean that the stream
    // goes on.
    const bool goes_on = copy_left_ > 0 || static_cast<const Derived*>(this)->CodesLeft();
    return Stop(goes_on ? Status::PastSize : Status::End);
  }

 protected:
  // No input follows: the compressed size is used up, or the caller has
  // given its last.
  bool Ended(const Buffers& buffers) const { return input_left_ == 0 || (buffers.last_input && buffers.in_size == 0); }

  // Sets a match and copies what fits of it into [op, end).
  void StartMatch(std::uint32_t length, std::uint32_t distance, std::uint8_t*& op, const std::uint8_t* begin,
                  std::uint8_t* end) {
    copy_left_ = length, copy_distance_ = distance;
    CopyMatch(op, begin, end);
  }
  // Copies what fits of the match under way.
  void CopyMatch(std::uint8_t*& op, const std::uint8_t* begin, std::uint8_t* end) {
    const std::size_t n = std::min<std::size_t>(copy_left_, static_cast<std::size_t>(end - op));
    op = history_.Copy(op, begin, end, n, copy_distance_);
    copy_left_ -= static_cast<std::uint32_t>(n);
  }

  std::uint64_t remaining_;
  std::uint64_t input_left_;  // compressed bytes not yet taken
  MsbBits bits_;
  std::uint32_t copy_left_ = 0;
  std::uint32_t copy_distance_ = 0;
  History history_;
};

}  // namespace taloris::methods
