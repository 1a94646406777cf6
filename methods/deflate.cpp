// SPDX-License-Identifier: BSD-2-Clause
// ZIP's deflate (method 8): a raw deflate stream, undone by zlib.
// Input is only read: zlib says so in its types.
#define ZLIB_CONST
#include <zlib.h>

#include "methods/library_streams.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

class DeflateDecoder final : public Decoder {
 public:
  explicit DeflateDecoder(const MemberInfo& member) : size_(member.original_size) {
    started_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  }
  ~DeflateDecoder() override {
    if (started_) inflateEnd(&stream_);
  }
  DeflateDecoder(const DeflateDecoder&) = delete;
  DeflateDecoder& operator=(const DeflateDecoder&) = delete;

  Status Decode(Buffers& buffers) override {
    if (!started_) return Status::Memory;
    if (Stopped()) return stopped_;
    // Past the stated size, a byte of scratch shows whether the stream
    // goes on.
    std::uint8_t scratch = 0;
    const bool full = produced_ == size_;
    stream_.next_in = buffers.in;
    stream_.avail_in = InputFor<uInt>(buffers);
    stream_.next_out = full ? &scratch : buffers.out;
    stream_.avail_out = full ? 1 : RoomFor<uInt>(buffers, size_ - produced_);
    const uInt roomBefore = stream_.avail_out;
    const uInt inBefore = stream_.avail_in;
    const int code = inflate(&stream_, Z_NO_FLUSH);
    const uInt made = roomBefore - stream_.avail_out;
    buffers.Consume(inBefore - stream_.avail_in);
    if (full && made > 0) return Stop(Status::PastSize);
    if (!full) buffers.Produce(made), produced_ += made;
    switch (code) {
      case Z_STREAM_END: return Stop(Status::End);
      case Z_OK: return Status::Ok;
      case Z_BUF_ERROR: return buffers.in_size == 0 ? Status::NeedInput : Status::Ok;
      case Z_MEM_ERROR: message_ = "zlib could not have its tables"; return Stop(Status::Memory);
      default: return Fail(stream_.msg != nullptr ? stream_.msg : "invalid deflate data");
    }
  }

 private:
  z_stream stream_{};
  std::uint64_t size_;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeDeflate(const MemberInfo& member) { return std::make_unique<DeflateDecoder>(member); }

}  // namespace taloris::methods
