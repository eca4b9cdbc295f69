// Whether guest multisampling is off (every image single-sampled). Written once while the Vulkan
// device is built, before any reader exists; read by the shader, pipeline, texture and render-target
// code. No Vulkan types here, so console-side code may include it.
#pragma once

namespace AmdGpu {

extern bool no_msaa;

} // namespace AmdGpu
