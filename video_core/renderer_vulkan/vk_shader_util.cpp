/*
 * Turns SPIR-V words into Vulkan shader modules by two routes: one asserts that the driver accepts
 * them, the other first walks their instructions and answers a refusal with a null module.
 */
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

bool IsWellFormedSpirv(std::span<const u32> code) {
    constexpr u32 Magic = 0x07230203;
    constexpr size_t HeaderWords = 5;
    if (code.size() <= HeaderWords || code[0] != Magic) {
        return false;
    }
    size_t at = HeaderWords;
    while (at < code.size()) {
        // The high half of an instruction's first word is its length in words, that word included,
        // so 0x00030011 advances by 3.
        const u32 words = code[at] >> 16;
        // A zero length would loop forever; comparing with the words left, not with a sum, cannot
        // overflow.
        if (words == 0 || words > code.size() - at) {
            return false;
        }
        at += words;
    }
    return true;
}

vk::ShaderModule TryCompileSPV(std::span<const u32> code, vk::Device device) {
    if (!IsWellFormedSpirv(code)) {
        return {};
    }
    vk::ShaderModuleCreateInfo create_info{};
    create_info.codeSize = code.size_bytes();
    create_info.pCode = code.data();
    const auto [result, module] = device.createShaderModule(create_info);
    return result == vk::Result::eSuccess ? module : vk::ShaderModule{};
}

} // namespace Vulkan
