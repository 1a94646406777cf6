// SPDX-License-Identifier: BSD-2-Clause
// The decoders of compressed member data. A decoder knows no archive's
// layout: compressed bytes in, plain bytes out. Its state belongs to the
// caller, who feeds it as zlib's z_stream is fed: each call takes what it
// can of `in`, fills what it can of `out`, moves both, and says how it
// went. It never reads or writes past the spans it is given, never yields
// more than the stated size, and holds no more memory than its method's
// window and tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace taloris::methods {

enum class Status : std::uint8_t {
  Ok,         // progress made; call again (with more input or more room)
  End,        // the stated size is out, or the stream's own end mark came
  NeedInput,  // no progress without more input (with `last_input`: cut short)
  DataError,  // an impossible code: the data is damaged
  PastSize,   // the stream goes on past the stated size: output stopped there
  Memory,     // the decoder's tables could not be had
};

// What one call works on; the decoder moves `in` and `out` past what it used.
struct Buffers {
  const std::uint8_t* in = nullptr;
  std::size_t in_size = 0;
  std::uint8_t* out = nullptr;
  std::size_t out_size = 0;
  // No input follows what `in` holds now.
  bool last_input = false;

  void Consume(std::size_t count) { in += count, in_size -= count; }
  void Produce(std::size_t count) { out += count, out_size -= count; }
};

// What a decoder is told of the member before its first byte.
struct MemberInfo {
  std::uint64_t original_size = 0;    // the stated plain size: output stops there
  std::uint64_t compressed_size = 0;  // the stored size of its data
  // A few methods need a field of the header beside the method code
  // (ZIP implode's general-purpose bits: 8 KiB window, three trees).
  std::uint16_t flags = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Decodes from `buffers.in` into `buffers.out`. Once it has said End,
  // DataError or Memory, it says so again on every call.
  virtual Status Decode(Buffers& buffers) = 0;
  // Why the last call said DataError or Memory, for people.
  virtual std::string_view Message() const { return message_; }
  // Plain bytes given out so far.
  std::uint64_t produced() const { return produced_; }

 protected:
  // Ends the stream with `status` (End, PastSize, DataError, Memory):
  // every later call says it again.
  Status Stop(Status status) { return stopped_ = status; }
  Status Fail(std::string_view why) {
    message_ = why;
    return Stop(Status::DataError);
  }
  bool Stopped() const { return stopped_ != Status::Ok; }

  std::uint64_t produced_ = 0;
  Status stopped_ = Status::Ok;
  std::string_view message_;  // a literal: decoders give static texts
};

}  // namespace taloris::methods
