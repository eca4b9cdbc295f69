// The device's global pipeline-binary key, which tells whether stored pipeline binaries still fit
// this device and driver.
#pragma once

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// Resets `key`, then fills it when pipeline binaries can be used: the extension was enabled,
// ORVEX_PIPELINE_BINARIES does not begin with '0', its five entry points exist (loaded into
// PipelineBinaryFunctions) and the device gives a key of 1 to 32 bytes. Returns whether the
// pipeline-binary cache can be used.
bool InitializePipelineBinaryCache(vk::Device device, bool extension_enabled,
                                   vk::PipelineBinaryKeyKHR& key);

} // namespace Vulkan
