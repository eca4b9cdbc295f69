// Environment switches of the Vulkan device, each read once and kept.
#pragma once

namespace Vulkan::Settings {

bool IsVkValidationEnabled();     // ORVEX_VK_VALIDATION, default off
bool IsVkValidationSyncEnabled(); // ORVEX_VK_VALIDATION_SYNC, default off
bool IsHdrAllowed();              // ORVEX_HDR, default off
int GetGpuId();                   // ORVEX_GPU_ID, default -1 (automatic choice)

} // namespace Vulkan::Settings
