// SPDX-License-Identifier: BSD-2-Clause
// The records of one file as the run needs them.
#pragma once

#include <functional>
#include <string>

#include "programs/catalog/catalog.hpp"

namespace taloris::catalog {

// CatalogFile with its spill, where the file's size (one more stat) is
// looked up only when `measure` is set: only the progress line uses it.
void CatalogFileInRun(Lister& lister, const std::string& path, const Options& options, bool measure,
                      FileRecords& out, const std::function<void(std::string& output)>& spill);

}  // namespace taloris::catalog
