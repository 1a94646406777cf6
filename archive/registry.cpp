// SPDX-License-Identifier: BSD-2-Clause
#include "archive/registry.hpp"

#include <array>

#include "platform/exitproc.hpp"

namespace taloris {
namespace {

std::array<std::unique_ptr<CompressorObject>, kHandlerSlots> handlerTable;
std::size_t handlerCount = 0;
platform::ExitProcedure previousExitProcedure = nullptr;

}  // namespace

void InitRegistry() {
  for (auto& slot : handlerTable) slot.reset();
  handlerCount = 0;
  previousExitProcedure = platform::SetExitProcedure(&FreeHandlers);
}

void RegisterHandler(std::unique_ptr<CompressorObject> handler) {
  if (handlerCount == kHandlerSlots) return;
  handlerTable[handlerCount++] = std::move(handler);
}

std::size_t HandlerCount() { return handlerCount; }

CompressorObject* HandlerTable(std::size_t index) {
  return index < handlerCount ? handlerTable[index].get() : nullptr;
}

void FreeHandlers() {
  platform::SetExitProcedure(previousExitProcedure);
  previousExitProcedure = nullptr;
  while (handlerCount > 0) handlerTable[--handlerCount].reset();
}

}  // namespace taloris
