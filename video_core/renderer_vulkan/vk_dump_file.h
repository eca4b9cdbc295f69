// Dump files of the GPU side (raw readbacks, the camera state): written whole under their names or
// not at all, and never through a link planted at a name.
#pragma once

#include <span>
#include <string>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// ORVEX_DUMP_DIR when it is set and not empty, else "out/dump", as it stands now. Nothing makes
// the folder.
std::string DumpFolderFromEnvironment();

// Bytes per texel of a colour format raw dumps cover (8-bit and 10-bit four-channel formats, 4;
// four 16-bit floats, 8), else 0.
u32 DumpTexelBytes(vk::Format format);

// Writes the file whole or not at all; a failure (a full disk, a folder that is missing, read-only
// or refuses the name) is an Error line naming the path and the cause, and false.
bool WriteDumpFile(const std::string& path, std::span<const u8> bytes);

} // namespace Vulkan
