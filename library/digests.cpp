// SPDX-License-Identifier: BSD-2-Clause
#include "library/digests.hpp"

#include <openssl/evp.h>

#include <array>

namespace taloris {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHex(const unsigned char* bytes, unsigned size, std::string& out) {
  out.clear();
  out.reserve(2 * size);
  for (unsigned i = 0; i < size; ++i) {
    out += kHexDigits[bytes[i] >> 4];
    out += kHexDigits[bytes[i] & 0xF];
  }
}

}  // namespace

// One context for each hash, fetched once: a fetch per run of bytes would
// cost more than hashing a small file.
struct Digests::Contexts {
  struct One {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* context = nullptr;
    bool active = false;
  };
  std::array<One, 3> hashes;  // SHA-256, MD5, SHA-1

  Contexts() {
    static constexpr const char* kNames[] = {"SHA256", "MD5", "SHA1"};
    for (std::size_t i = 0; i < hashes.size(); ++i) {
      hashes[i].md = EVP_MD_fetch(nullptr, kNames[i], nullptr);
      hashes[i].context = EVP_MD_CTX_new();
    }
  }
  ~Contexts() {
    for (One& one : hashes) {
      EVP_MD_CTX_free(one.context);
      EVP_MD_free(one.md);
    }
  }
};

Digests::Digests() : contexts_(std::make_unique<Contexts>()) {}
Digests::~Digests() = default;

bool Digests::Begin(const HashChoice& choice) {
  const bool wanted[] = {choice.sha256, choice.md5, choice.sha1};
  bool ok = true;
  for (std::size_t i = 0; i < contexts_->hashes.size(); ++i) {
    Contexts::One& one = contexts_->hashes[i];
    one.active = wanted[i] && one.md != nullptr && one.context != nullptr &&
                 EVP_DigestInit_ex(one.context, one.md, nullptr) == 1;
    if (wanted[i] && !one.active) ok = false;
  }
  return ok;
}

void Digests::Update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  for (Contexts::One& one : contexts_->hashes) {
    if (one.active) one.active = EVP_DigestUpdate(one.context, bytes.data(), bytes.size()) == 1;
  }
}

void Digests::Finish(HashValues& out) {
  std::string* targets[] = {&out.sha256, &out.md5, &out.sha1};
  for (std::size_t i = 0; i < contexts_->hashes.size(); ++i) {
    Contexts::One& one = contexts_->hashes[i];
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (one.active && EVP_DigestFinal_ex(one.context, digest.data(), &size) == 1) {
      AppendHex(digest.data(), size, *targets[i]);
    } else {
      targets[i]->clear();
    }
    one.active = false;
  }
}

}  // namespace taloris
