// SPDX-License-Identifier: BSD-2-Clause
// taloris-catalog's table of options for the Python commands: the rows,
// the check of one option's value, the --help, and the checks of a whole
// command line, so that `python3 -m taloris` takes the program's options
// from the one table rather than from a copy.
#pragma once

#include <pybind11/pybind11.h>

namespace taloris_python {

void RegisterCommandOptions(pybind11::module_& module);

}  // namespace taloris_python
