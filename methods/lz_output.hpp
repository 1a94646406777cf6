// SPDX-License-Identifier: BSD-2-Clause
// The output side of the dictionary decoders (shrink, reduce, implode, the
// LZW methods of ARC and ZOO): a history window of fixed size; a copy, or
// a decoded string, still to be given out when the caller's room ran out;
// optionally ARC's run-length stage behind it; and the stated size, past
// which nothing is given out.
#pragma once

#include <cstdint>
#include <memory>

#include "methods/bit_input.hpp"
#include "methods/decoder.hpp"

namespace taloris::methods {

class LzOutput {
 public:
  // `windowSize`: a power of two, at least the longest distance back.
  // `runs`: bytes pass ARC's run-length stage (0x90 repeats the byte before).
  LzOutput(std::size_t windowSize, std::uint64_t statedSize, bool runs = false)
      : window_(new std::uint8_t[windowSize]()), mask_(windowSize - 1), left_(statedSize), runs_(runs) {}

  // The call's room; nothing is given out past it or past the stated size.
  void Begin(Buffers& buffers) { buffers_ = &buffers; }
  std::uint64_t Given() const { return given_; }
  bool SizeOut() const { return left_ == 0; }
  // A byte may be given out now: the caller has room and the size is not out.
  bool Room() const { return left_ > 0 && buffers_->out_size > 0; }
  // Bytes wait for room: a step is decoded only when none wait.
  bool Waiting() const { return copyLeft_ > 0 || stringLeft_ > 0; }

  // One byte; only when there is Room() and nothing waits.
  void Literal(std::uint8_t byte) {
    if (runs_) {
      Run(byte);
    } else {
      Put(byte);
    }
  }
  // `length` bytes from `distance` back (1: the byte before), as far as the
  // room goes; the rest waits. Bytes before the start of the output read
  // as zeros.
  void Copy(std::size_t distance, std::size_t length) {
    copyDistance_ = distance;
    copyLeft_ = length;
    Flush();
  }
  // The `size` bytes at `bytes`, which the decoder keeps unchanged until
  // they are given out (Waiting() is false).
  void String(const std::uint8_t* bytes, std::size_t size) {
    string_ = bytes;
    stringLeft_ = size;
    Flush();
  }
  // Gives out what waits, as far as the room goes.
  void Flush() {
    for (;;) {
      while (copyLeft_ > 0 && Room()) {
        Put(window_[(position_ - copyDistance_) & mask_]);
        --copyLeft_;
      }
      if (copyLeft_ > 0 || stringLeft_ == 0 || !Room()) return;
      --stringLeft_;
      Literal(*string_++);
    }
  }

 private:
  // ARC's runs: 0x90 and a count repeat the byte before until it has been
  // given out `count` times; 0x90 and 0 is the byte 0x90 itself.
  static constexpr std::uint8_t kRunMark = 0x90;
  void Run(std::uint8_t byte) {
    if (!afterMark_) {
      if (byte == kRunMark) {
        afterMark_ = true;
      } else {
        Put(byte);
      }
      return;
    }
    afterMark_ = false;
    if (byte == 0) {
      Put(kRunMark);
    } else if (given_ > 0 && byte > 1) {
      copyDistance_ = 1;
      copyLeft_ = byte - 1u;
    }
  }
  void Put(std::uint8_t byte) {
    window_[position_++ & mask_] = byte;
    *buffers_->out = byte;
    buffers_->Produce(1);
    --left_;
    ++given_;
  }

  std::unique_ptr<std::uint8_t[]> window_;
  std::size_t mask_;
  std::uint64_t position_ = 0;
  std::uint64_t left_;
  std::uint64_t given_ = 0;
  std::size_t copyDistance_ = 0;
  std::size_t copyLeft_ = 0;
  const std::uint8_t* string_ = nullptr;
  std::size_t stringLeft_ = 0;
  bool runs_;
  bool afterMark_ = false;
  Buffers* buffers_ = nullptr;
};

// The loop every such decoder shares: give out what waits, then decode one
// step (a code) at a time while there is room and its bits are at hand.
class StepDecoder : public Decoder {
 public:
  StepDecoder(std::size_t windowSize, const MemberInfo& member, bool runs = false)
      : out_(windowSize, member.original_size, runs) {}

  Status Decode(Buffers& buffers) final {
    if (Stopped()) return stopped_;
    out_.Begin(buffers);
    for (;;) {
      out_.Flush();
      produced_ = out_.Given();
      if (out_.SizeOut()) return Stop(Status::End);
      if (!out_.Room()) return Status::Ok;
      if (bits_.Overrun()) return Status::NeedInput;  // cut short
      bits_.Refill(buffers);
      if (!bits_.Ready(StepBits(), buffers)) return Status::NeedInput;
      const Status status = Step();
      if (status != Status::Ok) {
        produced_ = out_.Given();
        return Stop(status);
      }
    }
  }

 protected:
  // Decodes one code; Ok, or DataError (Fail) or End (the stream's own end).
  virtual Status Step() = 0;
  // The most bits one step reads (at most LsbBits::kMostHeld).
  virtual unsigned StepBits() const = 0;

  LsbBits bits_;
  LzOutput out_;
};

}  // namespace taloris::methods
