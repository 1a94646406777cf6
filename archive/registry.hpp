// SPDX-License-Identifier: BSD-2-Clause
// The registry of handler instances, in registration order, which is also
// the order in which detection asks them. It owns the instances and frees
// them at program end, last registered first.
#pragma once

#include <cstddef>
#include <memory>

#include "archive/compressor.hpp"

namespace taloris {

inline constexpr std::size_t kHandlerSlots = 16;

// Empties the registry and installs FreeHandlers as an exit procedure.
void InitRegistry();
// Stores the handler in the next slot; a seventeenth is dropped.
void RegisterHandler(std::unique_ptr<CompressorObject> handler);
std::size_t HandlerCount();
// Slot `index` (0-based, below HandlerCount()).
CompressorObject* HandlerTable(std::size_t index);
// Frees every instance, last registered first, and puts the previous exit
// procedure back.
void FreeHandlers();

}  // namespace taloris
