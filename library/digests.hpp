// SPDX-License-Identifier: BSD-2-Clause
// Content hashes of bytes that come a piece at a time: SHA-256, and MD5
// and SHA-1 for the lists of known software that use them. The hashing is
// libcrypto's; a Digests object keeps its contexts from one run of bytes
// to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "taloris/member_data.hpp"

namespace taloris {

class Digests {
 public:
  Digests();
  ~Digests();
  Digests(const Digests&) = delete;
  Digests& operator=(const Digests&) = delete;

  // Starts the hashes `choice` names; false when libcrypto could not.
  bool Begin(const HashChoice& choice);
  void Update(std::span<const std::uint8_t> bytes);
  // The hashes begun, into `out` (the others cleared).
  void Finish(HashValues& out);

 private:
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
};

}  // namespace taloris
