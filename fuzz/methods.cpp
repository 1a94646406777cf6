// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/methods.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/method_names.hpp"

namespace taloris::hardening {
namespace {

using methods::Buffers;
using methods::Status;

constexpr std::size_t kFacts = 6;
constexpr std::uint64_t kMostStated = 1 << 20;
// Every call moves or ends, so the calls are bounded by the input and the
// output; past this many something loops.
constexpr std::uint64_t kMostCalls = 100'000'000;

}  // namespace

const methods::MethodRow* FindMethodTarget(std::string_view name) {
  for (const auto& row : methods::Methods()) {
    if (fuzz_methods::FirstOfItsDecoder(row) && fuzz_methods::TargetName(row) == name) return &row;
  }
  return nullptr;
}

std::string CheckMethod(const methods::MethodRow& row, std::span<const std::uint8_t> input) {
  if (input.size() < kFacts) return {};
  const std::uint8_t* data = input.data();
  methods::MemberInfo member;
  member.flags = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  member.original_size = (data[2] | (std::uint64_t{data[3]} << 8) | (std::uint64_t{data[4]} << 16)) % kMostStated;
  const std::size_t chunk = std::size_t{1} + data[5] * 97u;
  member.compressed_size = input.size() - kFacts;
  auto decoder = row.make(member);
  std::vector<std::uint8_t> room(chunk + 3);
  Buffers buffers;
  buffers.in = data + kFacts;
  std::size_t fed = 0;
  std::uint64_t total = 0;
  for (std::uint64_t calls = 0; calls < kMostCalls; ++calls) {
    // Input comes `chunk` bytes at a time.
    if (buffers.in_size == 0 && fed < member.compressed_size) {
      buffers.in = data + kFacts + fed;
      buffers.in_size = std::min<std::size_t>(chunk, member.compressed_size - fed);
      fed += buffers.in_size;
    }
    buffers.last_input = fed == member.compressed_size;
    buffers.out = room.data();
    buffers.out_size = room.size();
    const std::size_t inBefore = buffers.in_size;
    const Status status = decoder->Decode(buffers);
    const std::size_t made = room.size() - buffers.out_size;
    total += made;
    if (total > member.original_size) return "output past the stated size";
    if (total != decoder->produced()) return "produced() does not count what was given out";
    if (status == Status::Ok && made == 0 && buffers.in_size == inBefore) return "Ok without progress";
    if (status == Status::NeedInput) {
      if (buffers.last_input && buffers.in_size == 0) return {};  // cut short
      if (buffers.in_size != 0) return "NeedInput with input left";
      continue;
    }
    if (status != Status::Ok) return {};
  }
  return "the stream never ends";
}

}  // namespace taloris::hardening
