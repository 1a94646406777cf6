// SPDX-License-Identifier: BSD-2-Clause
// Data kept as it is: copied, up to the stated size.
#include <algorithm>
#include <cstring>

#include "methods/makers.hpp"

namespace taloris::methods {
namespace {

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(const MemberInfo& member) : size_(member.original_size) {}

  Status Decode(Buffers& buffers) override {
    const std::uint64_t left = size_ - produced_;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>({left, buffers.in_size, buffers.out_size}));
    if (count > 0) std::memcpy(buffers.out, buffers.in, count);
    buffers.Consume(count);
    buffers.Produce(count);
    produced_ += count;
    if (produced_ < size_) return count > 0 ? Status::Ok : buffers.in_size == 0 ? Status::NeedInput : Status::Ok;
    return buffers.in_size > 0 ? Status::PastSize : Status::End;
  }

 private:
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<Decoder> MakeStored(const MemberInfo& member) { return std::make_unique<StoredDecoder>(member); }

}  // namespace taloris::methods
