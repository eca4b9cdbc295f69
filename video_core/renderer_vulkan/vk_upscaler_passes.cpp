#include "video_core/renderer_vulkan/vk_upscaler_passes.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/assert.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

#include "embedded_shaders/taa_comp.h"
#include "embedded_shaders/taa_sharpen_comp.h"
#include "embedded_shaders/taa_sharpen_ldr_comp.h"
#include "embedded_shaders/upscale_merge_comp.h"
#include "embedded_shaders/upscale_reactive_comp.h"

namespace Vulkan {

namespace {

constexpr vk::ShaderStageFlags compute_stage = vk::ShaderStageFlagBits::eCompute;
constexpr vk::DescriptorType storage = vk::DescriptorType::eStorageImage;
constexpr vk::DescriptorType sampled = vk::DescriptorType::eSampledImage;
constexpr vk::DescriptorType combined = vk::DescriptorType::eCombinedImageSampler;

vk::UniquePipeline MakePipeline(vk::Device device, vk::PipelineLayout layout,
                                std::span<const u32> code) {
    const vk::ShaderModule module = CompileSPV(code, device);
    ASSERT(module);
    const vk::ComputePipelineCreateInfo pipeline_ci{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        layout};
    vk::UniquePipeline pipeline =
        Check<"create upscaler pipeline">(device.createComputePipelineUnique(nullptr, pipeline_ci));
    device.destroyShaderModule(module);
    return pipeline;
}

template <typename Pass>
Pass MakePass(vk::Device device, std::span<const vk::DescriptorType> bindings, u32 push_bytes,
              std::span<const u32> code) {
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (u32 i = 0; i < bindings.size(); ++i) {
        layout_bindings.push_back({i, bindings[i], 1, compute_stage});
    }
    Pass pass;
    pass.set_layout = Check<"create upscaler set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, layout_bindings}));
    const vk::PushConstantRange push_range{compute_stage, 0, push_bytes};
    const vk::DescriptorSetLayout set_layout = *pass.set_layout;
    pass.layout = Check<"create upscaler pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));
    pass.pipeline = MakePipeline(device, *pass.layout, code);
    return pass;
}

u32 Groups(u32 pixels) {
    return (pixels + 7) / 8;
}

// Binds one pass, pushes its image descriptors (each in GENERAL) and constants, and dispatches
// over width x height.
template <typename Constants>
void Dispatch(vk::CommandBuffer cmd, vk::Pipeline pipeline, vk::PipelineLayout layout,
              std::span<const vk::DescriptorType> types, std::span<const vk::ImageView> views,
              vk::Sampler sampler, const Constants& constants, u32 width, u32 height) {
    std::array<vk::DescriptorImageInfo, 8> infos{};
    std::array<vk::WriteDescriptorSet, 8> writes{};
    ASSERT(types.size() == views.size() && views.size() <= infos.size());
    for (u32 i = 0; i < views.size(); ++i) {
        infos[i] = vk::DescriptorImageInfo{types[i] == combined ? sampler : vk::Sampler{},
                                           views[i], vk::ImageLayout::eGeneral};
        writes[i] = vk::WriteDescriptorSet{{}, i, 0, 1, types[i], &infos[i]};
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0,
                             std::span{writes.data(), views.size()});
    cmd.pushConstants(layout, compute_stage, 0, sizeof(Constants), &constants);
    cmd.dispatch(Groups(width), Groups(height), 1);
}

constexpr std::array merge_bindings{storage, storage, storage, sampled, sampled};
constexpr std::array reactive_bindings{storage, storage, storage};
constexpr std::array sharpen_bindings{storage, storage};
constexpr std::array taa_bindings{combined, combined, combined, combined, storage, storage, storage};

} // namespace

void UpscalerPasses::Create(vk::Device device) {
    if (Created()) {
        return;
    }
    reactive = MakePass<Pass>(device, reactive_bindings, sizeof(ReactiveConstants),
                              UPSCALE_REACTIVE_COMP);
    sharpen = MakePass<Pass>(device, sharpen_bindings, sizeof(f32), TAA_SHARPEN_COMP);
    sharpen_ldr = MakePipeline(device, *sharpen.layout, TAA_SHARPEN_LDR_COMP);
    taa = MakePass<Pass>(device, taa_bindings, sizeof(TaaConstants), TAA_COMP);
    // History and current colour are fetched texel by texel: nearest, clamped, one level.
    vk::SamplerCreateInfo sampler_ci{};
    sampler_ci.magFilter = vk::Filter::eNearest;
    sampler_ci.minFilter = vk::Filter::eNearest;
    sampler_ci.mipmapMode = vk::SamplerMipmapMode::eNearest;
    sampler_ci.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    sampler_ci.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    sampler_ci.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    sampler_ci.minLod = 0.0f;
    sampler_ci.maxLod = 0.0f;
    taa_sampler = Check<"create TAA sampler">(device.createSamplerUnique(sampler_ci));
    // The merge pipeline last: its existence says all are made.
    merge = MakePass<Pass>(device, merge_bindings, sizeof(u32), UPSCALE_MERGE_COMP);
}

void UpscalerPasses::RecordTaa(vk::CommandBuffer cmd, const TaaViews& views,
                               const TaaConstants& constants, u32 width, u32 height) const {
    const std::array bound{views.color,  views.depth,        views.motion,    views.history,
                           views.result, views.next_history, views.diagnostic};
    Dispatch(cmd, *taa.pipeline, *taa.layout, taa_bindings, bound, *taa_sampler, constants, width,
             height);
}

void UpscalerPasses::RecordSharpen(vk::CommandBuffer cmd, vk::ImageView source,
                                   vk::ImageView target, bool ldr, f32 strength, u32 width,
                                   u32 height) const {
    const std::array bound{source, target};
    Dispatch(cmd, SharpenPipeline(ldr), *sharpen.layout, sharpen_bindings, bound, {}, strength,
             width, height);
}

void UpscalerPasses::RecordReactive(vk::CommandBuffer cmd, vk::ImageView opaque,
                                    vk::ImageView scene, vk::ImageView mask,
                                    const ReactiveConstants& constants, u32 width,
                                    u32 height) const {
    const std::array bound{opaque, scene, mask};
    Dispatch(cmd, *reactive.pipeline, *reactive.layout, reactive_bindings, bound, {}, constants,
             width, height);
}

void UpscalerPasses::RecordMerge(vk::CommandBuffer cmd, const MergeViews& views, u32 mode,
                                 u32 width, u32 height) const {
    const std::array bound{views.upscaled, views.scene, views.reactive, views.motion, views.objects};
    Dispatch(cmd, *merge.pipeline, *merge.layout, merge_bindings, bound, {}, mode, width, height);
}

namespace UpscalerRules {

u32 TaaDiagnosticMode(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    return static_cast<u32>(std::clamp(std::atoi(value), 1, 3));
}

u32 TaaVariantBits(u64 mask) {
    return static_cast<u32>((mask >> 51) & 0x1F);
}

f32 TaaSharpenAmount(f32 sharpness) {
    return sharpness < 0.0f ? 0.0f : std::min(sharpness, 2.0f);
}

f32 ExtraSharpenAmount(f32 sharpness) {
    return sharpness < 0.0f ? -1.0f : std::min(sharpness, 2.0f) - 1.0f;
}

} // namespace UpscalerRules

} // namespace Vulkan
