/*
 * Keeps one process-wide set of emitter callbacks and forwards requests for auxiliary tessellation
 * and discard fragment shaders to it, so SetAuxShaderEmitters must run before either emit
 * function.
 */
#include "video_core/renderer_vulkan/vk_aux_shaders.h"

#include "common/assert.h"

namespace Vulkan {

namespace {

AuxShaderEmitters& Installed() {
    static AuxShaderEmitters emitters;
    return emitters;
}

} // namespace

void SetAuxShaderEmitters(AuxShaderEmitters emitters) {
    // Replaces the whole set and takes no lock, so install it before another thread can emit.
    Installed() = std::move(emitters);
}

std::vector<u32> EmitAuxShader(AuxShaderType type, const Shader::HwFragmentRuntimeInfo& fs_info) {
    const auto& tess = Installed().tess;
    ASSERT_MSG(tess != nullptr, "No emitter for the auxiliary tessellation shader {}",
               static_cast<u32>(type));
    return tess(type, fs_info);
}

std::vector<u32> EmitDiscardShader(const Shader::OutputMaps& vs_outputs) {
    const auto& discard = Installed().discard;
    ASSERT_MSG(discard != nullptr, "No emitter for the discard fragment shader");
    return discard(vs_outputs);
}

} // namespace Vulkan
