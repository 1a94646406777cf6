// SPDX-License-Identifier: BSD-2-Clause
// FAT12, FAT16 and FAT32 volumes, alone or in the partitions of an MBR
// disk: the boot sector's parameters, the directory tree with VFAT long
// names (checksum-verified, else the 8.3 name), and each file's cluster
// chain as extents. Deleted entries and volume labels are not files.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/bytes.hpp"
#include "images/image.hpp"
#include "images/layout.hpp"
#include "images/read_once.hpp"
#include "images/tree_walk.hpp"

namespace taloris::images {
namespace {

// The boot sector's parameter block.
constexpr std::size_t kBootSector = 512;
constexpr std::size_t kBytesPerSector = 11;
constexpr std::size_t kSectorsPerCluster = 13;
constexpr std::size_t kReservedSectors = 14;
constexpr std::size_t kFatCount = 16;
constexpr std::size_t kRootEntries = 17;
constexpr std::size_t kTotalSectors16 = 19;
constexpr std::size_t kMedia = 21;
constexpr std::size_t kFatSize16 = 22;
constexpr std::size_t kTotalSectors32 = 32;
constexpr std::size_t kFatSize32 = 36;
constexpr std::size_t kRootCluster32 = 44;
// The extended boot record's signature (0x29) and the label behind it.
constexpr std::size_t kBootSignature16 = 38;
constexpr std::size_t kBootLabel16 = 43;
constexpr std::size_t kBootSignature32 = 66;
constexpr std::size_t kBootLabel32 = 71;
constexpr std::size_t kLabelLength = 11;
constexpr std::string_view kNoLabel = "NO NAME    ";
constexpr std::size_t kBootMark = 510;  // 0x55 0xAA
// FAT12 holds fewer than 4085 clusters, FAT16 fewer than 65525.
constexpr std::uint64_t kMaxFat12Clusters = 4084;
constexpr std::uint64_t kMaxFat16Clusters = 65524;

// The MBR's partition table.
constexpr std::size_t kPartitionTable = 446;
constexpr std::size_t kPartitionEntry = 16;
constexpr std::size_t kPartStatus = 0;
constexpr std::size_t kPartType = 4;
constexpr std::size_t kPartStart = 8;
constexpr std::size_t kPartSectors = 12;
constexpr std::uint64_t kMbrSector = 512;
constexpr unsigned kMaxLogicalPartitions = 128;

// A directory entry.
constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kEntAttr = 11;
constexpr std::size_t kEntCase = 12;
constexpr std::size_t kEntClusterHigh = 20;
constexpr std::size_t kEntTime = 22;  // the last write: time, then date
constexpr std::size_t kEntDate = 24;
constexpr std::size_t kEntClusterLow = 26;
constexpr std::size_t kEntSize = 28;
constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrLongName = 0x0F;
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kLowerBase = 0x08;
constexpr std::uint8_t kLowerExtension = 0x10;
// A long-name entry: its order byte, 13 UCS-2 units in three runs, the
// checksum of the 8.3 name it belongs to.
constexpr std::uint8_t kLastLongEntry = 0x40;
constexpr std::size_t kLongChecksum = 13;
constexpr std::size_t kUnitsPerLongEntry = 13;
constexpr std::array<std::size_t, 13> kLongUnitOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr unsigned kMaxLongEntries = 20;

// The allocation table is read in blocks of this size, as the chains ask.
constexpr std::size_t kFatBlock = 16 * 1024;
// Loops are found with one bit a cluster up to this many clusters.
constexpr std::uint64_t kMaxTrackedClusters = std::uint64_t{1} << 28;

struct Geometry {
  ImageKind kind = ImageKind::Fat12;
  std::uint64_t volumeStart = 0;
  std::uint32_t bytesPerSector = 512;
  std::uint32_t clusterBytes = 512;
  std::uint64_t fatOffset = 0;  // the first table
  std::uint64_t fatBytes = 0;
  std::uint64_t rootOffset = 0;  // FAT12/16: the fixed root folder
  std::uint64_t rootBytes = 0;
  std::uint32_t rootCluster = 0;  // FAT32
  std::uint64_t dataOffset = 0;   // cluster 2
  std::uint32_t maxCluster = 1;   // the highest cluster number in the volume
  std::uint64_t volumeBytes = 0;
  std::string bootLabel;  // the boot sector's label, as stored; empty: none
};

bool IsPowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The boot sector's parameters, when they describe a FAT volume.
std::optional<Geometry> ReadGeometry(Bytes b, std::uint64_t volumeStart) {
  if (b.size() < kBootSector || !(b[0] == 0xEB || b[0] == 0xE9)) return std::nullopt;
  Geometry g;
  g.volumeStart = volumeStart;
  g.bytesPerSector = Le16(b, kBytesPerSector);
  const std::uint32_t perCluster = Le8(b, kSectorsPerCluster);
  const std::uint32_t reserved = Le16(b, kReservedSectors);
  const std::uint32_t fats = Le8(b, kFatCount);
  const std::uint32_t rootEntries = Le16(b, kRootEntries);
  const std::uint8_t media = Le8(b, kMedia);
  const std::uint64_t total = Le16(b, kTotalSectors16) != 0 ? Le16(b, kTotalSectors16) : Le32(b, kTotalSectors32);
  const bool fat32 = Le16(b, kFatSize16) == 0;
  const std::uint64_t fatSectors = fat32 ? Le32(b, kFatSize32) : Le16(b, kFatSize16);
  if (!IsPowerOfTwo(g.bytesPerSector) || g.bytesPerSector < 512 || g.bytesPerSector > 4096 ||
      !IsPowerOfTwo(perCluster) || reserved == 0 || fats == 0 || fats > 4 || (media != 0xF0 && media < 0xF8) ||
      total == 0 || fatSectors == 0 || (fat32 && rootEntries != 0))
    return std::nullopt;
  const std::uint64_t rootSectors = (std::uint64_t{rootEntries} * kEntrySize + g.bytesPerSector - 1) / g.bytesPerSector;
  const std::uint64_t firstData = reserved + fats * fatSectors + rootSectors;
  if (firstData >= total) return std::nullopt;
  const std::uint64_t clusters = (total - firstData) / perCluster;
  if (clusters == 0) return std::nullopt;
  g.kind = fat32 ? ImageKind::Fat32
                 : (clusters <= kMaxFat12Clusters ? ImageKind::Fat12 : ImageKind::Fat16);
  if (!fat32 && clusters > kMaxFat16Clusters) return std::nullopt;
  g.clusterBytes = perCluster * g.bytesPerSector;
  g.fatOffset = volumeStart + std::uint64_t{reserved} * g.bytesPerSector;
  g.fatBytes = fatSectors * g.bytesPerSector;
  g.rootOffset = volumeStart + (reserved + fats * fatSectors) * g.bytesPerSector;
  g.rootBytes = rootSectors * g.bytesPerSector;
  g.rootCluster = fat32 ? Le32(b, kRootCluster32) & 0x0FFFFFFF : 0;
  g.dataOffset = volumeStart + firstData * g.bytesPerSector;
  g.volumeBytes = total * g.bytesPerSector;
  const std::size_t signature = fat32 ? kBootSignature32 : kBootSignature16;
  const std::size_t label = fat32 ? kBootLabel32 : kBootLabel16;
  if (Le8(b, signature) == 0x29 && AsText(b.subspan(label, kLabelLength)) != kNoLabel)
    g.bootLabel = AsText(b.subspan(label, kLabelLength));
  // The table must hold an entry for each cluster; a short table ends the
  // volume where its entries end.
  const unsigned bits = g.kind == ImageKind::Fat12 ? 12 : (g.kind == ImageKind::Fat16 ? 16 : 32);
  const std::uint64_t entries = g.fatBytes * 8 / bits;
  const std::uint64_t last = std::min<std::uint64_t>(clusters + 1, entries - 1);
  if (last < 2) return std::nullopt;
  g.maxCluster = static_cast<std::uint32_t>(std::min<std::uint64_t>(last, 0x0FFFFFF6));
  return g;
}

std::optional<Geometry> GeometryAt(ImageReader& image, std::uint64_t volumeStart) {
  std::array<std::uint8_t, kBootSector> boot{};
  if (!image.Read(volumeStart, boot)) return std::nullopt;
  return ReadGeometry(boot, volumeStart);
}

// The allocation table, read in blocks as the chains reach them.
class Table {
 public:
  Table(ImageReader& image, const Geometry& g) : image_(image), g_(g) {}

  // The entry of cluster `n`, or nullopt when it cannot be read.
  std::optional<std::uint32_t> Next(std::uint32_t n) {
    switch (g_.kind) {
      case ImageKind::Fat12: {
        const std::uint64_t at = std::uint64_t{n} + n / 2;
        const auto lo = Byte(at), hi = Byte(at + 1);
        if (!lo || !hi) return std::nullopt;
        const std::uint32_t v = *lo | (std::uint32_t{*hi} << 8);
        return (n % 2 == 1) ? v >> 4 : v & 0xFFF;
      }
      case ImageKind::Fat16: {
        const auto lo = Byte(2 * std::uint64_t{n}), hi = Byte(2 * std::uint64_t{n} + 1);
        if (!lo || !hi) return std::nullopt;
        return *lo | (std::uint32_t{*hi} << 8);
      }
      default: {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < 4; ++i) {
          const auto b = Byte(4 * std::uint64_t{n} + i);
          if (!b) return std::nullopt;
          v |= std::uint32_t{*b} << (8 * i);
        }
        return v & 0x0FFFFFFF;
      }
    }
  }
  bool IsEnd(std::uint32_t v) const {
    switch (g_.kind) {
      case ImageKind::Fat12: return v >= 0xFF8;
      case ImageKind::Fat16: return v >= 0xFFF8;
      default: return v >= 0x0FFFFFF8;
    }
  }

 private:
  std::optional<std::uint8_t> Byte(std::uint64_t at) {
    if (at >= g_.fatBytes) return std::nullopt;
    const std::uint64_t block = at / kFatBlock;
    if (block != block_) {
      const std::uint64_t start = block * kFatBlock;
      const std::uint64_t length = std::min<std::uint64_t>(kFatBlock, g_.fatBytes - start);
      bytes_.resize(static_cast<std::size_t>(length));
      if (!image_.Read(g_.fatOffset + start, bytes_)) {
        block_ = ~std::uint64_t{0};
        return std::nullopt;
      }
      block_ = block;
    }
    return bytes_[static_cast<std::size_t>(at - block * kFatBlock)];
  }

  ImageReader& image_;
  const Geometry& g_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t block_ = ~std::uint64_t{0};
};

std::uint8_t ShortNameChecksum(Bytes entry) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

// An entry's time of the last write as a packed DOS stamp.
VolumeTime EntryTime(Bytes e) {
  const std::uint32_t packed = std::uint32_t{Le16(e, kEntDate)} << 16 | Le16(e, kEntTime);
  if (packed == 0) return {};
  return {VolumeTime::Kind::Dos, 0, packed};
}

ImageName ShortName(Bytes e) {
  std::string base(AsText(e.first(8)));
  std::string extension(AsText(e.subspan(8, 3)));
  if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(kDeleted);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!extension.empty() && extension.back() == ' ') extension.pop_back();
  const auto lower = [](std::string& s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  };
  if ((e[kEntCase] & kLowerBase) != 0) lower(base);
  if ((e[kEntCase] & kLowerExtension) != 0) lower(extension);
  ImageName name;
  AppendCp437(name.text, base);
  name.stored = base;
  if (!extension.empty()) {
    name.text.push_back('.');
    AppendCp437(name.text, extension);
    name.stored += '.';
    name.stored += extension;
  }
  return name;
}

// Long-name entries gathered in front of the 8.3 entry they name.
class LongName {
 public:
  void Reset() { expected_ = 0; }
  void Take(Bytes e) {
    const std::uint8_t order = e[0];
    const unsigned index = order & 0x1F;
    if ((order & kLastLongEntry) != 0) {
      if (index == 0 || index > kMaxLongEntries) return Reset();
      units_.assign(std::size_t{index} * kUnitsPerLongEntry, 0xFFFF);
      checksum_ = e[kLongChecksum];
      expected_ = index;
    } else if (expected_ == 0 || index != expected_ || e[kLongChecksum] != checksum_) {
      return Reset();
    }
    for (std::size_t i = 0; i < kUnitsPerLongEntry; ++i)
      units_[(index - 1) * kUnitsPerLongEntry + i] = Le16(e, kLongUnitOffsets[i]);
    --expected_;
    complete_ = expected_ == 0;
    if (!complete_) return;
    expected_ = ~0u;  // waits for the 8.3 entry
  }
  // The long name of `shortEntry`, when one was gathered for it.
  std::optional<ImageName> For(Bytes shortEntry) {
    const bool ready = complete_ && expected_ == ~0u && ShortNameChecksum(shortEntry) == checksum_;
    complete_ = false;
    expected_ = 0;
    if (!ready) return std::nullopt;
    std::size_t length = 0;
    while (length < units_.size() && units_[length] != 0 && units_[length] != 0xFFFF) ++length;
    if (length == 0) return std::nullopt;
    ImageName name;
    AppendUtf16(name.text, std::span(units_).first(length));
    AppendUtf16(name.stored, std::span(units_).first(length), true);
    return name;
  }

 private:
  std::vector<std::uint16_t> units_;
  std::uint8_t checksum_ = 0;
  unsigned expected_ = 0;
  bool complete_ = false;
};

class FatWalk {
 public:
  FatWalk(ImageReader& image, ImageVisitor& visitor, const Geometry& g)
      : image_(image), visitor_(visitor), g_(g), table_(image, g) {
    if (g.maxCluster < kMaxTrackedClusters) seen_.assign(g.maxCluster / 64 + 1, 0);
  }
  // Walks the volume; `facts` go to the visitor once the root is read.
  void Run(VolumeFacts facts);

 private:
  struct Folder {
    std::uint32_t cluster = 0;  // 0: the fixed root of FAT12/16
    ImageFile place;  // its path and stored path
  };
  using Item = TreeItem<Folder>;
  void Problem(const ImageFile& place, std::string_view reason) {
    Item item;
    item.what = Item::What::Problem;
    item.file.path = place.path;
    item.file.stored = place.stored;
    item.reason = reason;
    items_->push_back(std::move(item));
  }

  // The clusters of a chain as extents: `count` of them for a file, to the
  // end mark for a folder (count 0). A reason when the chain is damaged.
  std::optional<std::string_view> Chain(std::uint32_t first, std::uint64_t count, std::vector<platform::Extent>& out);
  bool InVolume(std::uint32_t cluster) const { return cluster >= 2 && cluster <= g_.maxCluster; }
  bool Mark(std::uint32_t c) {
    if (seen_.empty()) return true;
    std::uint64_t& word = seen_[c / 64];
    const std::uint64_t bit = std::uint64_t{1} << (c % 64);
    if ((word & bit) != 0) return false;
    word |= bit;
    return true;
  }
  void Unmark(std::uint32_t c) {
    if (!seen_.empty()) seen_[c / 64] &= ~(std::uint64_t{1} << (c % 64));
  }
  std::uint64_t ClusterOffset(std::uint32_t c) const {
    return g_.dataOffset + std::uint64_t{c - 2} * g_.clusterBytes;
  }
  void WalkFolder(const Folder& folder, std::vector<Item>& items);
  void TakeEntry(Bytes e, const Folder& folder);
  // The first folder of the volume that points at or into the entries of
  // one already walked is named; it and every later one are passed over.
  void Overlap(const ImageFile& place, std::string_view reason) {
    if (overlapSaid_) return;
    overlapSaid_ = true;
    Problem(place, reason);
  }
  // Takes a folder's clusters as read: false when one was read already.
  bool TakeFolderBytes(const std::vector<platform::Extent>& extents);

  ImageReader& image_;
  ImageVisitor& visitor_;
  const Geometry& g_;
  Table table_;
  std::vector<std::uint64_t> seen_;
  std::unordered_set<std::uint32_t> folders_;
  // Each byte is read as directory entries once at most, so that folders
  // whose chains run into each other cannot square the walk's work.
  ReadOnce folderBytes_;
  bool overlapSaid_ = false;
  LongName longName_;
  std::vector<std::uint8_t> buffer_;
  bool ended_ = false;  // the folder's end entry was met
  VolumeFacts* volume_ = nullptr;  // while the root is read: its label goes here
  bool labelSeen_ = false;
  std::vector<Item>* items_ = nullptr;  // of the folder being read
};

std::optional<std::string_view> FatWalk::Chain(std::uint32_t first, std::uint64_t count,
                                              std::vector<platform::Extent>& out) {
  std::optional<std::string_view> problem;
  std::vector<std::uint32_t> marked;
  std::uint32_t c = first;
  for (std::uint64_t k = 0; count == 0 || k < count; ++k) {
    if (!InVolume(c)) {
      problem = "cluster chain leaves the volume";
      break;
    }
    if (!Mark(c) || k > g_.maxCluster) {
      problem = "cluster chain loops";
      break;
    }
    marked.push_back(c);
    const std::uint64_t offset = ClusterOffset(c);
    if (!out.empty() && out.back().offset + out.back().length == offset) {
      out.back().length += g_.clusterBytes;
    } else {
      out.push_back({offset, g_.clusterBytes});
    }
    if (count != 0 && k + 1 == count) break;
    const std::optional<std::uint32_t> next = table_.Next(c);
    if (!next) {
      problem = "allocation table cut short";
      break;
    }
    if (table_.IsEnd(*next)) {
      if (count != 0) problem = "cluster chain shorter than the file";
      break;
    }
    c = *next;
  }
  for (std::uint32_t m : marked) Unmark(m);
  return problem;
}

void FatWalk::TakeEntry(Bytes e, const Folder& folder) {
  const std::uint8_t first = e[0];
  const std::uint8_t attr = e[kEntAttr];
  if (first == 0) {
    ended_ = true;
    return;
  }
  if (first == kDeleted) return longName_.Reset();
  if ((attr & 0x3F) == kAttrLongName) return longName_.Take(e);
  const std::optional<ImageName> longName = longName_.For(e);
  // The root's label entry, which DOS's VOL shows, names the volume.
  if ((attr & kAttrVolume) != 0 && volume_ != nullptr && !labelSeen_) {
    labelSeen_ = true;
    volume_->label = LabelText(AsText(e.first(kLabelLength)));
    volume_->created = EntryTime(e);
  }
  if ((attr & kAttrVolume) != 0 || first == '.') return;
  ImageFile place = JoinedPath(folder.place, longName ? *longName : ShortName(e));
  std::uint32_t cluster = Le16(e, kEntClusterLow);
  if (g_.kind == ImageKind::Fat32) cluster |= std::uint32_t{Le16(e, kEntClusterHigh)} << 16;

  if ((attr & kAttrDirectory) != 0) {
    if (cluster == 0 || cluster == g_.rootCluster || !folders_.insert(cluster).second)
      return Overlap(place, "folder loop: it points at a folder already walked");
    if (!InVolume(cluster)) return Problem(place, "cluster chain leaves the volume");
    Item item;
    item.what = Item::What::Folder;
    item.file.path = place.path;
    item.file.stored = place.stored;
    item.folder = {cluster, std::move(place)};
    items_->push_back(std::move(item));
    return;
  }
  ImageFile file = std::move(place);
  file.size = Le32(e, kEntSize);
  file.modified = EntryTime(e);
  if (file.size > 0) {
    const std::uint64_t clusters = (file.size + g_.clusterBytes - 1) / g_.clusterBytes;
    if (const auto problem = Chain(cluster, clusters, file.extents)) return Problem(file, *problem);
    file.extents.back().length -= clusters * g_.clusterBytes - file.size;
    for (const platform::Extent& x : file.extents)
      if (!image_.Holds(x.offset, x.length)) return Problem(file, "file past the image end");
  }
  Item item;
  item.file = std::move(file);
  items_->push_back(std::move(item));
}

bool FatWalk::TakeFolderBytes(const std::vector<platform::Extent>& extents) {
  for (const platform::Extent& x : extents)
    if (!folderBytes_.Free(x.offset, x.length)) return false;
  for (const platform::Extent& x : extents) folderBytes_.Take(x.offset, x.length);
  return true;
}

void FatWalk::WalkFolder(const Folder& folder, std::vector<Item>& items) {
  items_ = &items;
  std::vector<platform::Extent> extents;
  if (folder.cluster == 0) {
    extents.push_back({g_.rootOffset, g_.rootBytes});
  } else if (const auto problem = Chain(folder.cluster, 0, extents)) {
    Problem(folder.place, *problem);
  }
  if (!TakeFolderBytes(extents)) return Overlap(folder.place, "folder overlaps a folder already walked");
  longName_.Reset();
  ended_ = false;
  for (const platform::Extent& x : extents) {
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(x.length, std::uint64_t{1} << 20)));
    for (std::uint64_t done = 0; done < x.length && !ended_; done += buffer_.size()) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), x.length - done));
      if (!image_.Read(x.offset + done, std::span(buffer_).first(want))) {
        return Problem(folder.place, "folder past the image end");
      }
      for (std::size_t at = 0; at + kEntrySize <= want && !ended_; at += kEntrySize)
        TakeEntry(Bytes(buffer_).subspan(at, kEntrySize), folder);
    }
    if (ended_) break;
  }
}

void FatWalk::Run(VolumeFacts facts) {
  Folder root;
  if (g_.kind == ImageKind::Fat32) {
    if (!InVolume(g_.rootCluster)) {
      visitor_.OnVolume(facts);
      return visitor_.OnProblem({}, "root folder outside the volume");
    }
    folders_.insert(g_.rootCluster);
    root.cluster = g_.rootCluster;
  }
  volume_ = &facts;
  WalkTree<Folder>(
      root, [this](const Folder& folder, std::vector<Item>& items) { WalkFolder(folder, items); }, visitor_,
      [&] {
        volume_ = nullptr;
        visitor_.OnVolume(facts);
      });
}

// What the boot sector says of the volume; the walk of the root folder
// puts its label entry's label and date in place of the boot sector's.
VolumeFacts FactsOf(const Geometry& g, unsigned index, unsigned partition) {
  VolumeFacts facts;
  facts.kind = g.kind;
  facts.index = index;
  facts.partition = partition;
  facts.size = g.volumeBytes;
  facts.label = LabelText(g.bootLabel);
  return facts;
}

struct Partition {
  std::uint8_t type;
  std::uint64_t start;  // in sectors, from the disk's start
  unsigned number;      // 1 to 4 for the primary ones, then 5 on in chain order
};

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// The partitions of a table sector, in their order; false when it is no
// partition table. `number` numbers the primary table's slots.
bool ReadTable(Bytes sector, std::uint64_t base, std::vector<Partition>& out) {
  if (Le8(sector, kBootMark) != 0x55 || Le8(sector, kBootMark + 1) != 0xAA) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = kPartitionTable + i * kPartitionEntry;
    const std::uint8_t status = Le8(sector, at + kPartStatus);
    if (status != 0 && status != 0x80) return false;
    const std::uint8_t type = Le8(sector, at + kPartType);
    const std::uint32_t start = Le32(sector, at + kPartStart);
    if (type == 0 || start == 0 || Le32(sector, at + kPartSectors) == 0) continue;
    out.push_back({type, base + start, static_cast<unsigned>(i + 1)});
  }
  return true;
}

// The partitions of a disk, and why its chain of logical ones ended early.
struct DiskLayout {
  std::vector<Partition> partitions;
  std::string_view problem;  // empty when the chain ended where it should
};

// The primary partitions, then the logical ones of the first extended
// partition, whose chain of tables must move forward: a link that points
// back (at its own table or one before) ends it with a problem.
DiskLayout Partitions(ImageReader& image, Bytes mbr) {
  std::vector<Partition> primary;
  if (!ReadTable(mbr, 0, primary)) return {};
  DiskLayout layout;
  std::vector<Partition>& all = layout.partitions;
  std::optional<std::uint64_t> extended;
  for (const Partition& p : primary) {
    if (!IsExtended(p.type)) {
      all.push_back(p);
    } else if (!extended) {
      extended = p.start;
    }
  }
  std::uint64_t table = extended.value_or(0);
  unsigned logical = 5;
  std::array<std::uint8_t, kBootSector> sector{};
  for (unsigned n = 0; extended; ++n) {
    if (n == kMaxLogicalPartitions) {
      layout.problem = "extended partition chain too long";
      break;
    }
    if (!image.Read(table * kMbrSector, sector)) break;
    std::vector<Partition> entries;
    if (!ReadTable(sector, table, entries)) break;
    std::optional<std::uint64_t> next;
    for (Partition& p : entries) {
      if (!IsExtended(p.type)) {
        p.number = logical++;
        all.push_back(p);
      } else if (!next) {
        next = *extended + (p.start - table);  // links count from the extended partition
      }
    }
    if (!next) break;
    if (*next <= table) {
      layout.problem = "extended partition chain points back";
      break;
    }
    table = *next;
  }
  return layout;
}

}  // namespace

bool HasFatVolumes(ImageReader& image) {
  std::array<std::uint8_t, kBootSector> boot{};
  if (!image.Read(0, boot)) return false;
  if (ReadGeometry(boot, 0)) return true;
  for (const Partition& p : Partitions(image, boot).partitions)
    if (GeometryAt(image, p.start * kMbrSector)) return true;
  return false;
}

bool WalkFat(ImageReader& image, std::uint64_t volumeStart, unsigned index, ImageVisitor& visitor,
             unsigned partition) {
  const std::optional<Geometry> g = GeometryAt(image, volumeStart);
  if (!g) return false;
  FatWalk(image, visitor, *g).Run(FactsOf(*g, index, partition));
  return true;
}

bool WalkFatDisk(ImageReader& image, ImageVisitor& visitor) {
  std::array<std::uint8_t, kBootSector> boot{};
  if (!image.Read(0, boot)) return false;
  if (ReadGeometry(boot, 0)) return WalkFat(image, 0, 0, visitor);
  const DiskLayout layout = Partitions(image, boot);
  if (!layout.problem.empty()) visitor.OnProblem({}, layout.problem);
  unsigned index = 0;
  for (const Partition& p : layout.partitions) {
    if (visitor.Stopped()) break;
    if (WalkFat(image, p.start * kMbrSector, index, visitor, p.number)) ++index;
  }
  return index > 0;
}

}  // namespace taloris::images
