// SPDX-License-Identifier: BSD-2-Clause
// ISO 9660 images built byte by byte: directory records, and an image of
// 2048-byte blocks with its primary descriptor and root folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

inline constexpr std::size_t kBlock = 2048;

inline void Both16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[at + 2] = static_cast<std::uint8_t>(v >> 8);
  b[at + 3] = static_cast<std::uint8_t>(v);
}

inline void Both32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    b[at + 7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

struct IsoRecord {
  std::string name;  // "\0" for ".", "\1" for ".."
  std::uint32_t extent = 0;
  std::uint32_t length = 0;
  std::uint8_t flags = 0;  // 2 folder, 0x80 more extents follow
  std::vector<std::uint8_t> systemUse = {};
};

inline std::vector<std::uint8_t> Record(const IsoRecord& r) {
  const std::size_t nameLength = r.name.size();
  const std::size_t pad = nameLength % 2 == 0 ? 1 : 0;
  std::vector<std::uint8_t> b(33 + nameLength + pad + r.systemUse.size());
  b[0] = static_cast<std::uint8_t>(b.size());
  Both32(b, 2, r.extent);
  Both32(b, 10, r.length);
  b[25] = r.flags;
  Both16(b, 28, 1);
  b[32] = static_cast<std::uint8_t>(nameLength);
  std::copy(r.name.begin(), r.name.end(), b.begin() + 33);
  std::copy(r.systemUse.begin(), r.systemUse.end(), b.begin() + static_cast<std::ptrdiff_t>(33 + nameLength + pad));
  return b;
}

// An image of `blocks` blocks: the primary descriptor at 16 with its root
// at block 18 (one block, or `rootLength` bytes), the terminator at 17.
class IsoBuilder {
 public:
  explicit IsoBuilder(std::size_t blocks, std::uint32_t rootLength = kBlock) : bytes_(blocks * kBlock, 0) {
    std::uint8_t* pvd = &bytes_[16 * kBlock];
    pvd[0] = 1;
    std::copy_n("CD001", 5, pvd + 1);
    pvd[6] = 1;
    Both32(bytes_, 16 * kBlock + 80, static_cast<std::uint32_t>(blocks));
    Both16(bytes_, 16 * kBlock + 128, kBlock);
    const std::vector<std::uint8_t> root = Record({std::string(1, '\0'), 18, rootLength, 2});
    std::copy(root.begin(), root.end(), bytes_.begin() + 16 * kBlock + 156);
    std::uint8_t* end = &bytes_[17 * kBlock];
    end[0] = 255;
    std::copy_n("CD001", 5, end + 1);
  }
  // Writes a folder's records into `block`, "." and ".." first.
  IsoBuilder& Folder(std::uint32_t block, std::uint32_t parent, const std::vector<IsoRecord>& records,
                     std::vector<std::uint8_t> dotSystemUse = {}) {
    std::size_t at = block * kBlock;
    const auto put = [&](const IsoRecord& r) {
      const std::vector<std::uint8_t> b = Record(r);
      if (at % kBlock + b.size() > kBlock) at = (at / kBlock + 1) * kBlock;
      std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
      at += b.size();
    };
    put({std::string(1, '\0'), block, kBlock, 2, std::move(dotSystemUse)});
    put({std::string(1, '\1'), parent, kBlock, 2});
    for (const IsoRecord& r : records) put(r);
    return *this;
  }
  IsoBuilder& Data(std::uint32_t block, std::string_view text) {
    std::copy(text.begin(), text.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(block * kBlock));
    return *this;
  }
  IsoBuilder& Data(std::uint32_t block, const std::vector<std::uint8_t>& data) {
    std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(block * kBlock));
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// System use entries: the SP mark, NM names, a CE continuation.
inline std::vector<std::uint8_t> Sp() { return {'S', 'P', 7, 1, 0xBE, 0xEF, 0}; }
inline std::vector<std::uint8_t> Nm(std::string_view name, std::uint8_t flags = 0) {
  std::vector<std::uint8_t> e = {'N', 'M', static_cast<std::uint8_t>(5 + name.size()), 1, flags};
  for (char c : name) e.push_back(static_cast<std::uint8_t>(c));
  return e;
}
inline std::vector<std::uint8_t> Ce(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
  std::vector<std::uint8_t> e(28, 0);
  e[0] = 'C';
  e[1] = 'E';
  e[2] = 28;
  e[3] = 1;
  Both32(e, 4, block);
  Both32(e, 12, offset);
  Both32(e, 20, length);
  return e;
}
inline std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace testing_support
