// SPDX-License-Identifier: BSD-2-Clause
// One decoder of the method table (methods/table.hpp), named at build
// time by its kind and method (VELQUIST_FUZZ_METHOD, "zip_8", "lha_-lh5-"),
// fed hostile data. The input's first bytes are the member's facts (flags,
// stated size) and the chunking; the rest is the compressed stream. The
// rules: output never past the stated size, every call that says Ok has
// moved, and the stream ends on every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include "fuzz/method_names.hpp"

namespace {

using taloris::methods::Buffers;
using taloris::methods::Status;

const taloris::methods::MethodRow& TheRow() {
  static const taloris::methods::MethodRow* row = [] {
    for (const auto& candidate : taloris::methods::Methods()) {
      if (fuzz_methods::FirstOfItsDecoder(candidate) && fuzz_methods::TargetName(candidate) == VELQUIST_FUZZ_METHOD) return &candidate;
    }
    std::fprintf(stderr, "no decoder row named %s\n", VELQUIST_FUZZ_METHOD);
    std::abort();
  }();
  return *row;
}

constexpr std::size_t kFacts = 6;
constexpr std::uint64_t kMostStated = 1 << 20;

void Check(bool rule, const char* what) {
  if (!rule) {
    std::fprintf(stderr, "rule broken: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kFacts) return 0;
  taloris::methods::MemberInfo member;
  member.flags = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
  member.original_size = (data[2] | (std::uint64_t{data[3]} << 8) | (std::uint64_t{data[4]} << 16)) % kMostStated;
  const std::size_t chunk = std::size_t{1} + data[5] * 97u;
  member.compressed_size = size - kFacts;
  auto decoder = TheRow().make(member);
  std::vector<std::uint8_t> room(chunk + 3);
  Buffers buffers;
  buffers.in = data + kFacts;
  std::size_t fed = 0;
  std::uint64_t total = 0;
  for (;;) {
    // Input comes `chunk` bytes at a time.
    if (buffers.in_size == 0 && fed < member.compressed_size) {
      buffers.in = data + kFacts + fed;
      buffers.in_size = std::min(chunk, member.compressed_size - fed);
      fed += buffers.in_size;
    }
    buffers.last_input = fed == member.compressed_size;
    buffers.out = room.data();
    buffers.out_size = room.size();
    const std::size_t inBefore = buffers.in_size;
    const Status status = decoder->Decode(buffers);
    const std::size_t made = room.size() - buffers.out_size;
    total += made;
    Check(total <= member.original_size, "output past the stated size");
    Check(total == decoder->produced(), "produced() counts what was given out");
    if (status == Status::Ok) Check(made > 0 || buffers.in_size < inBefore, "Ok without progress");
    if (status == Status::NeedInput) {
      if (buffers.last_input && buffers.in_size == 0) break;  // cut short
      Check(buffers.in_size == 0, "NeedInput with input left");
      continue;
    }
    if (status != Status::Ok) break;
  }
  return 0;
}
