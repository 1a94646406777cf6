// SPDX-License-Identifier: BSD-2-Clause
// Start-up registration of the archive readers.
#pragma once

namespace taloris {

// Brings up the registry and registers one handler of each reader, in
// detection order.
void RegisterReaders();

}  // namespace taloris
