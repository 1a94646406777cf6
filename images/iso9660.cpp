// SPDX-License-Identifier: BSD-2-Clause
// ISO 9660 volumes: the volume descriptor set, the directory tree, names
// from the Joliet tree (UCS-2) where there is one, else from Rock Ridge
// NM entries (following continuation areas), else the ISO name without
// its version; multi-extent files; Rock Ridge relocated folders.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/bytes.hpp"
#include "archive/text.hpp"
#include "images/image.hpp"
#include "images/layout.hpp"
#include "images/read_once.hpp"
#include "images/tree_walk.hpp"
#include "platform/dostime.hpp"

namespace taloris::images {
namespace {

// The volume descriptor set starts at byte 32768, one descriptor in each
// 2048-byte sector, and ends with the terminator (type 255).
constexpr std::uint64_t kDescriptorStart = 16 * 2048;
constexpr std::size_t kDescriptorSize = 2048;
constexpr unsigned kMaxDescriptors = 64;
constexpr std::size_t kDescType = 0;
constexpr std::size_t kDescId = 1;  // "CD001"
constexpr std::size_t kDescVolumeId = 40;  // 32 bytes
constexpr std::size_t kDescVolumeIdLength = 32;
constexpr std::size_t kDescVolumeBlocks = 80;
constexpr std::size_t kDescEscapes = 88;
constexpr std::size_t kDescCreated = 813;  // "YYYYMMDDHHMMSScc" and a zone byte
constexpr std::size_t kDescDateDigits = 16;
constexpr std::size_t kDescBlockSize = 128;
constexpr std::size_t kDescRoot = 156;
constexpr std::uint8_t kPrimary = 1;
constexpr std::uint8_t kSupplementary = 2;
constexpr std::uint8_t kTerminator = 255;

// A directory record.
constexpr std::size_t kRecLength = 0;
constexpr std::size_t kRecAttrLength = 1;
constexpr std::size_t kRecExtent = 2;
constexpr std::size_t kRecDataLength = 10;
constexpr std::size_t kRecDate = 18;  // years since 1900, month, day, hour, minute, second, zone
constexpr std::size_t kRecFlags = 25;
constexpr std::size_t kRecNameLength = 32;
constexpr std::size_t kRecName = 33;
constexpr std::size_t kRecFixed = 33;
constexpr std::uint8_t kFlagDirectory = 0x02;
constexpr std::uint8_t kFlagMultiExtent = 0x80;

// System use sharing protocol entries (Rock Ridge rides on them).
constexpr std::size_t kSuspHeader = 4;
constexpr unsigned kMaxContinuations = 32;
constexpr std::uint32_t kMaxContinuationLength = 64 * 1024;
constexpr std::uint8_t kNameContinues = 0x01;
constexpr std::uint8_t kNameCurrent = 0x02;
constexpr std::uint8_t kNameParent = 0x04;
constexpr std::uint32_t kModeTypeMask = 0170000;
constexpr std::uint32_t kModeRegular = 0100000;
constexpr std::uint32_t kModeDirectory = 0040000;

// Directories are read in chunks of whole blocks (records never cross a
// block), so a huge directory never needs a huge buffer.
constexpr std::size_t kChunk = 64 * 1024;

struct Volume {
  std::uint32_t blockSize = 2048;
  std::array<std::uint8_t, 34> root{};
  bool joliet = false;
};

// The volume descriptor set: the primary volume, the Joliet one where the
// set has it, and what the primary descriptor says of the volume.
struct Descriptors {
  std::optional<Volume> primary;
  std::optional<Volume> joliet;
  VolumeFacts facts;
};

// A zone byte: signed quarter hours east of UTC, -48 to 52.
std::optional<int> ZoneMinutes(std::uint8_t zone) {
  const int quarters = zone < 128 ? zone : zone - 256;
  if (quarters < -48 || quarters > 52) return std::nullopt;
  return quarters * 15;
}

// The descriptor's creation date: sixteen digits, then the zone.
VolumeTime DescriptorDate(Bytes d) {
  unsigned digits[kDescDateDigits];
  for (std::size_t i = 0; i < kDescDateDigits; ++i) {
    const std::uint8_t c = Le8(d, kDescCreated + i);
    if (c < '0' || c > '9') return {};
    digits[i] = c - '0';
  }
  const auto number = [&](std::size_t at, std::size_t count) {
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value * 10 + digits[at + i];
    return value;
  };
  const platform::DateTime t{static_cast<std::uint16_t>(number(0, 4)), static_cast<std::uint8_t>(number(4, 2)),
                             static_cast<std::uint8_t>(number(6, 2)), static_cast<std::uint8_t>(number(8, 2)),
                             static_cast<std::uint8_t>(number(10, 2)), static_cast<std::uint8_t>(number(12, 2))};
  const std::optional<int> zone = ZoneMinutes(Le8(d, kDescCreated + kDescDateDigits));
  if (t.year == 0 || !platform::IsRealDateTime(t) || !zone) return {};
  return {VolumeTime::Kind::Utc, SecondsSince1970(t.year, t.month, t.day, t.hour, t.minute, t.second, *zone), 0};
}

// A directory record's date: years since 1900, month, day, hour, minute,
// second and the zone, a byte each.
VolumeTime RecordDate(Bytes record) {
  const platform::DateTime t{static_cast<std::uint16_t>(1900 + Le8(record, kRecDate)), Le8(record, kRecDate + 1),
                             Le8(record, kRecDate + 2), Le8(record, kRecDate + 3), Le8(record, kRecDate + 4),
                             Le8(record, kRecDate + 5)};
  const std::optional<int> zone = ZoneMinutes(Le8(record, kRecDate + 6));
  if (!platform::IsRealDateTime(t) || !zone) return {};
  return {VolumeTime::Kind::Utc, SecondsSince1970(t.year, t.month, t.day, t.hour, t.minute, t.second, *zone), 0};
}

bool IsDescriptor(Bytes d) { return HasTextAt(d, kDescId, "CD001"); }

bool IsJolietEscape(Bytes d) {
  return Le8(d, kDescEscapes) == '%' && Le8(d, kDescEscapes + 1) == '/' &&
         (Le8(d, kDescEscapes + 2) == '@' || Le8(d, kDescEscapes + 2) == 'C' || Le8(d, kDescEscapes + 2) == 'E');
}

Descriptors ReadDescriptors(ImageReader& image) {
  Descriptors set;
  std::optional<Volume>& primary = set.primary;
  std::optional<Volume>& joliet = set.joliet;
  std::array<std::uint8_t, kDescriptorSize> d{};
  for (unsigned i = 0; i < kMaxDescriptors; ++i) {
    if (!image.Read(kDescriptorStart + std::uint64_t{i} * kDescriptorSize, d) || !IsDescriptor(d)) break;
    const std::uint8_t type = d[kDescType];
    if (type == kTerminator) break;
    if (type != kPrimary && type != kSupplementary) continue;
    Volume v;
    const std::uint16_t block = Le16(d, kDescBlockSize);
    v.blockSize = (block == 512 || block == 1024 || block == 2048) ? block : 2048;
    std::copy_n(d.begin() + kDescRoot, v.root.size(), v.root.begin());
    if (type == kPrimary && !primary) {
      primary = v;
      set.facts.label = LabelText(AsText(Bytes(d).subspan(kDescVolumeId, kDescVolumeIdLength)));
      set.facts.created = DescriptorDate(d);
      set.facts.size = std::uint64_t{Le32(d, kDescVolumeBlocks)} * v.blockSize;
    }
    if (type == kSupplementary && IsJolietEscape(d) && !joliet) {
      v.joliet = true;
      joliet = v;
    }
  }
  set.facts.joliet = joliet.has_value();
  return set;
}

// Where a record's data begins.
std::uint64_t DataOffset(const Volume& volume, Bytes record) {
  return (std::uint64_t{Le32(record, kRecExtent)} + Le8(record, kRecAttrLength)) * volume.blockSize;
}

// What the Rock Ridge entries of one record say.
struct RockRidge {
  std::string name;
  bool hasName = false;
  bool nameOpen = false;  // the last NM said the name goes on
  bool special = false;   // a link, device, FIFO or socket: no data of its own
  bool relocated = false; // RE: listed where its CL points, not here
  bool continuationLoop = false;
  bool continuationOverlap = false;  // an area read for another record already
  std::optional<std::uint32_t> childLink;
};

class IsoWalk {
 public:
  // `susp`: the bytes each record's entries skip, when the volume has
  // Rock Ridge entries.
  IsoWalk(ImageReader& image, ImageVisitor& visitor, const Volume& volume, std::optional<std::size_t> susp)
      : image_(image), visitor_(visitor), volume_(volume), rockRidge_(susp.has_value()), suspSkip_(susp.value_or(0)) {}
  void Run();

 private:
  struct Folder {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    ImageFile place;  // its path and stored path
  };
  using Item = TreeItem<Folder>;
  struct Pending {
    ImageFile file;
    bool open = false;  // more extents follow in the next record
  };

  void WalkFolder(const Folder& folder, std::vector<Item>& items);
  void TakeRecord(Bytes record, const Folder& folder);
  void Finish();
  void Problem(const ImageFile& place, std::string_view reason) {
    Item item;
    item.what = Item::What::Problem;
    item.file.path = place.path;
    item.file.stored = place.stored;
    item.reason = reason;
    items_->push_back(std::move(item));
  }
  void ReadSusp(Bytes area, RockRidge& rr);
  ImageName NameOf(Bytes record, RockRidge& rr);
  std::optional<std::uint32_t> FolderLength(std::uint64_t offset);
  void Offer(Folder folder);
  // The first folder of the volume that points at or into the records of
  // one already walked is named; it and every later one are passed over.
  void Overlap(const ImageFile& place, std::string_view reason) {
    if (overlapSaid_) return;
    overlapSaid_ = true;
    Problem(place, reason);
  }
  std::uint64_t ExtentOffset(Bytes record) const { return DataOffset(volume_, record); }

  ImageReader& image_;
  ImageVisitor& visitor_;
  const Volume& volume_;
  bool rockRidge_;
  std::size_t suspSkip_;
  std::unordered_set<std::uint64_t> walked_;
  // Each byte is read once as directory records and once as a continuation
  // area at most, so overlapping folders cannot square the walk's work.
  ReadOnce folderBytes_;
  ReadOnce continuationBytes_;
  bool overlapSaid_ = false;
  bool continuationOverlapSaid_ = false;
  Pending pending_;
  std::vector<Item>* items_ = nullptr;  // of the folder being read
  std::vector<std::uint8_t> chunk_;
  std::vector<std::uint8_t> continuation_;
};

// Where the system use area of a record begins: after the name and the
// pad byte that keeps it at an even offset.
std::size_t SystemUseStart(Bytes record) {
  const std::size_t nameLength = Le8(record, kRecNameLength);
  return kRecName + nameLength + (nameLength % 2 == 0 ? 1 : 0);
}

// The root's "." record carries the SP entry when the volume uses the
// sharing protocol: its check bytes and how many bytes every later record
// skips before its entries.
std::optional<std::size_t> SuspSkip(ImageReader& image, const Volume& volume) {
  const std::uint64_t rootOffset = DataOffset(volume, volume.root);
  std::array<std::uint8_t, 255> first{};
  if (!image.Read(rootOffset, std::span(first).first(1))) return std::nullopt;
  const std::size_t length = first[kRecLength];
  if (length < kRecFixed + 1 || !image.Read(rootOffset, std::span(first).first(length))) return std::nullopt;
  const Bytes dot = Bytes(first).first(length);
  const std::size_t su = SystemUseStart(dot);
  if (HasTextAt(dot, su, "SP") && Le8(dot, su + 4) == 0xBE && Le8(dot, su + 5) == 0xEF) return Le8(dot, su + 6);
  return std::nullopt;
}

void IsoWalk::ReadSusp(Bytes area, RockRidge& rr) {
  unsigned continuations = 0;
  std::vector<std::uint64_t> areasRead;
  for (;;) {
    std::optional<std::array<std::uint32_t, 3>> next;  // block, offset, length
    std::size_t at = 0;
    while (HasBytes(area, at, kSuspHeader)) {
      const std::size_t length = area[at + 2];
      if (length < kSuspHeader || !HasBytes(area, at, length)) break;
      const Bytes entry = area.subspan(at, length);
      const std::string_view tag = AsText(entry.first(2));
      if (tag == "ST") break;
      if (tag == "NM" && length >= 5) {
        const std::uint8_t flags = entry[4];
        if ((flags & (kNameCurrent | kNameParent)) == 0) {
          if (!rr.nameOpen) rr.name.clear();
          rr.name.append(AsText(entry.subspan(5)));
          rr.hasName = true;
          rr.nameOpen = (flags & kNameContinues) != 0;
        }
      } else if (tag == "PX" && length >= 12) {
        const std::uint32_t type = Le32(entry, 4) & kModeTypeMask;
        rr.special = type != kModeRegular && type != kModeDirectory;
      } else if (tag == "RE") {
        rr.relocated = true;
      } else if (tag == "CL" && length >= 12) {
        rr.childLink = Le32(entry, 4);
      } else if (tag == "CE" && length >= 28) {
        next = std::array<std::uint32_t, 3>{Le32(entry, 4), Le32(entry, 12), Le32(entry, 20)};
      }
      at += length;
    }
    // A continuation area is read only when it lies inside the image; a
    // chain of them that points back ends there.
    if (!next) return;
    const auto [block, offset, length] = *next;
    if (length == 0 || length > kMaxContinuationLength) return;
    const std::uint64_t where = std::uint64_t{block} * volume_.blockSize + offset;
    if (++continuations > kMaxContinuations ||
        std::find(areasRead.begin(), areasRead.end(), where) != areasRead.end()) {
      rr.continuationLoop = true;
      return;
    }
    areasRead.push_back(where);
    if (!image_.Holds(where, length)) return;
    if (!continuationBytes_.Take(where, length)) {
      rr.continuationOverlap = true;
      return;
    }
    continuation_.resize(length);
    if (!image_.Read(where, continuation_)) return;
    area = continuation_;
  }
}

// Names in the ISO tree: "NAME.EXT;1" as "NAME.EXT", "NAME.;1" as "NAME".
ImageName PlainName(std::string_view bytes) {
  const std::size_t version = bytes.find(';');
  if (version != std::string_view::npos) bytes = bytes.substr(0, version);
  if (!bytes.empty() && bytes.back() == '.') bytes.remove_suffix(1);
  ImageName name;
  AppendCp437(name.text, bytes);
  name.stored = bytes;
  return name;
}

// Rock Ridge names are the bytes a Unix host gave: kept when they are
// UTF-8, else read as Latin-1.
ImageName HostName(std::string_view bytes) {
  ImageName name{{}, std::string(bytes)};
  if (IsDisplayableUtf8(bytes)) {
    name.text = bytes;
    return name;
  }
  for (char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x80) {
      name.text.push_back(c);
    } else {
      name.text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      name.text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return name;
}

ImageName JolietName(Bytes bytes) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<std::uint16_t>((std::uint32_t{bytes[i]} << 8) | bytes[i + 1]));
  // The version, when the maker wrote one.
  if (units.size() >= 2 && units[units.size() - 2] == ';') units.resize(units.size() - 2);
  // A name whose only dot ends it, as "README.", is shown without it.
  const auto last = std::find(units.begin(), units.end(), std::uint16_t{'.'});
  if (last != units.end() && last + 1 == units.end()) units.pop_back();
  ImageName name;
  AppendUtf16(name.text, units);
  AppendUtf16(name.stored, units, true);
  return name;
}

ImageName IsoWalk::NameOf(Bytes record, RockRidge& rr) {
  const Bytes raw = record.subspan(kRecName, Le8(record, kRecNameLength));
  if (volume_.joliet) return JolietName(raw);
  if (rockRidge_) {
    const std::size_t su = SystemUseStart(record) + suspSkip_;
    if (su < record.size()) ReadSusp(record.subspan(su), rr);
    if (rr.hasName) return HostName(rr.name);
  }
  return PlainName(AsText(raw));
}

// A relocated folder's length, from its own "." record.
std::optional<std::uint32_t> IsoWalk::FolderLength(std::uint64_t offset) {
  std::array<std::uint8_t, kRecFixed + 1> dot{};
  if (!image_.Read(offset, dot) || dot[kRecLength] < kRecFixed + 1) return std::nullopt;
  return Le32(dot, kRecDataLength);
}

// A folder is walked once: one that points at a folder already walked
// (an ancestor among them) is a loop, one whose records lie in part inside
// another's overlaps it.
void IsoWalk::Offer(Folder folder) {
  if (!image_.Holds(folder.offset, folder.length)) return Problem(folder.place, "folder past the image end");
  if (walked_.contains(folder.offset))
    return Overlap(folder.place, "folder loop: it points at a folder already walked");
  if (!folderBytes_.Take(folder.offset, folder.length))
    return Overlap(folder.place, "folder overlaps a folder already walked");
  walked_.insert(folder.offset);
  Item item;
  item.what = Item::What::Folder;
  item.file.path = folder.place.path;
  item.file.stored = folder.place.stored;
  item.folder = std::move(folder);
  items_->push_back(std::move(item));
}

// Ends a pending file: its extents are all known.
void IsoWalk::Finish() {
  if (pending_.file.path.empty() && pending_.file.extents.empty()) return;
  ImageFile& file = pending_.file;
  bool inside = true;
  for (const platform::Extent& e : file.extents) inside = inside && image_.Holds(e.offset, e.length);
  if (inside) {
    Item item;
    item.file = std::move(file);
    items_->push_back(std::move(item));
  } else {
    Problem(file, "file past the image end");
  }
  file = ImageFile{};
  pending_.open = false;
}

void IsoWalk::TakeRecord(Bytes record, const Folder& folder) {
  const std::uint8_t nameLength = Le8(record, kRecNameLength);
  if (nameLength == 1 && (record[kRecName] == 0 || record[kRecName] == 1)) return;  // "." and ".."
  RockRidge rr;
  ImageName name = NameOf(record, rr);
  if (name.text.empty()) name.text.push_back('_');
  const std::uint8_t flags = Le8(record, kRecFlags);
  const std::uint64_t offset = ExtentOffset(record);
  const std::uint32_t length = Le32(record, kRecDataLength);
  ImageFile place = JoinedPath(folder.place, name);

  if (rr.continuationLoop) Problem(place, "Rock Ridge continuation areas loop");
  if (rr.continuationOverlap && !continuationOverlapSaid_) {
    continuationOverlapSaid_ = true;
    Problem(place, "Rock Ridge continuation area overlaps one already read");
  }
  if (pending_.open && pending_.file.path != place.path) Finish();
  if (rr.relocated) return;
  if (rr.childLink) {
    Finish();
    const std::uint64_t at = std::uint64_t{*rr.childLink} * volume_.blockSize;
    const std::optional<std::uint32_t> childLength = FolderLength(at);
    if (!childLength) return Problem(place, "folder past the image end");
    return Offer({at, *childLength, std::move(place)});
  }
  if ((flags & kFlagDirectory) != 0) {
    Finish();
    return Offer({offset, length, std::move(place)});
  }
  if (rr.special) return;
  if (!pending_.open) {
    Finish();
    pending_.file.path = std::move(place.path);
    pending_.file.stored = std::move(place.stored);
    pending_.file.modified = RecordDate(record);
  }
  if (length > 0) pending_.file.extents.push_back({offset, length});
  pending_.file.size += length;
  pending_.open = (flags & kFlagMultiExtent) != 0;
  if (!pending_.open) Finish();
}

void IsoWalk::WalkFolder(const Folder& folder, std::vector<Item>& items) {
  items_ = &items;
  const std::size_t block = volume_.blockSize;
  const std::size_t chunkBlocks = kChunk / block;
  std::uint64_t done = 0;
  bool damaged = false;
  while (done < folder.length) {
    const std::uint64_t want = std::min<std::uint64_t>(chunkBlocks * block, folder.length - done);
    // A last block the length ends inside is read up to the length only.
    chunk_.resize(static_cast<std::size_t>(want));
    if (!image_.Read(folder.offset + done, chunk_)) {
      Problem(folder.place, "folder cut short by the image end");
      break;
    }
    std::size_t at = 0;
    while (at < chunk_.size()) {
      const std::size_t length = chunk_[at];
      const std::size_t blockEnd = std::min(chunk_.size(), (at / block + 1) * block);
      if (length == 0) {
        at = blockEnd;  // the rest of the block is padding
        continue;
      }
      const std::size_t nameLength = at + kRecNameLength < chunk_.size() ? chunk_[at + kRecNameLength] : 0;
      if (length < kRecFixed + 1 || length > blockEnd - at || kRecFixed + nameLength > length) {
        damaged = true;
        at = blockEnd;
        continue;
      }
      TakeRecord(Bytes(chunk_).subspan(at, length), folder);
      at += length;
    }
    done += want;
  }
  Finish();
  if (damaged) Problem(folder.place, "damaged directory record");
}

void IsoWalk::Run() {
  Folder root{ExtentOffset(volume_.root), Le32(volume_.root, kRecDataLength), {}};
  std::vector<Item> top;
  items_ = &top;
  Offer(root);
  if (top.size() != 1 || top[0].what != Item::What::Folder) {
    visitor_.OnProblem({}, top.empty() ? std::string_view("folder past the image end") : top[0].reason);
    return;
  }
  WalkTree<Folder>(root, [this](const Folder& folder, std::vector<Item>& items) { WalkFolder(folder, items); },
                   visitor_);
}

}  // namespace

bool HasIsoDescriptor(ImageReader& image) {
  std::array<std::uint8_t, 6> head{};
  return image.Read(kDescriptorStart, head) && IsDescriptor(head);
}

bool WalkIso9660(ImageReader& image, ImageVisitor& visitor) {
  Descriptors set = ReadDescriptors(image);
  if (!set.primary && !set.joliet) return false;
  const std::optional<std::size_t> susp = set.primary ? SuspSkip(image, *set.primary) : std::nullopt;
  set.facts.rockRidge = susp.has_value();
  visitor.OnVolume(set.facts);
  // Joliet names where the set has them, else Rock Ridge or plain ones.
  if (set.joliet) {
    IsoWalk(image, visitor, *set.joliet, std::nullopt).Run();
  } else {
    IsoWalk(image, visitor, *set.primary, susp).Run();
  }
  return true;
}

}  // namespace taloris::images
