// SPDX-License-Identifier: BSD-2-Clause
// ZIP's LZMA (method 14): a four-byte header (the encoder's version, and
// the size of the properties, 5), the five bytes of LZMA properties, then
// a raw LZMA stream that ends at the stated size or at an end mark.
// liblzma decodes it; the dictionary is never taken larger than the
// stated size, since no match reaches further back than the output.
#include <lzma.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "methods/library_streams.hpp"
#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kPropertiesSize = 5;
constexpr std::size_t kPreludeSize = kHeaderSize + kPropertiesSize;
// The most a dictionary may take, whatever the stream asks.
constexpr std::uint64_t kMostDictionary = std::uint64_t{256} << 20;

class ZipLzmaDecoder final : public Decoder {
 public:
  explicit ZipLzmaDecoder(const MemberInfo& member) : size_(member.original_size) {}
  ~ZipLzmaDecoder() override { lzma_end(&stream_); }
  ZipLzmaDecoder(const ZipLzmaDecoder&) = delete;
  ZipLzmaDecoder& operator=(const ZipLzmaDecoder&) = delete;

  Status Decode(Buffers& buffers) override {
    if (Stopped()) return stopped_;
    if (!started_) {
      const std::size_t take = std::min(kPreludeSize - preludeHeld_, buffers.in_size);
      if (take > 0) std::memcpy(prelude_.data() + preludeHeld_, buffers.in, take);
      buffers.Consume(take);
      preludeHeld_ += take;
      if (preludeHeld_ < kPreludeSize) return Status::NeedInput;
      const Status start = Start();
      if (start != Status::Ok) return start;
    }
    std::uint8_t scratch = 0;
    const bool full = produced_ == size_;
    stream_.next_in = buffers.in;
    stream_.avail_in = buffers.in_size;
    stream_.next_out = full ? &scratch : buffers.out;
    stream_.avail_out = full ? 1 : RoomFor<std::size_t>(buffers, size_ - produced_);
    const std::size_t roomBefore = stream_.avail_out;
    const std::size_t inBefore = stream_.avail_in;
    const lzma_ret code = lzma_code(&stream_, LZMA_RUN);
    const std::size_t made = roomBefore - stream_.avail_out;
    buffers.Consume(inBefore - stream_.avail_in);
    if (full && made > 0) return Stop(Status::PastSize);
    if (!full) buffers.Produce(made), produced_ += made;
    switch (code) {
      case LZMA_STREAM_END: return Stop(Status::End);
      case LZMA_OK:
        return made == 0 && inBefore == stream_.avail_in && buffers.in_size == 0 ? Status::NeedInput : Status::Ok;
      case LZMA_BUF_ERROR: return Status::NeedInput;
      case LZMA_MEM_ERROR: message_ = "liblzma could not have its dictionary"; return Stop(Status::Memory);
      // Told the stated size, liblzma calls what follows it damage: the
      // stream goes on past the size.
      case LZMA_DATA_ERROR:
        if (produced_ == size_) return Stop(Status::PastSize);
        return Fail("invalid LZMA data");
      default: return Fail("invalid LZMA data");
    }
  }

 private:
  Status Start() {
    if (prelude_[2] != kPropertiesSize || prelude_[3] != 0) return Fail("LZMA properties of an unknown size");
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    if (lzma_properties_decode(&filter, nullptr, prelude_.data() + kHeaderSize, kPropertiesSize) != LZMA_OK) {
      return Fail("invalid LZMA properties");
    }
    auto* options = static_cast<lzma_options_lzma*>(filter.options);
    const std::uint64_t needed = std::max<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN);
    if (options->dict_size > needed) options->dict_size = static_cast<std::uint32_t>(needed);
    // The stated size ends the stream; an end mark may come first.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(size_);
    options->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
    const bool tooLarge = options->dict_size > kMostDictionary;
    const lzma_filter chain[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret code = tooLarge ? LZMA_MEM_ERROR : lzma_raw_decoder(&stream_, chain);
    free(filter.options);  // liblzma's own allocation, by malloc
    if (code == LZMA_MEM_ERROR) {
      message_ = "the LZMA dictionary is over the memory budget";
      return Stop(Status::Memory);
    }
    if (code != LZMA_OK) return Fail("invalid LZMA properties");
    started_ = true;
    return Status::Ok;
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::uint64_t size_;
  std::array<std::uint8_t, kPreludeSize> prelude_{};
  std::size_t preludeHeld_ = 0;
  bool started_ = false;
};

}  // namespace

std::unique_ptr<Decoder> MakeZipLzma(const MemberInfo& member) { return std::make_unique<ZipLzmaDecoder>(member); }

}  // namespace taloris::methods
