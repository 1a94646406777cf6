// SPDX-License-Identifier: BSD-2-Clause
// Recognition of each image layout by its head, shared by the readers.
#pragma once

#include "images/image.hpp"

namespace taloris::images {

// A volume descriptor ("CD001") stands at sector 16 of 2048 bytes.
bool HasIsoDescriptor(ImageReader& image);
// A FAT boot sector at the start, or an MBR whose partitions hold one.
bool HasFatVolumes(ImageReader& image);

}  // namespace taloris::images
