// SPDX-License-Identifier: BSD-2-Clause
#include "images/image.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "images/kinds.hpp"
#include "images/layout.hpp"
#include "platform/console.hpp"

namespace taloris::images {
namespace {

constexpr std::string_view kKindNames[] = {"ISO9660", "FAT12", "FAT16", "FAT32"};

// The twelve bytes every raw CD data sector begins with.
constexpr std::array<std::uint8_t, 12> kSync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t kModeByte = 15;
constexpr std::uint32_t kMode1Data = 16;
constexpr std::uint32_t kMode2Form1Data = 24;

void AppendCodePoint(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string_view ImageKindName(ImageKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

bool ImageReader::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!Holds(offset, out.size())) {
    error_ = 0;
    return false;
  }
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t got = backend_.ReadAt(handle_, out.data() + done, out.size() - done, offset + done);
    if (got <= 0) {
      error_ = got < 0 ? static_cast<int>(-got) : 0;
      return false;
    }
    done += static_cast<std::size_t>(got);
    bytesRead_ += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool IsRawSectorImage(std::span<const std::uint8_t> head) {
  return head.size() > kModeByte && std::equal(kSync.begin(), kSync.end(), head.begin()) &&
         (head[kModeByte] == 1 || head[kModeByte] == 2);
}

RawSectorSource::RawSectorSource(platform::FileBackend& under, platform::FileHandle handle, std::uint64_t rawSize,
                                 std::uint32_t dataOffset)
    : under_(under), handle_(handle), sectors_(rawSize / kRawSector), dataOffset_(dataOffset) {}

int RawSectorSource::Open(const std::string& /*path*/, int /*flags*/, platform::FileHandle& handle) {
  handle = 0;
  return 0;
}

std::int64_t RawSectorSource::ReadAt(platform::FileHandle /*handle*/, void* buffer, std::size_t size,
                                     std::uint64_t offset) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::uint64_t delivered = 0;
  while (delivered < size) {
    const std::uint64_t at = offset + delivered;
    const std::uint64_t sector = at / kUserData;
    if (at < offset || sector >= sectors_) break;
    const std::uint64_t within = at % kUserData;
    const std::uint64_t want = std::min<std::uint64_t>(size - delivered, kUserData - within);
    const std::int64_t got = under_.ReadAt(handle_, out + delivered, static_cast<std::size_t>(want),
                                           sector * kRawSector + dataOffset_ + within);
    if (got < 0) return delivered > 0 ? static_cast<std::int64_t>(delivered) : got;
    delivered += static_cast<std::uint64_t>(got);
    if (static_cast<std::uint64_t>(got) < want) break;
  }
  return static_cast<std::int64_t>(delivered);
}

int RawSectorSource::Size(platform::FileHandle /*handle*/, std::uint64_t& size) {
  size = VirtualSize();
  return 0;
}

void RawSectorSource::Close(platform::FileHandle /*handle*/) {}

Recognised RecogniseRawSectors(ImageReader& image, ImageSource& source) {
  std::array<std::uint8_t, kModeByte + 1> raw{};
  if (!image.Read(0, raw) || !IsRawSectorImage(raw)) return Recognised::No;
  const std::uint32_t dataOffset = raw[kModeByte] == 1 ? kMode1Data : kMode2Form1Data;
  auto userData = std::make_unique<RawSectorSource>(image.Backend(), image.Handle(), image.Size(), dataOffset);
  ImageReader inner(*userData, 0, userData->VirtualSize());
  if (!HasIsoDescriptor(inner)) return Recognised::Refused;
  source.size = userData->VirtualSize();
  source.backend = userData.get();
  source.handle = 0;
  source.userData = std::move(userData);
  return Recognised::Yes;
}

namespace {

// The image read as it is.
Recognised AsItIs(bool recognised, ImageReader& image, ImageSource& source) {
  if (!recognised) return Recognised::No;
  source.backend = &image.Backend();
  source.handle = image.Handle();
  source.size = image.Size();
  return Recognised::Yes;
}

}  // namespace

Recognised RecogniseIso9660(ImageReader& image, ImageSource& source) {
  return AsItIs(HasIsoDescriptor(image), image, source);
}

Recognised RecogniseFat(ImageReader& image, ImageSource& source) { return AsItIs(HasFatVolumes(image), image, source); }

bool RecogniseImage(ImageReader& image, ImageSource& source) {
  for (const ImageKindRow& row : kImageKinds) {
    if (row.recognise == nullptr) continue;
    const Recognised recognised = row.recognise(image, source);
    if (recognised == Recognised::Refused) return false;
    if (recognised == Recognised::Yes) {
      source.kind = &row;
      return true;
    }
  }
  return false;
}

bool WalkImage(ImageSource& source, ImageVisitor& visitor, std::uint64_t* bytesRead) {
  ImageReader image(*source.backend, source.handle, source.size);
  const bool walked = source.kind->walk(image, visitor);
  if (bytesRead != nullptr) *bytesRead += image.BytesRead();
  return walked;
}

void AppendUtf16(std::string& out, std::span<const std::uint16_t> units, bool keepLone) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendCodePoint(out, keepLone ? u : 0xFFFD);
    } else {
      AppendCodePoint(out, u);
    }
  }
}

void ShowAsOneName(std::string& text) {
  if (text == "." || text == "..") {
    text = text.size() == 1 ? "%2E" : "%2E%2E";
    return;
  }
  for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 3)) {
    text.replace(at, 1, "%2F");
  }
}

ImageFile JoinedPath(const ImageFile& folder, const ImageName& name) {
  ImageFile file;
  std::string text = name.text;
  ShowAsOneName(text);
  file.path = folder.path.empty() ? text : folder.path + "/" + text;
  file.stored = folder.path.empty() ? name.stored : folder.stored + "/" + name.stored;
  return file;
}

std::string LabelText(std::string_view bytes) {
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.remove_suffix(1);
  std::string text;
  AppendCp437(text, bytes);
  return text;
}

std::int64_t SecondsSince1970(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                              unsigned second, int offsetMinutes) {
  // Days from 1970-01-01 in the proleptic Gregorian calendar, the year
  // counted from March so that the leap day ends it.
  const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  const std::int64_t days = era * 146097 + dayOfEra - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second - std::int64_t{offsetMinutes} * 60;
}

void AppendCp437(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      out.push_back(c);
    } else {
      out.append(platform::console::Glyph(byte));
    }
  }
}

}  // namespace taloris::images
