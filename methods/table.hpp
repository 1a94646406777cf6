// SPDX-License-Identifier: BSD-2-Clause
// The one table of methods: which decoder undoes a kind's method. Nesting,
// testing and hashing all find their decoder here; a new method is its
// decoder and one row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "methods/decoder.hpp"

namespace taloris::methods {

// How a row's data is undone.
enum class Decoding : std::uint8_t {
  Stream,        // `make` gives a decoder fed with the member's bytes
  WholeArchive,  // only a reader of the whole archive undoes it (RAR 2.9, solid; ZIP's PPMd)
  NotDecoded,    // no decoder: the method is named, its data left alone
};

struct MethodRow {
  std::string_view kind;  // the archive kind's name: "ZIP", "LHA", "ARJ" ...
  std::uint32_t code;     // the method as the kind stores it
  // Kinds that name a method by text (LHA's "-lh5-") match this instead
  // of `code` where it is not empty.
  std::string_view text;
  std::string_view name;  // for people: "deflate", "-lh5-", "crunched" ...
  Decoding decoding;
  std::unique_ptr<Decoder> (*make)(const MemberInfo& member);  // Stream rows only
  std::size_t memory;     // about what one decoder holds, in bytes
};

// Every row, for the fuzz targets and the tests.
std::span<const MethodRow> Methods();

// The row of a kind's method, or null for a method the table does not know.
const MethodRow* FindMethod(std::string_view kind, std::uint32_t code, std::string_view text);

}  // namespace taloris::methods
