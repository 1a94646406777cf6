// SPDX-License-Identifier: BSD-2-Clause
// A canonical Huffman code of up to 16 bits read from the top of an
// MsbBits: codes of `RootBits` bits or fewer are one look-up, longer ones
// (rare) are walked length by length. Codes are given out in order of
// length and, within a length, of symbol, as the LHA family numbers them.
// A code that is not complete is allowed; its unused bit patterns decode
// as no symbol.
#pragma once

#include <algorithm>
#include <cstdint>

#include "methods/msb_bits.hpp"

namespace taloris::methods {

inline constexpr int kMaxCodeLength = 16;

template <int RootBits, int MaxSymbols>
class MsbHuffman {
 public:
  // Sets the code from the code lengths of symbols 0..n-1 (0: unused);
  // false when the lengths ask for more codes than there are.
  bool Build(const std::uint8_t* lengths, int n) {
    std::uint16_t offsets[kMaxCodeLength + 2] = {};
    std::fill(std::begin(count_), std::end(count_), std::uint16_t{0});
    for (int symbol = 0; symbol < n; ++symbol) {
      if (lengths[symbol] > kMaxCodeLength) return false;
      ++count_[lengths[symbol]];
    }
    count_[0] = 0;
    int left = 1;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      left = (left << 1) - count_[length];
      if (left < 0) return false;
      offsets[length + 1] = static_cast<std::uint16_t>(offsets[length] + count_[length]);
    }
    for (int symbol = 0; symbol < n; ++symbol) {
      if (lengths[symbol] != 0) sorted_[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
    FillRoot();
    return true;
  }

  // Every bit pattern is `symbol`, in no bits: a block where one symbol
  // stands for all.
  void BuildSingle(std::uint16_t symbol) {
    std::fill(std::begin(count_), std::end(count_), std::uint16_t{0});
    std::fill(std::begin(root_), std::end(root_), Entry{symbol, 0, kDirect});
  }

  // The next symbol, or -1 when the bits at hand start no code.
  int Decode(MsbBits& bits) const {
    const Entry entry = root_[bits.Peek(RootBits)];
    if (entry.kind == kDirect) {
      bits.Skip(entry.length);
      return entry.symbol;
    }
    return DecodeLong(bits);
  }

 private:
  enum Kind : std::uint8_t { kDirect, kLonger, kNone };
  struct Entry {
    std::uint16_t symbol;
    std::uint8_t length;
    std::uint8_t kind;
  };

  void FillRoot() {
    std::fill(std::begin(root_), std::end(root_), Entry{0, 0, kNone});
    std::uint32_t code = 0;
    int next = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length, code <<= 1) {
      for (int i = 0; i < count_[length]; ++i, ++code) {
        const std::uint16_t symbol = sorted_[next++];
        if (length <= RootBits) {
          const int spread = RootBits - length;
          std::fill_n(root_ + (code << spread), std::size_t{1} << spread,
                      Entry{symbol, static_cast<std::uint8_t>(length), kDirect});
        } else {
          root_[code >> (length - RootBits)] = Entry{0, 0, kLonger};
        }
      }
    }
  }

  // Canonical decoding one length at a time, for the codes longer than
  // the root table.
  int DecodeLong(MsbBits& bits) const {
    std::uint32_t first = 0;
    int index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      const std::uint32_t code = bits.Peek(length);
      const std::uint32_t count = count_[length];
      if (code < first + count) {
        bits.Skip(length);
        return sorted_[index + static_cast<int>(code - first)];
      }
      index += static_cast<int>(count);
      first = (first + count) << 1;
    }
    return -1;
  }

  Entry root_[1 << RootBits];
  std::uint16_t count_[kMaxCodeLength + 1] = {};
  std::uint16_t sorted_[MaxSymbols] = {};
};

}  // namespace taloris::methods
