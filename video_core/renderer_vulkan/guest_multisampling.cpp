/*
 * Defines the shared flag; guest multisampling stays on until it is set.
 */
#include "video_core/renderer_vulkan/guest_multisampling.h"

namespace AmdGpu {

bool no_msaa = false;

} // namespace AmdGpu
