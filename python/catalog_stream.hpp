// SPDX-License-Identifier: BSD-2-Clause
// The catalogue as a stream for Python: the library's run goes on a
// thread of its own and hands each file's records, in catalogue order, to
// a bounded queue; the Python side takes them from it as dicts (built
// directly, no JSON text between) or as taloris-catalog's lines (JSON
// Lines, CSV rows or listing text).
#pragma once

#include <pybind11/pybind11.h>

namespace taloris_python {

// _CatalogStream, catalog_records: see catalog_stream.cpp.
void RegisterCatalogStream(pybind11::module_& module);

}  // namespace taloris_python
