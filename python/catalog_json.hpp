// SPDX-License-Identifier: BSD-2-Clause
// The catalogue's records as taloris-catalog's JSON lines, byte for byte,
// and its lines for standard error: what the Python catalogue hands on.
#pragma once

#include <string>

#include "taloris/catalog.hpp"

namespace taloris_python {

// Appends the record's JSON line to `output` and its message, if any, to
// `diagnostics`.
void AppendJsonRecord(const taloris::catalog::Record& record, std::string& output, std::string& diagnostics);

}  // namespace taloris_python
