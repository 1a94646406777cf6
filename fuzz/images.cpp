// SPDX-License-Identifier: BSD-2-Clause
#include "fuzz/images.hpp"

#include <algorithm>
#include <array>

#include "archive/bytes.hpp"
#include "images/image.hpp"
#include "platform/memory_source.hpp"

namespace taloris::hardening {
namespace {

constexpr std::size_t kIsoDescriptor = 16 * 2048;
constexpr std::size_t kRawSector = 2352;

void AtLeast(std::vector<std::uint8_t>& bytes, std::size_t size) {
  if (bytes.size() < size) bytes.resize(size, 0);
}

void MarkDescriptor(std::vector<std::uint8_t>& bytes, std::size_t at) {
  AtLeast(bytes, at + 2048);
  if (bytes[at] != 1 && bytes[at] != 2) bytes[at] = 1;
  std::copy_n("CD001", 5, bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

void ShapeIso(std::vector<std::uint8_t>& bytes) { MarkDescriptor(bytes, kIsoDescriptor); }

void ShapeRaw(std::vector<std::uint8_t>& bytes) {
  AtLeast(bytes, 17 * kRawSector);
  constexpr std::array<std::uint8_t, 12> sync = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::copy(sync.begin(), sync.end(), bytes.begin());
  if (bytes[15] != 1 && bytes[15] != 2) bytes[15] = 1;
  const std::size_t data = bytes[15] == 1 ? 16 : 24;
  const std::size_t at = 16 * kRawSector + data;
  if (bytes[at] != 1 && bytes[at] != 2) bytes[at] = 1;
  std::copy_n("CD001", 5, bytes.begin() + static_cast<std::ptrdiff_t>(at + 1));
}

void ShapeFat(std::vector<std::uint8_t>& b) {
  AtLeast(b, 512);
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  const auto powerOfTwo = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (b[0] != 0xEB && b[0] != 0xE9) b[0] = 0xEB;
  const std::uint32_t sector = Le16(b, 11);
  if (!powerOfTwo(sector) || sector < 512 || sector > 4096) put16(11, 512);
  if (!powerOfTwo(b[13])) b[13] = 1;
  if (Le16(b, 14) == 0) put16(14, 1);
  if (b[16] == 0 || b[16] > 4) b[16] = 2;
  if (b[21] != 0xF0 && b[21] < 0xF8) b[21] = 0xF0;
  if (Le16(b, 19) == 0 && Le32(b, 32) == 0) put16(19, 2880);
  if (Le16(b, 22) == 0 && Le32(b, 36) == 0) put16(22, 9);
}

constexpr ImageTarget kTargets[] = {
    {"iso", ShapeIso},
    {"raw", ShapeRaw},
    {"fat", ShapeFat},
};

class Checker final : public images::ImageVisitor {
 public:
  explicit Checker(std::uint64_t size) : size_(size) {}
  void OnVolume(const images::VolumeFacts&) override {}
  void OnFile(const images::ImageFile& file) override {
    std::uint64_t total = 0;
    for (const platform::Extent& e : file.extents) {
      if (e.offset > size_ || e.length > size_ - e.offset) broken_ = "an extent leaves the image: " + file.path;
      total += e.length;
    }
    if (!file.folder && total != file.size) broken_ = "extents do not add up to the size: " + file.path;
    if (file.folder && !file.extents.empty()) broken_ = "a folder has extents: " + file.path;
  }
  void OnProblem(const images::ImageFile&, std::string_view reason) override {
    if (reason.empty()) broken_ = "a problem without a reason";
  }
  const std::string& Broken() const { return broken_; }

 private:
  std::uint64_t size_;
  std::string broken_;
};

}  // namespace

std::span<const ImageTarget> ImageTargets() { return kTargets; }

const ImageTarget* FindImageTarget(std::string_view name) {
  for (const ImageTarget& t : kTargets)
    if (t.name == name) return &t;
  return nullptr;
}

std::string CheckImage(const ImageTarget& target, std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> bytes(input.begin(), input.end());
  target.shape(bytes);
  platform::MemorySource file(bytes);
  images::ImageReader reader(file, 0, bytes.size());
  images::ImageSource source;
  if (!images::RecogniseImage(reader, source)) return {};
  Checker checker(source.size);
  images::WalkImage(source, checker);
  return checker.Broken();
}

}  // namespace taloris::hardening
