// SPDX-License-Identifier: BSD-2-Clause
// ZIP's bzip2 (method 12): a whole bzip2 stream, undone by libbz2.
#include <bzlib.h>

#include "methods/library_streams.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(const MemberInfo& member) : size_(member.original_size) {
    started_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~Bzip2Decoder() override {
    if (started_) BZ2_bzDecompressEnd(&stream_);
  }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  Status Decode(Buffers& buffers) override {
    if (!started_) return Status::Memory;
    if (Stopped()) return stopped_;
    char scratch = 0;
    const bool full = produced_ == size_;
    // libbz2 takes non-const pointers but only reads its input.
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(buffers.in));
    stream_.avail_in = InputFor<unsigned>(buffers);
    stream_.next_out = full ? &scratch : reinterpret_cast<char*>(buffers.out);
    stream_.avail_out = full ? 1 : RoomFor<unsigned>(buffers, size_ - produced_);
    const unsigned roomBefore = stream_.avail_out;
    const unsigned inBefore = stream_.avail_in;
    const int code = BZ2_bzDecompress(&stream_);
    const unsigned made = roomBefore - stream_.avail_out;
    buffers.Consume(inBefore - stream_.avail_in);
    if (full && made > 0) return Stop(Status::PastSize);
    if (!full) buffers.Produce(made), produced_ += made;
    switch (code) {
      case BZ_STREAM_END: return Stop(Status::End);
      case BZ_OK: return made == 0 && inBefore == stream_.avail_in && buffers.in_size == 0 ? Status::NeedInput : Status::Ok;
      case BZ_MEM_ERROR: message_ = "libbz2 could not have its tables"; return Stop(Status::Memory);
      default: return Fail("invalid bzip2 data");
    }
  }

 private:
  bz_stream stream_{};
  std::uint64_t size_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeBzip2(const MemberInfo& member) { return std::make_unique<Bzip2Decoder>(member); }

}  // namespace taloris::methods
