// SPDX-License-Identifier: BSD-2-Clause
// An entry's data, decoded and checked: what testing one entry found, and
// the decoded bytes handed to the caller as they come (Archive::ReadData,
// taloris/lister.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace taloris {

enum class DataStatus : std::uint8_t {
  Ok,            // decoded to its stated size, and its stored CRC matches
  CrcMismatch,   // the decoded bytes do not match the stored CRC, or the data holds an impossible code
  SizeMismatch,  // the data decodes to more or fewer bytes than stated
  CutShort,      // the data ends (or the file does) before the stream does
  Encrypted,     // the entry is encrypted: never decoded
  NotDecoded,    // its method is not decoded here (DataResult::method names it)
  ReadError,     // the archive could not be read (DataResult::message says why)
  Stopped,       // the caller's sink asked to stop
};

// "ok", "crc mismatch", "size mismatch", "cut short", "encrypted", "not
// decoded", "read error", "stopped".
std::string_view DataStatusText(DataStatus status);

// Damage to the data (a CRC, size or cut short): what a test reports as
// a problem. Encrypted and undecoded entries are not damaged.
inline bool IsDamage(DataStatus status) {
  return status == DataStatus::CrcMismatch || status == DataStatus::SizeMismatch || status == DataStatus::CutShort;
}

struct DataResult {
  DataStatus status = DataStatus::Ok;
  // The method's name ("deflate", "shrunk", "-lh5-" ...), or the stored
  // method text where the method is unknown.
  std::string method;
  // The CRC-32 of the bytes decoded (all of them when `complete`), the
  // same whatever CRC the kind stores: the same file in two kinds has the
  // same crc32.
  std::uint32_t crc32 = 0;
  std::uint64_t decoded = 0;  // bytes decoded
  // The whole stated size was decoded (Ok, and a CRC mismatch that is not
  // an impossible code).
  bool complete = false;
  // For people, beside the status: "stored CRC 1A2B3C4D, decoded 5E6F7A8B",
  // "invalid distance too far back", the system's read error.
  std::string message;
};

// Which content hashes are made of bytes (the catalogue's --hash).
struct HashChoice {
  bool sha256 = false;
  bool md5 = false;  // and SHA-1: what the lists of known software use
  bool sha1 = false;
  bool Any() const { return sha256 || md5 || sha1; }
};

// The hashes of one run of bytes, as lower-case hex; empty when not made.
struct HashValues {
  std::string sha256;
  std::string md5;
  std::string sha1;
};

// The CRC-32 as eight upper-case hex digits.
std::string Crc32Hex(std::uint32_t crc);

// Receives an entry's decoded bytes, in order, a piece at a time (each
// piece valid during the call only). Returning false stops the decoding
// (DataStatus::Stopped).
using DataSink = std::function<bool(std::span<const std::uint8_t> piece)>;

}  // namespace taloris
