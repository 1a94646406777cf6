// SPDX-License-Identifier: BSD-2-Clause
#include "library/detect.hpp"

#include <memory>

#include "archive/registry.hpp"
#include "platform/file.hpp"
#include "platform/profile.hpp"

namespace taloris {

// Reads the file's head once into a zeroed buffer, then lets the registered handlers test it in
// order until one accepts.
bool DetectArchive(std::string_view path, CompressorObject*& handler) {
  // Errors of earlier operations are not this file's.
  (void)platform::IoResult();

  const auto buffer = std::make_unique<std::uint8_t[]>(kDetectBufferSize);  // zero-filled
  std::uint32_t count = 0;
  {
    platform::BinaryFile file;
    if (file.OpenAfresh(path)) count = file.Read(buffer.get(), kDetectBufferSize);
    file.Close();
  }
  count &= Profile().countMask;
  // The mask may turn a nonzero count into zero, which then ends here like an empty file.
  if (platform::IoResult() != 0 || count == 0) return false;

  // Spans the whole buffer even for a short file; only count tells how much was read.
  const Bytes head(buffer.get(), kDetectBufferSize);
  CompressorObject* accepted = nullptr;
  for (std::size_t i = 0; i < HandlerCount() && accepted == nullptr; ++i) {
    CompressorObject* candidate = HandlerTable(i);
    candidate->FileName = path;
    if (candidate->IsThisTypeFile(head, count)) accepted = candidate;
  }
  // Null when no handler accepts, whereas the early return above leaves it untouched.
  handler = accepted;
  if (accepted != nullptr) accepted->FileName = path;
  return accepted != nullptr;
}

}  // namespace taloris
