// SPDX-License-Identifier: BSD-2-Clause
#include "library/nested.hpp"

#include "methods/crc.hpp"
#include "methods/decoder.hpp"
#include "methods/table.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

#include "images/kinds.hpp"
#include "library/deep_sfx.hpp"
#include "library/owned_sources.hpp"
#include "library/reader_table.hpp"
#include "library/sources.hpp"

namespace taloris::nesting {
namespace {

// Beside the extensions of the reader table's kinds, those of the image
// kinds' table: disc and disk images hold archives in turn. Volumes of ARJ
// (.a01 ...) and RAR (.r00 ...) sets start with headers of their own, so
// they are archives too.

// Every entry's name is checked, so an extension is looked up as one
// number: its length above its bytes, which fit in three.
constexpr std::size_t kLongestExtension = 3;

constexpr std::uint32_t ExtensionKey(std::string_view lowered) {
  std::uint32_t key = static_cast<std::uint32_t>(lowered.size()) << 24;
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    key |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(lowered[i])) << (16 - 8 * i);
  }
  return key;
}

// Calls `visit` with each extension of both tables.
template <typename Visit>
constexpr void ForEachExtension(Visit visit) {
  for (const ReaderRow& row : kReaderTable) {
    for (const std::string_view extension : row.extensions) visit(extension);
  }
  for (const images::ImageKindRow& row : images::kImageKinds) {
    for (const std::string_view extension : row.extensions) visit(extension);
  }
}

constexpr std::size_t ArchiveExtensionCount() {
  std::size_t count = 0;
  ForEachExtension([&](std::string_view) { ++count; });
  return count;
}

constexpr auto ArchiveExtensionKeys() {
  std::array<std::uint32_t, ArchiveExtensionCount()> keys{};
  std::size_t at = 0;
  ForEachExtension([&](std::string_view extension) { keys[at++] = ExtensionKey(extension); });
  return keys;
}

// The keys in a table of 64 slots, each in the slot its product with a
// multiplier found at compile time puts it: one look decides.
constexpr std::size_t kSlotBits = 6;

constexpr std::size_t SlotOf(std::uint32_t key, std::uint32_t multiplier) {
  return static_cast<std::uint32_t>(key * multiplier) >> (32 - kSlotBits);
}

struct ExtensionSlots {
  std::uint32_t multiplier = 0;
  std::array<std::uint32_t, std::size_t{1} << kSlotBits> keys{};  // 0: empty (every key has a length)
};

constexpr ExtensionSlots MakeExtensionSlots() {
  const auto keys = ArchiveExtensionKeys();
  for (std::uint32_t multiplier = 0x9E3779B1;; multiplier += 2) {
    ExtensionSlots slots{multiplier, {}};
    bool clash = false;
    for (const std::uint32_t key : keys) {
      std::uint32_t& slot = slots.keys[SlotOf(key, multiplier)];
      if (slot != 0 && slot != key) clash = true;
      slot = key;
    }
    if (!clash) return slots;
  }
}

constexpr ExtensionSlots kExtensionSlots = MakeExtensionSlots();

// The bytes an archive's name can end in, either case: the last letters
// of the extensions and a volume's digits. Most members (.TXT, .EXE, .DOC)
// are passed over by their last byte alone.
constexpr std::array<bool, 256> kLastBytes = [] {
  std::array<bool, 256> last{};
  for (char digit = '0'; digit <= '9'; ++digit) last[static_cast<std::uint8_t>(digit)] = true;
  const auto mark = [&](std::string_view extension) {
    const char c = extension.back();
    last[static_cast<std::uint8_t>(c)] = true;
    if (c >= 'a' && c <= 'z') last[static_cast<std::uint8_t>(c - 'a' + 'A')] = true;
  };
  ForEachExtension(mark);
  return last;
}();

constexpr bool ExtensionsEndInLetters() {
  const auto letter = [](std::string_view extension) {
    const char c = extension.back();
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  bool all = true;
  ForEachExtension([&](std::string_view extension) { all = all && letter(extension); });
  return all;
}
static_assert(ExtensionsEndInLetters(), "the table of last bytes takes both cases of a letter, and digits");

constexpr bool ExtensionsFitKeys() {
  bool fit = true;
  ForEachExtension([&](std::string_view extension) {
    fit = fit && !extension.empty() && extension.size() <= kLongestExtension;
  });
  return fit;
}
static_assert(ExtensionsFitKeys(), "an archive extension takes one to three bytes");

constexpr std::size_t kInputChunk = 64 * 1024;
// What one inflate call writes before it goes to the spool.
constexpr std::size_t kOutputChunk = 256 * 1024;
// Deflate codes at most 258 bytes in a little over two bits: no stream
// unpacks to more than 1032 times its size (zlib's own figure), so a
// stated size past that is a lie and is not allocated.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ".a01", ".r00": a volume of a multi-volume ARJ or RAR set.
bool IsVolumeExtension(const char* lowered, std::size_t length) {
  return length == 3 && (lowered[0] == 'a' || lowered[0] == 'r') && IsDigit(lowered[1]) && IsDigit(lowered[2]);
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                     : a * b;
}

MemberBytes Failure(Outcome outcome, std::string reason, int error = 0) {
  return {outcome, std::move(reason), error};
}

std::string SizeText(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// One inflation: zlib's stream, ended however the function leaves.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool Ok() const { return ok_; }
  z_stream& Stream() { return stream_; }
  std::string Error(int code) const {
    return std::string("inflate error: ") + (stream_.msg != nullptr ? stream_.msg : zError(code));
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

bool Selects(Selection selection, std::string_view name) {
  switch (selection) {
    case Selection::None: return false;
    case Selection::All: return true;
    case Selection::Names: break;
  }
  if (name.empty() || !kLastBytes[static_cast<std::uint8_t>(name.back())]) return false;
  // The extension of the last component: the bytes after its last dot,
  // looked for from the end, and no more than an extension can hold.
  std::size_t dot = name.size();
  for (;;) {
    if (dot == 0 || name.size() - dot > kLongestExtension) return false;
    const char c = name[dot - 1];
    if (c == '/' || c == '\\') return false;
    if (c == '.') break;
    --dot;
  }
  const std::size_t length = name.size() - dot;
  if (length == 0) return false;
  char lowered[kLongestExtension];
  for (std::size_t i = 0; i < length; ++i) lowered[i] = Lower(name[dot + i]);
  if (IsVolumeExtension(lowered, length)) return true;
  const std::uint32_t key = ExtensionKey(std::string_view(lowered, length));
  return kExtensionSlots.keys[SlotOf(key, kExtensionSlots.multiplier)] == key;
}

std::string DepthReason(unsigned maxDepth) {
  return "nested deeper than the limit of " + std::to_string(maxDepth) + " levels";
}

MemberBytes InflateMember(platform::FileBackend& backend, platform::FileHandle handle, const Member& member,
                          std::uint64_t limit, platform::Spool& out) {
  if (!member.zipDeflate) return Failure(Outcome::NotReadable, "not opened: its method is not unpacked");
  if (member.originalSize > limit) {
    return Failure(Outcome::OverLimit,
                   "not opened: its size, " + SizeText(member.originalSize) + ", is over the limit of " +
                       SizeText(limit));
  }
  const std::uint64_t possible = SaturatingProduct(member.compressedSize, kMaxDeflateRatio);
  if (member.originalSize > possible) {
    return Failure(Outcome::DataError, "inflate error: its stated size is more than its data can hold");
  }
  const std::uint64_t stated = member.originalSize;

  Inflater inflater;
  if (!inflater.Ok()) return Failure(Outcome::DataError, "inflate error: zlib could not start");
  z_stream& stream = inflater.Stream();
  std::array<std::uint8_t, kInputChunk> input;
  std::array<std::uint8_t, kOutputChunk> output;
  std::uint64_t position = member.dataPos;
  std::uint64_t remaining = member.compressedSize;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  int code = Z_OK;
  while (code != Z_STREAM_END) {
    if (stream.avail_in == 0) {
      if (remaining == 0) return Failure(Outcome::DataError, "inflate error: the data ends inside the stream");
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
      const std::int64_t got = backend.ReadAt(handle, input.data(), want, position);
      if (got < 0) return Failure(Outcome::ReadError, "read error: " + platform::ErrorText(static_cast<int>(-got)),
                                  static_cast<int>(-got));
      if (got == 0) return Failure(Outcome::DataError, "inflate error: the data is cut short by the end of the file");
      position += static_cast<std::uint64_t>(got);
      remaining -= static_cast<std::uint64_t>(got);
      stream.next_in = input.data();
      stream.avail_in = static_cast<uInt>(got);
    }
    // Never more than the stated size is asked for. Once it is reached, a
    // byte more shows whether the stream wants to go on past it.
    const bool full = produced == stated;
    stream.next_out = output.data();
    stream.avail_out = full ? 1 : static_cast<uInt>(std::min<std::uint64_t>(stated - produced, output.size()));
    const uInt before = stream.avail_out;
    code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_OK && code != Z_STREAM_END && code != Z_BUF_ERROR) {
      return Failure(Outcome::DataError, inflater.Error(code));
    }
    const uInt made = before - stream.avail_out;
    if (full && made > 0) {
      return stated == limit
                 ? Failure(Outcome::OverLimit, "not opened: it unpacks past the limit of " + SizeText(limit))
                 : Failure(Outcome::DataError, "inflate error: it unpacks past its stated size of " +
                                                   SizeText(stated));
    }
    crc = static_cast<std::uint32_t>(crc32_z(crc, output.data(), made));
    if (const int error = out.Append(std::span(output.data(), made)); error != 0) {
      return Failure(Outcome::NoRoom, "not opened: no room to unpack it: " + platform::ErrorText(error), error);
    }
    produced += made;
  }
  if (produced != stated) {
    return Failure(Outcome::DataError, "inflate error: it unpacks to " + SizeText(produced) + ", not the stated " +
                                           SizeText(stated));
  }
  if (crc != member.crc) {
    char text[64];
    std::snprintf(text, sizeof text, "CRC-32 mismatch: %08X unpacked, %08X stored", crc, member.crc);
    return Failure(Outcome::CrcMismatch, text);
  }
  return {};
}

MemberBytes DecodeMember(platform::FileBackend& backend, platform::FileHandle handle, const Member& member,
                         std::uint64_t limit, platform::Spool& out) {
  if (member.method == nullptr || member.method->make == nullptr) {
    return Failure(Outcome::NotReadable, "not opened: its method is not unpacked");
  }
  if (member.originalSize > limit) {
    return Failure(Outcome::OverLimit,
                   "not opened: its size, " + SizeText(member.originalSize) + ", is over the limit of " +
                       SizeText(limit));
  }
  const std::string name(member.method->name);
  const std::unique_ptr<methods::Decoder> decoder =
      member.method->make({member.originalSize, member.compressedSize, member.methodFlags});
  if (!decoder) return Failure(Outcome::DataError, name + " error: its decoder could not start");
  std::array<std::uint8_t, kInputChunk> input;
  std::array<std::uint8_t, kOutputChunk> output;
  methods::MemberCrc crc;
  crc.want16 = member.crcBits == 16;
  std::uint64_t position = member.dataPos;
  std::uint64_t remaining = member.compressedSize;
  methods::Buffers buffers;
  for (;;) {
    if (buffers.in_size == 0 && remaining > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, input.size()));
      const std::int64_t got = backend.ReadAt(handle, input.data(), want, position);
      if (got < 0) return Failure(Outcome::ReadError, "read error: " + platform::ErrorText(static_cast<int>(-got)),
                                  static_cast<int>(-got));
      if (got == 0) return Failure(Outcome::DataError, name + " error: the data is cut short by the end of the file");
      position += static_cast<std::uint64_t>(got);
      remaining -= static_cast<std::uint64_t>(got);
      buffers.in = input.data();
      buffers.in_size = static_cast<std::size_t>(got);
    }
    buffers.last_input = remaining == 0;
    buffers.out = output.data();
    buffers.out_size = output.size();
    const methods::Status status = decoder->Decode(buffers);
    const std::size_t made = output.size() - buffers.out_size;
    crc.Update(output.data(), made);
    if (const int error = out.Append(std::span(output.data(), made)); error != 0) {
      return Failure(Outcome::NoRoom, "not opened: no room to unpack it: " + platform::ErrorText(error), error);
    }
    if (status == methods::Status::End) break;
    if (status == methods::Status::Ok) continue;
    if (status == methods::Status::NeedInput && !buffers.last_input) continue;
    const std::string_view message = decoder->Message();
    return Failure(Outcome::DataError, name + " error: " +
                                           (message.empty() ? std::string("the data is damaged or cut short")
                                                            : std::string(message)));
  }
  if (decoder->produced() != member.originalSize) {
    return Failure(Outcome::DataError, name + " error: it unpacks to " + SizeText(decoder->produced()) +
                                           ", not the stated " + SizeText(member.originalSize));
  }
  if (crc.Own() != member.crc) {
    char text[64];
    std::snprintf(text, sizeof text, "CRC mismatch: %0*X unpacked, %0*X stored", member.crcBits / 4, crc.Own(),
                  member.crcBits / 4, member.crc);
    return Failure(Outcome::CrcMismatch, text);
  }
  return {};
}

ReachedMember::ReachedMember() = default;
ReachedMember::~ReachedMember() = default;

MemberBytes ReachMember(platform::FileBackend& hostBackend, const std::string& hostPath, const Member& member,
                        std::uint64_t limit, ReachedMember& out, platform::MemoryBudget* memory) {
  out.host = std::make_unique<OpenFile>(hostBackend, hostPath);
  OpenFile& host = *out.host;
  if (!host.IsOpen()) {
    return Failure(Outcome::ReadError, "read error: " + std::error_code(host.Error(), std::generic_category()).message(),
                   host.Error());
  }
  if (member.stored) {
    if (member.dataPos > host.Size() || member.compressedSize > host.Size() - member.dataPos) {
      return Failure(Outcome::DataError, "not opened: its data runs past the end of the archive");
    }
    out.extent = {member.dataPos, member.compressedSize};
    out.inPlace = true;
    return {};
  }
  // Not past the limit: a stated size over it is refused before a spool
  // is made for it.
  out.spool = std::make_unique<platform::Spool>(std::min(member.originalSize, limit), memory);
  MemberBytes status = member.zipDeflate ? InflateMember(host.Backend(), host.Handle(), member, limit, *out.spool)
                                         : DecodeMember(host.Backend(), host.Handle(), member, limit, *out.spool);
  out.extent = {0, out.spool->Written()};
  out.host.reset();
  return status;
}

OpenResult OpenMember(platform::FileBackend& hostBackend, const std::string& hostPath, const Member& member,
                      const std::string& name, const MemberOptions& options, MemberBytes& status) {
  ReachedMember reached;
  status = ReachMember(hostBackend, hostPath, member, options.limit, reached, options.memory);
  if (status.outcome != Outcome::Ok) {
    const bool system = status.outcome == Outcome::ReadError || status.outcome == Outcome::NoRoom;
    return OpenResult(OpenError{system ? Reason::IoError : Reason::NotAnArchive, status.error, status.reason});
  }
  // The member's bytes as a source that each open owns.
  std::shared_ptr<platform::Spool> spool = std::move(reached.spool);
  std::function<std::unique_ptr<platform::FileBackend>()> source;
  if (reached.inPlace) {
    source = [&]() -> std::unique_ptr<platform::FileBackend> {
      auto file = reached.host ? std::move(reached.host) : std::make_unique<OpenFile>(hostBackend, hostPath);
      return WindowOf(std::move(file), std::span(&reached.extent, 1));
    };
  } else {
    source = [spool]() -> std::unique_ptr<platform::FileBackend> { return SpoolOf(spool); };
  }
  OpenResult opened = OpenOnSource(options.profile, source(), name, options.lister);
  if (!opened && opened.error().reason == Reason::NotAnArchive && options.deepSfx) {
    return OpenArchiveInProgram(source(), name, options.profile, options.lister);
  }
  return opened;
}

}  // namespace taloris::nesting
