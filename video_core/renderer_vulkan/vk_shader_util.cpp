#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "common/assert.h"

namespace Vulkan {

vk::ShaderModule CompileSPV(std::span<const u32> code, vk::Device device) {
    vk::ShaderModuleCreateInfo create_info{};
    create_info.codeSize = code.size_bytes();
    create_info.pCode = code.data();
    const auto [result, module] = device.createShaderModule(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to compile SPIR-V shader: {}",
               vk::to_string(result));
    return module;
}

} // namespace Vulkan
