// The stages a graphics pipeline generates itself: tessellation stages that turn the console's rect
// and quad lists into patches the host can draw, and a fragment shader that discards by clip
// distance when a pipeline has none of its own. The SPIR-V backend emits them; it installs its
// emitters here, and a pipeline that needs one while none is installed stops with a reason.
#pragma once

#include <functional>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"

namespace Vulkan {

// The module to build, with the backend's codes.
enum class AuxShaderType : u32 {
    RectListTCS = 0,
    QuadListTCS = 1,
    PassthroughTES = 2,
};

struct AuxShaderEmitters {
    std::function<std::vector<u32>(AuxShaderType, const Shader::HwFragmentRuntimeInfo&)> tess;
    // From the vertex stage's map of its extra position exports.
    std::function<std::vector<u32>(const Shader::OutputMaps&)> discard;
};

// Installs the emitters; set once at start-up, before pipelines are built.
void SetAuxShaderEmitters(AuxShaderEmitters emitters);

std::vector<u32> EmitAuxShader(AuxShaderType type, const Shader::HwFragmentRuntimeInfo& fs_info);
std::vector<u32> EmitDiscardShader(const Shader::OutputMaps& vs_outputs);

} // namespace Vulkan
