// SPDX-License-Identifier: BSD-2-Clause
// Detection: which registered handler, if any, reads a file.
#pragma once

#include <string_view>

#include "archive/compressor.hpp"

namespace taloris {

// Reads the head of the file once and offers it to every registered
// handler in registration order. True, with `handler` set to the first that
// accepted, already reset and placed on its first header. After a failed
// open or read, or an empty file, `handler` is left as it was.
bool DetectArchive(std::string_view path, CompressorObject*& handler);

}  // namespace taloris
