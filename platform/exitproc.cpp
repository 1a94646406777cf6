// SPDX-License-Identifier: BSD-2-Clause
#include "platform/exitproc.hpp"

#include "platform/console.hpp"
#include "platform/file.hpp"

namespace taloris::platform {
namespace {

ExitProcedure installed = nullptr;

}  // namespace

ExitProcedure SetExitProcedure(ExitProcedure procedure) {
  const ExitProcedure previous = installed;
  installed = procedure;
  return previous;
}

int Halt(int code) {
  // Each procedure puts its predecessor back; one that does not is not run
  // twice.
  while (installed != nullptr) {
    const ExitProcedure current = installed;
    installed = nullptr;
    current();
  }
  ReleaseKeptFile();
  console::Flush();
  return code;
}

}  // namespace taloris::platform
