// SPDX-License-Identifier: BSD-2-Clause
// The one way the programs write to a descriptor (standard output, standard
// error): whole texts, through interrupted and short writes, and through a
// non-blocking descriptor that is full for now.
#pragma once

#include <string_view>

namespace taloris::platform {

// Writes all of `text` to `fd`. An interrupted write is retried; a
// non-blocking descriptor that cannot take more (EAGAIN) is waited on with
// poll(2) until it can; a write that takes 0 bytes is an error (EIO), never
// a loop. Returns 0, or the errno value of the first failure, after which
// nothing more of `text` is written.
int WriteAll(int fd, std::string_view text);

}  // namespace taloris::platform
