// SPDX-License-Identifier: BSD-2-Clause
// Bytes a run holds in memory, counted against one limit by every thread
// that takes or gives some back (Options::max_memory).
#pragma once

#include <cstdint>

#include "platform/memory_budget.hpp"

namespace taloris::catalog {

// The run's one budget: members' unpacked bytes (platform/spool.hpp) and
// finished records waiting for their turn.
using MemoryBudget = platform::MemoryBudget;

}  // namespace taloris::catalog
