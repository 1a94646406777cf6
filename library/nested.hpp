// SPDX-License-Identifier: BSD-2-Clause
// Archives inside archives: which members are offered to detection, and
// how a member's bytes are reached. A member kept uncompressed is read in
// place, as a window of its host; a ZIP member compressed with deflate is
// inflated into a spool (memory for a small one, within the run's budget,
// else an unnamed temporary file), never past a size limit, and its CRC-32
// checked.
// Every other member cannot be opened, and the caller is told why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extent_source.hpp"
#include "platform/file_backend.hpp"
#include "platform/memory_budget.hpp"
#include "platform/spool.hpp"
#include "taloris/entry.hpp"
#include "taloris/lister.hpp"

namespace taloris {
class OpenFile;  // library/owned_sources.hpp
}  // namespace taloris

namespace taloris::methods {
struct MethodRow;  // methods/table.hpp
}  // namespace taloris::methods

namespace taloris::nesting {

// Which members are tried as archives.
enum class Selection : std::uint8_t {
  None,   // none
  Names,  // members named like an archive of one of the ten kinds
  All,    // every member (self-extracting programs too)
};

// Defaults of the catalogue's options.
inline constexpr unsigned kDefaultMaxDepth = 8;
inline constexpr std::uint64_t kDefaultMaxMemberSize = std::uint64_t{256} << 20;

// The member called `name` (folders and all, either separator) is tried.
// Names: its last component ends, ignoring case, in an extension the ten
// kinds' archivers give their archives, or a disc or disk image's
// (programs, .EXE and .COM, are not among them).
bool Selects(Selection selection, std::string_view name);

// What the host archive says of one member.
struct Member {
  std::uint64_t dataPos = 0;  // where its stored data begins in the host
  std::uint64_t compressedSize = 0;
  std::uint64_t originalSize = 0;
  std::uint32_t crc = 0;
  bool stored = false;        // the data is the member's bytes as they are
  bool zipDeflate = false;    // a ZIP member compressed with deflate (method 8)
  // Any other method a decoder of the method table undoes in sequence
  // (null: none does), the header field it needs, and the width of the
  // stored CRC.
  const methods::MethodRow* method = nullptr;
  std::uint16_t methodFlags = 0;
  std::uint8_t crcBits = 32;
  bool encrypted = false;     // never decoded
};

// How reaching a member's bytes ended.
enum class Outcome : std::uint8_t {
  Ok,
  NotReadable,  // compressed with a method that is not unpacked here
  OverLimit,    // its size, stated or reached, is over the limit
  DataError,    // the compressed data is damaged or cut short
  CrcMismatch,  // the unpacked bytes do not match the stored CRC-32
  ReadError,    // the host could not be read
  NoRoom,       // neither memory within the budget nor a temporary file could hold it
};

struct MemberBytes {
  Outcome outcome = Outcome::Ok;
  // For people, when not Ok: "inflate error: invalid distance too far back".
  std::string reason;
  int error = 0;  // the errno value behind ReadError and NoRoom
};

// Inflates the raw deflate stream of `member` (read from `handle` on
// `backend`) into `out`, a spool made for its stated size: at most `limit`
// bytes are ever written, and at most its stated size, so a stream that
// unpacks past either ends as OverLimit or DataError there. Only a chunk
// of the output is held at a time.
MemberBytes InflateMember(platform::FileBackend& backend, platform::FileHandle handle, const Member& member,
                          std::uint64_t limit, platform::Spool& out);

// Decodes the data of `member` with its method's decoder (Member::method)
// into `out`, as InflateMember inflates: never past `limit` nor the
// stated size, the stored CRC (16 or 32 bits) checked.
MemberBytes DecodeMember(platform::FileBackend& backend, platform::FileHandle handle, const Member& member,
                         std::uint64_t limit, platform::Spool& out);

// A member's bytes, reached: in place (its host held open, and where the
// member lies in it) or unpacked into a spool.
struct ReachedMember {
  ReachedMember();
  ~ReachedMember();
  std::unique_ptr<OpenFile> host;  // in place: the host, open
  platform::Extent extent;         // in place: the member's bytes in it; unpacked: all of the spool
  std::unique_ptr<platform::Spool> spool;  // unpacked
  bool inPlace = false;
};

// Reaches the bytes of `member` of the archive in the file `hostPath` (read
// through `hostBackend`): a stored member in place, without a copy; a
// deflated ZIP member inflated within `limit`, held in memory taken from
// `memory` (null: no account kept) when it is small and there is room,
// else in a temporary file. Not Ok: why not.
MemberBytes ReachMember(platform::FileBackend& hostBackend, const std::string& hostPath, const Member& member,
                        std::uint64_t limit, ReachedMember& out, platform::MemoryBudget* memory = nullptr);

// The member `member` of the archive in the file `hostPath` (read through
// `hostBackend`), opened as an archive of its own by `name`: a stored
// member as a window of the host, which the archive keeps open; a deflated
// ZIP member from its bytes unpacked, which the archive keeps. `status`
// says whether the member's bytes were reached (and why not); when they
// were, the result is the archive or NotAnArchive. `deepSfx`: a member
// that is no archive is searched as a program (library/deep_sfx.hpp).
struct MemberOptions {
  BuildProfile profile = BuildProfile::Dos;
  ListerOptions lister;
  std::uint64_t limit = kDefaultMaxMemberSize;
  bool deepSfx = false;
  platform::MemoryBudget* memory = nullptr;  // as ReachMember's
};
OpenResult OpenMember(platform::FileBackend& hostBackend, const std::string& hostPath, const Member& member,
                      const std::string& name, const MemberOptions& options, MemberBytes& status);

// The text for a member that nesting deeper than `maxDepth` leaves closed.
std::string DepthReason(unsigned maxDepth);

}  // namespace taloris::nesting
