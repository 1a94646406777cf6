// SPDX-License-Identifier: BSD-2-Clause
// Exit procedures and program end. A module installs a procedure to run at
// program end and keeps the one it replaced; the last installed runs first
// and is expected to put the previous one back.
#pragma once

namespace taloris::platform {

using ExitProcedure = void (*)();

// Installs `procedure` and returns the one it replaces.
ExitProcedure SetExitProcedure(ExitProcedure procedure);

// Ends the program: runs the exit procedures, writes the console buffer and
// returns `code` for main to return.
int Halt(int code);

}  // namespace taloris::platform
