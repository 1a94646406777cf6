// SPDX-License-Identifier: BSD-2-Clause
// The LHA family's static Huffman decoder. A stream is a run of blocks;
// each block starts with its code count and three Huffman codes, sent as
// code lengths:
//   16 bits      the number of codes in the block (0: 65,536)
//   the "temp" code (19 symbols) that sends the literal/length code's
//                lengths: a 5-bit count, then 3-bit lengths where 7 goes
//                on with one 1 bit per extra unit and a 0; after the
//                third, 2 bits of zero lengths to skip. A count of 0 is
//                followed by the one symbol, in 5 bits.
//   the literal/length code (510 symbols): a 9-bit count, then temp
//                codes: 0 one zero length, 1 and 4 bits 3 to 18 zeros,
//                2 and 9 bits 20 to 531 zeros, n the length n - 2. A count
//                of 0 is followed by the one symbol, in 9 bits.
//   the position code: as the temp code without the skip, its count of
//                `position_count_bits` bits.
// Then the codes: a symbol below 256 is that byte; any other is a match of
// symbol - 253 bytes (3 to 256) whose position symbol p says how far back:
// 1 for p = 0, else 2^(p-1) + (the next p - 1 bits) + 1. Bits are read
// from the top of each byte down.
//
// Every step of the header is bounded (at most 32 bits), and so is every
// code (at most 47 bits), so the decoder stops between steps when its
// input runs dry, whatever the caller's buffers, and holds only its window
// and tables.
#include "methods/lzh.hpp"

#include <bit>
#include <string_view>

#include "methods/lz_stream.hpp"
#include "methods/makers.hpp"
#include "methods/msb_huffman.hpp"

namespace taloris::methods {
namespace {

constexpr int kTempSymbols = 19;
constexpr int kTempCountBits = 5;
constexpr int kTempSkipAfter = 3;
constexpr int kCodeSymbols = 510;
constexpr int kCodeCountBits = 9;
constexpr int kLiterals = 256;
constexpr int kMatchBase = 253;  // symbol 256 is a match of 3 bytes
constexpr int kMaxPositionSymbols = 17;
constexpr int kHeaderStepBits = 32;
constexpr int kCodeBits = 47;  // a 16-bit symbol, a 16-bit position and 15 extra bits

class LzhDecoder final : public LzStreamDecoder<LzhDecoder> {
 public:
  LzhDecoder(const LzhWindow& window, const MemberInfo& member)
      : LzStreamDecoder(member, window.ring_bits), window_(window) {}

  // Codes of the current block left.
  bool CodesLeft() const { return step_ == Step::Codes && block_left_ > 0; }

 private:
  enum class Step : std::uint8_t {
    BlockSize,
    TempCount,
    TempLengths,
    CodeCount,
    CodeLengths,
    PositionCount,
    PositionLengths,
    Codes,
    Copy,
  };

  friend class LzStreamDecoder<LzhDecoder>;

  Status Run(Buffers& buffers, std::uint8_t*& op, const std::uint8_t* begin, std::uint8_t* end) {
    for (;;) {
      if (step_ == Step::Copy) {
        CopyMatch(op, begin, end);
        if (copy_left_ > 0) return Status::Ok;
        step_ = Step::Codes;
      }
      if (op == end) return Status::Ok;
      if (step_ != Step::Codes) {
        const Status status = ReadHeader(buffers);
        if (status != Status::Ok) return status;
      }
      const Status status = DecodeCodes(buffers, op, begin, end);
      if (status != Status::Ok || op == end) return status;
    }
  }

  // The block header, step by step, until its codes may be decoded.
  Status ReadHeader(Buffers& buffers) {
    while (step_ != Step::Codes) {
      bits_.Fill(buffers, input_left_);
      if (!bits_.Has(kHeaderStepBits, Ended(buffers))) return Status::NeedInput;
      const std::string_view fault = HeaderStep();
      if (bits_.overrun()) return Status::NeedInput;  // cut short: Ended() holds
      if (!fault.empty()) return Fail(fault);
    }
    return Status::Ok;
  }

  // One step of the header; the fault found, or empty.
  std::string_view HeaderStep() {
    switch (step_) {
      case Step::BlockSize:
        block_left_ = bits_.Read(16);
        if (block_left_ == 0) block_left_ = 65536;
        step_ = Step::TempCount;
        return {};
      case Step::TempCount:
        return StartLengths(kTempSymbols, kTempCountBits, temp_, Step::TempLengths, Step::CodeCount);
      case Step::TempLengths:
        return ReadSmallLength(kTempSymbols, kTempSkipAfter, temp_, Step::CodeCount);
      case Step::CodeCount:
        return StartLengths(kCodeSymbols, kCodeCountBits, code_, Step::CodeLengths, Step::PositionCount);
      case Step::CodeLengths:
        return ReadCodeLength();
      case Step::PositionCount:
        return StartLengths(window_.position_codes, window_.position_count_bits, position_, Step::PositionLengths,
                            Step::Codes);
      case Step::PositionLengths:
        return ReadSmallLength(window_.position_codes, 0, position_, Step::Codes);
      default:
        return "decoder state lost";
    }
  }

  // A code's count of lengths, or its one symbol when the count is 0.
  template <typename Code>
  std::string_view StartLengths(int symbols, int count_bits, Code& code, Step lengths, Step after) {
    const int count = static_cast<int>(bits_.Read(count_bits));
    if (count == 0) {
      const int only = static_cast<int>(bits_.Read(count_bits));
      if (only >= symbols) return "a block's single symbol is out of range";
      code.BuildSingle(static_cast<std::uint16_t>(only));
      step_ = after;
      return {};
    }
    if (count > symbols) return "a block describes more symbols than its code has";
    std::fill_n(lengths_, symbols, std::uint8_t{0});
    count_ = count, index_ = 0;
    step_ = lengths;
    return {};
  }

  // One length of the temp or position code: 3 bits, 7 and more in unary.
  template <typename Code>
  std::string_view ReadSmallLength(int symbols, int skip_after, Code& code, Step after) {
    int length = static_cast<int>(bits_.Peek(3));
    if (length < 7) {
      bits_.Skip(3);
    } else {
      length += std::countl_one(bits_.Peek(32) << 3);
      if (length > kMaxCodeLength) return "a code length is longer than 16 bits";
      bits_.Skip(length - 3);
    }
    lengths_[index_++] = static_cast<std::uint8_t>(length);
    if (index_ == skip_after) index_ += static_cast<int>(bits_.Read(2));
    if (index_ < count_) return {};
    if (!code.Build(lengths_, symbols)) return "a block's code lengths do not form a code";
    step_ = after;
    return {};
  }

  // One step of the literal/length code's lengths: a length or a run of
  // zeros.
  std::string_view ReadCodeLength() {
    const int symbol = temp_.Decode(bits_);
    if (symbol < 0) return "a code length's code is not in its table";
    if (symbol > 2) {
      lengths_[index_++] = static_cast<std::uint8_t>(symbol - 2);
    } else {
      const int zeros = symbol == 0 ? 1 : symbol == 1 ? static_cast<int>(bits_.Read(4)) + 3
                                                      : static_cast<int>(bits_.Read(kCodeCountBits)) + 20;
      if (index_ + zeros > kCodeSymbols) return "a run of zero lengths passes the last symbol";
      index_ += zeros;
    }
    if (index_ < count_) return {};
    if (!code_.Build(lengths_, kCodeSymbols)) return "a block's code lengths do not form a code";
    step_ = Step::PositionCount;
    return {};
  }

  // The block's codes, until it ends, the output is full or the input out.
  Status DecodeCodes(Buffers& buffers, std::uint8_t*& op, const std::uint8_t* begin, std::uint8_t* end) {
    while (block_left_ > 0) {
      if (op == end) return Status::Ok;
      bits_.Fill(buffers, input_left_);
      if (bits_.count() < kCodeBits && !Ended(buffers)) return Status::NeedInput;
      const int symbol = code_.Decode(bits_);
      if (symbol < 0) return Fail("a code is not in the block's table");
      if (symbol < kLiterals) {
        if (bits_.overrun()) return Status::NeedInput;
        *op++ = static_cast<std::uint8_t>(symbol);
        --block_left_;
        continue;
      }
      const int position = position_.Decode(bits_);
      if (position < 0) return Fail("a position code is not in the block's table");
      const std::uint32_t distance =
          (position == 0 ? 0u : (1u << (position - 1)) | bits_.ReadUpTo32(position - 1)) + 1;
      if (bits_.overrun()) return Status::NeedInput;
      if (distance > window_.max_distance) return Fail("a match reaches back past the window");
      --block_left_;
      StartMatch(static_cast<std::uint32_t>(symbol - kMatchBase), distance, op, begin, end);
      if (copy_left_ > 0) {
        step_ = Step::Copy;
        return Status::Ok;
      }
    }
    step_ = Step::BlockSize;
    return Status::Ok;
  }

  const LzhWindow window_;
  Step step_ = Step::BlockSize;
  std::uint32_t block_left_ = 0;
  int count_ = 0;  // lengths the current code sends
  int index_ = 0;  // the next of them
  MsbHuffman<8, kTempSymbols> temp_;
  MsbHuffman<12, kCodeSymbols> code_;
  MsbHuffman<8, kMaxPositionSymbols> position_;
  std::uint8_t lengths_[kCodeSymbols] = {};
};

}  // namespace

std::unique_ptr<Decoder> MakeLzhDecoder(const LzhWindow& window, const MemberInfo& member) {
  return std::make_unique<LzhDecoder>(window, member);
}

static_assert(sizeof(LzhDecoder) <= kLzhTableMemory, "the table's memory figure is too small");

std::unique_ptr<Decoder> MakeLh4(const MemberInfo& member) { return MakeLzhDecoder(kLh4Window, member); }
std::unique_ptr<Decoder> MakeLh5(const MemberInfo& member) { return MakeLzhDecoder(kLh5Window, member); }
std::unique_ptr<Decoder> MakeLh6(const MemberInfo& member) { return MakeLzhDecoder(kLh6Window, member); }
std::unique_ptr<Decoder> MakeLh7(const MemberInfo& member) { return MakeLzhDecoder(kLh7Window, member); }
std::unique_ptr<Decoder> MakeArjLzh(const MemberInfo& member) { return MakeLzhDecoder(kArjWindow, member); }

}  // namespace taloris::methods
