// SPDX-License-Identifier: BSD-2-Clause
// The rare methods of the LHA family (-lh1-, -lzs-, -lz5-, -pm1-, -pm2-)
// through liblhasa's decoders. liblhasa pulls its input through a callback
// in the middle of a read, where this decoder cannot stop and wait for the
// caller: so the caller's input is gathered into a buffer of its own first,
// and liblhasa is asked for a little output at a time only while that
// buffer holds far more input than one such read can take of an intact
// stream. A read that wants more than that finds the buffer empty: the
// data is damaged. Memory stays the buffer and liblhasa's window.
#include <lha_decoder.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

// What is gathered before liblhasa reads, and what one read asks for. An
// intact stream of these methods takes at most a few bytes a plain byte
// and a few KiB for a block's tables, so 4 KiB of output never wants more
// than 24 KiB of input.
constexpr std::size_t kGathered = 64 << 10;
constexpr std::size_t kEnoughInput = 24 << 10;
constexpr std::size_t kReadStep = 4 << 10;

class LhasaDecoder final : public Decoder {
 public:
  LhasaDecoder(const char* method, const MemberInfo& member)
      : remaining_(member.original_size), input_left_(member.compressed_size) {
    std::string name(method);
    LHADecoderType* type = lha_decoder_for_name(name.data());
    // liblhasa takes the plain size as a size_t: a size past it cannot be
    // decoded here (nor held on this machine).
    if (type != nullptr && member.original_size <= SIZE_MAX) {
      decoder_ = lha_decoder_new(type, &LhasaDecoder::Pull, this, static_cast<std::size_t>(member.original_size));
    }
  }
  ~LhasaDecoder() override {
    if (decoder_ != nullptr) lha_decoder_free(decoder_);
  }
  LhasaDecoder(const LhasaDecoder&) = delete;
  LhasaDecoder& operator=(const LhasaDecoder&) = delete;

  Status Decode(Buffers& buffers) override {
    if (Stopped()) return stopped_;
    if (decoder_ == nullptr) {
      message_ = "liblhasa has no decoder for this method";
      return Stop(Status::Memory);
    }
    Gather(buffers);
    while (remaining_ > 0 && buffers.out_size > 0) {
      if (!ended_ && size_ - start_ < kEnoughInput) return Status::NeedInput;
      const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>({buffers.out_size, remaining_, kReadStep}));
      const std::size_t got = lha_decoder_read(decoder_, buffers.out, ask);
      buffers.Produce(got);
      produced_ += got, remaining_ -= got;
      if (starved_) return Fail("a step of the method wants more input than any intact stream");
      if (got < ask && remaining_ > 0) {
        // liblhasa stops short at the end of its input and at a code it
        // cannot decode alike: input left over tells them apart.
        if (ended_ && start_ == size_) return Status::NeedInput;
        return Fail("the method's data is damaged");
      }
      Gather(buffers);
    }
    return remaining_ == 0 ? Stop(Status::End) : Status::Ok;
  }

 private:
  // Takes what fits of the caller's input, as far as the compressed size.
  void Gather(Buffers& buffers) {
    if (start_ > 0 && start_ == size_) start_ = size_ = 0;
    if (start_ > kGathered / 2) {
      std::memmove(gathered_, gathered_ + start_, size_ - start_);
      size_ -= start_, start_ = 0;
    }
    const std::size_t take = static_cast<std::size_t>(
        std::min<std::uint64_t>({buffers.in_size, kGathered - size_, input_left_}));
    if (take > 0) std::memcpy(gathered_ + size_, buffers.in, take);
    buffers.Consume(take);
    size_ += take, input_left_ -= take;
    ended_ = input_left_ == 0 || (buffers.last_input && buffers.in_size == 0);
  }

  // liblhasa's pull: what is gathered. Empty before the input's end, the
  // read wants more than an intact stream could.
  static std::size_t Pull(void* buffer, std::size_t length, void* self) {
    auto& decoder = *static_cast<LhasaDecoder*>(self);
    const std::size_t given = std::min(length, decoder.size_ - decoder.start_);
    if (given > 0) std::memcpy(buffer, decoder.gathered_ + decoder.start_, given);
    decoder.start_ += given;
    if (given == 0 && !decoder.ended_) decoder.starved_ = true;
    return given;
  }

  LHADecoder* decoder_ = nullptr;
  std::uint64_t remaining_;
  std::uint64_t input_left_;
  bool ended_ = false;
  bool starved_ = false;
  std::size_t start_ = 0;  // gathered_[start_, size_) is not yet read
  std::size_t size_ = 0;
  std::uint8_t gathered_[kGathered];
};

template <const char* Method>
std::unique_ptr<Decoder> MakeLhasa(const MemberInfo& member) {
  return std::make_unique<LhasaDecoder>(Method, member);
}

constexpr char kLh1[] = "-lh1-";
constexpr char kLzs[] = "-lzs-";
constexpr char kLz5[] = "-lz5-";
constexpr char kPm1[] = "-pm1-";
constexpr char kPm2[] = "-pm2-";

}  // namespace

std::unique_ptr<Decoder> MakeLh1(const MemberInfo& member) { return MakeLhasa<kLh1>(member); }
std::unique_ptr<Decoder> MakeLzs(const MemberInfo& member) { return MakeLhasa<kLzs>(member); }
std::unique_ptr<Decoder> MakeLz5(const MemberInfo& member) { return MakeLhasa<kLz5>(member); }
std::unique_ptr<Decoder> MakePm1(const MemberInfo& member) { return MakeLhasa<kPm1>(member); }
std::unique_ptr<Decoder> MakePm2(const MemberInfo& member) { return MakeLhasa<kPm2>(member); }

}  // namespace taloris::methods
