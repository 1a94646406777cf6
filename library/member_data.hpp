// SPDX-License-Identifier: BSD-2-Clause
// Which row of the method table (methods/table.hpp) undoes an entry's
// data, for the library's own code, its tests and its fuzz seeds.
#pragma once

#include "archive/compressor.hpp"
#include "methods/table.hpp"
#include "taloris/entry.hpp"

namespace taloris {

// The row of the entry's method, or null for a method the table does not
// know. LHA-like kinds are looked up by their method text.
const methods::MethodRow* MethodRowOf(Kind kind, const EntryFacts& facts);

}  // namespace taloris
