/*
 * Builds the upscaler's compute pipelines and records them, together with the copies, barriers and
 * image views they need, into the frame's commands. UpscalerPasses owns pipelines and layouts and
 * records bare dispatches, while the TemporalUpscaler methods choose sizes and sources and do the
 * synchronisation around them. For the reactive mask, the first blended draw copies the still
 * opaque scene into a snapshot, and the composite step compares that snapshot with the finished
 * scene; without a snapshot the second step does nothing. TAA alternates between two history
 * images and must run after the pipelines are created. Extra sharpening works from a private copy
 * of the image it sharpens.
 */
#include "video_core/renderer_vulkan/vk_upscaler_passes.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/assert.h"
#include "runtime/core_services.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/texture_cache/texture_cache.h"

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

// The entry point is "main" and the layout is passed in, so two shaders with the same bindings can
// share one layout, as the two sharpen pipelines do.
vk::UniquePipeline MakePipeline(vk::Device device, vk::PipelineLayout layout,
                                std::span<const u32> code) {
    const vk::ShaderModule module = CompileSPV(code, device);
    ASSERT(module);
    const vk::ComputePipelineCreateInfo pipeline_ci{
        {}, vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eCompute, module, "main"},
        layout};
    vk::UniquePipeline pipeline =
        Check<"create upscaler pipeline">(device.createComputePipelineUnique(nullptr, pipeline_ci));
    // A pipeline no longer needs its module once it is created. The module is a raw handle here,
    // so it would leak without this call.
    device.destroyShaderModule(module);
    return pipeline;
}

// A template because UpscalerPasses keeps its Pass type private: Create may name it and hands it
// in, while this free function could not. The layout is flagged for push descriptors, which
// Dispatch relies on.
template <typename Pass>
Pass MakePass(vk::Device device, std::span<const vk::DescriptorType> bindings, u32 push_bytes,
              std::span<const u32> code) {
    std::vector<vk::DescriptorSetLayoutBinding> layout_bindings;
    for (u32 i = 0; i < bindings.size(); ++i) {
        // The binding number is the position in the array, so the order of the list has to match
        // the binding numbers in the shader.
        layout_bindings.push_back({i, bindings[i], 1, compute_stage});
    }
    Pass pass;
    pass.set_layout = Check<"create upscaler set layout">(
        device.createDescriptorSetLayoutUnique(vk::DescriptorSetLayoutCreateInfo{
            vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, layout_bindings}));
    const vk::PushConstantRange push_range{compute_stage, 0, push_bytes};
    // The create info keeps pointers to the set layout and the push range, so both are named
    // locals that outlive the call.
    const vk::DescriptorSetLayout set_layout = *pass.set_layout;
    pass.layout = Check<"create upscaler pipeline layout">(
        device.createPipelineLayoutUnique(vk::PipelineLayoutCreateInfo{{}, set_layout, push_range}));
    pass.pipeline = MakePipeline(device, *pass.layout, code);
    return pass;
}

// Rounds up so that a partial block of 8 pixels at the edge still gets a group: 1080 gives 1087 /
// 8 = 135, and 1081 gives 1088 / 8 = 136. Zero gives no groups.
u32 Groups(u32 pixels) {
    return (pixels + 7) / 8;
}

// Binds one pass, pushes its image descriptors (each in GENERAL) and constants, and dispatches
// over width x height.
template <typename Constants>
void Dispatch(vk::CommandBuffer cmd, vk::Pipeline pipeline, vk::PipelineLayout layout,
              std::span<const vk::DescriptorType> types, std::span<const vk::ImageView> views,
              vk::Sampler sampler, const Constants& constants, u32 width, u32 height) {
    // Eight slots are enough for the largest pass here, TAA with seven. The writes point into
    // infos, so both arrays have to live until the push below has been recorded.
    std::array<vk::DescriptorImageInfo, 8> infos{};
    std::array<vk::WriteDescriptorSet, 8> writes{};
    ASSERT(types.size() == views.size() && views.size() <= infos.size());
    for (u32 i = 0; i < views.size(); ++i) {
        // Only combined bindings carry the sampler. Plain storage and sampled images ignore it,
        // which is why the other passes can hand in an empty one.
        infos[i] = vk::DescriptorImageInfo{types[i] == combined ? sampler : vk::Sampler{},
                                           views[i], vk::ImageLayout::eGeneral};
        writes[i] = vk::WriteDescriptorSet{{}, i, 0, 1, types[i], &infos[i]};
    }
    cmd.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    cmd.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0,
                             std::span{writes.data(), views.size()});
    // The size comes from the argument's type, so it must agree with the push_bytes given to
    // MakePass: a bare f32 for sharpening and a bare u32 for the merge.
    cmd.pushConstants(layout, compute_stage, 0, sizeof(Constants), &constants);
    cmd.dispatch(Groups(width), Groups(height), 1);
}

// Each list fixes both the set layout and the order in which the matching Record method lists its
// views. Reordering one side alone would bind images to the wrong slots or with the wrong
// descriptor type.
constexpr std::array merge_bindings{storage, storage, storage, sampled, sampled};
constexpr std::array reactive_bindings{storage, storage, storage};
constexpr std::array sharpen_bindings{storage, storage};
constexpr std::array taa_bindings{combined, combined, combined, combined, storage, storage, storage};

} // namespace

void UpscalerPasses::Create(vk::Device device) {
    // Created looks at the merge pipeline alone, so this test holds only while that pipeline is
    // the last one made below.
    if (Created()) {
        return;
    }
    reactive = MakePass<Pass>(device, reactive_bindings, sizeof(ReactiveConstants),
                              UPSCALE_REACTIVE_COMP);
    sharpen = MakePass<Pass>(device, sharpen_bindings, sizeof(f32), TAA_SHARPEN_COMP);
    // Borrows the layout of the float sharpen pass, so it has to come after that pass is made.
    // RecordSharpen can then switch pipelines without changing layout or push constants.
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

// The first four views are read through the nearest sampler and the last three are storage images,
// in the order of taa_bindings. The caller must already have made earlier writes visible and put
// the images in GENERAL.
void UpscalerPasses::RecordTaa(vk::CommandBuffer cmd, const TaaViews& views,
                               const TaaConstants& constants, u32 width, u32 height) const {
    const std::array bound{views.color,  views.depth,        views.motion,    views.history,
                           views.result, views.next_history, views.diagnostic};
    Dispatch(cmd, *taa.pipeline, *taa.layout, taa_bindings, bound, *taa_sampler, constants, width,
             height);
}

// The ldr flag only picks the pipeline; the source, the strength and the layout stay the same. The
// target view's format has to fit the chosen shader.
void UpscalerPasses::RecordSharpen(vk::CommandBuffer cmd, vk::ImageView source,
                                   vk::ImageView target, bool ldr, f32 strength, u32 width,
                                   u32 height) const {
    const std::array bound{source, target};
    Dispatch(cmd, SharpenPipeline(ldr), *sharpen.layout, sharpen_bindings, bound, {}, strength,
             width, height);
}

// Takes the picture before blending first, then the composited one, then the mask to write.
// Swapping the first two would still be valid to Vulkan but would reverse the comparison.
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

// Text that is not a number reads as 0 and is then raised to 1, so "0" and "abc" both turn the
// diagnostic on as mode 1, while "7" gives 3. Only a null pointer means off.
u32 TaaDiagnosticMode(const char* value) {
    if (value == nullptr) {
        return 0;
    }
    return static_cast<u32>(std::clamp(std::atoi(value), 1, 3));
}

// Keeps five bits: a mask with bits 51 and 53 set gives binary 101, which is 5.
u32 TaaVariantBits(u64 mask) {
    return static_cast<u32>((mask >> 51) & 0x1F);
}

// For example -0.5 gives 0, 1.4 stays 1.4 and 3 gives 2. The caller treats 0 as no sharpening.
f32 TaaSharpenAmount(f32 sharpness) {
    return sharpness < 0.0f ? 0.0f : std::min(sharpness, 2.0f);
}

// For example 0.6 gives -0.4 and so no pass, 1.5 gives 0.5, and 3 gives 1. A negative setting
// returns -1 so that it also lands below the caller's limit of 0.
f32 ExtraSharpenAmount(f32 sharpness) {
    return sharpness < 0.0f ? -1.0f : std::min(sharpness, 2.0f) - 1.0f;
}

} // namespace UpscalerRules

// ---- The upscaler's use of the passes ----

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

// Barriers and views made with this range touch the first mip level and first layer only.
constexpr vk::ImageSubresourceRange color_level_0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
// For barriers whose other side may be any earlier or later use. It is broad on purpose, as it is
// paired with eAllCommands.
constexpr vk::AccessFlags2 any_access = AccessBit::eMemoryRead | AccessBit::eMemoryWrite;
constexpr vk::AccessFlags2 shader_read_write = AccessBit::eShaderRead | AccessBit::eShaderWrite;

// Passing eUndefined as the old layout lets the driver drop the contents, so it fits only images
// that are about to be rewritten or whose contents no longer count. Equal layouts give a plain
// memory dependency. No queue ownership changes hands.
vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageLayout from, vk::ImageLayout to,
                                     vk::PipelineStageFlags2 src_stage, vk::AccessFlags2 src_access,
                                     vk::PipelineStageFlags2 dst_stage, vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{src_stage, src_access, dst_stage,
                                   dst_access, from,       to,
                                   VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, image,
                                   color_level_0};
}

void Barrier(vk::CommandBuffer cmdbuf, const vk::ImageMemoryBarrier2& barrier) {
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

// Lets a dispatch read what the one before it wrote. It is a global memory barrier, so the images
// stay in GENERAL and need not be named.
void ComputeToCompute(vk::CommandBuffer cmdbuf) {
    const vk::MemoryBarrier2 barrier{Stage::eComputeShader, AccessBit::eShaderWrite,
                                     Stage::eComputeShader, shader_read_write};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, barrier, {}, {}});
}

bool SharpenOn() {
    return OrvexSettings::Get().sharpen.load(std::memory_order_relaxed);
}

f32 Sharpness() {
    return OrvexSettings::Get().sharpness.load(std::memory_order_relaxed);
}

vk::UniqueImageView MakeColorView(vk::Device device, vk::Image image, vk::Format format) {
    return Check<"create upscaler view">(device.createImageViewUnique(vk::ImageViewCreateInfo{
        {}, image, vk::ImageViewType::e2D, format, {}, color_level_0}));
}

// A storage view of the scene colour as the scene proxies make it.
VideoCore::ImageViewInfo SceneColorViewInfo() {
    VideoCore::ImageViewInfo info{};
    info.format = vk::Format::eR16G16B16A16Sfloat;
    info.is_storage = true;
    return info;
}

} // namespace

// The environment variable is read only when the pipelines are made, so changing it later has no
// effect on this upscaler.
void TemporalUpscaler::CreatePipelines() {
    if (passes.Created()) {
        return;
    }
    passes.Create(instance.GetDevice());
    taa_diagnostics = UpscalerRules::TaaDiagnosticMode(std::getenv("ORVEX_TAA_DIAGNOSTICS"));
}

// Resolves the frame into output_image and the current history image, optionally sharpens the
// output, and swaps the histories. It covers resource_output_size, so the resources must already
// exist at that size.
void TemporalUpscaler::RecordTaa(vk::CommandBuffer cmdbuf, vk::ImageView color,
                                 vk::ImageView depth) {
    const auto [width, height] = resource_output_size;
    // Covers the images that get no barrier of their own below: colour, depth, motion and the
    // output. They are expected to be in GENERAL already.
    const vk::MemoryBarrier2 earlier_writes{Stage::eAllCommands, AccessBit::eMemoryWrite,
                                            Stage::eComputeShader, shader_read_write};
    // A reset drops what the history images held.
    const vk::ImageLayout from = reset_history ? vk::ImageLayout::eUndefined : vk::ImageLayout::eGeneral;
    // The diagnostic picture goes into the snapshot, which TAA never takes otherwise.
    const std::array histories{
        ImageBarrier(snapshot_image.image.image, vk::ImageLayout::eUndefined,
                     vk::ImageLayout::eGeneral, Stage::eAllCommands, any_access,
                     Stage::eComputeShader, shader_read_write),
        ImageBarrier(history_images[0].image.image, from, vk::ImageLayout::eGeneral,
                     Stage::eAllCommands, any_access, Stage::eComputeShader, shader_read_write),
        ImageBarrier(history_images[1].image.image, from, vk::ImageLayout::eGeneral,
                     Stage::eAllCommands, any_access, Stage::eComputeShader, shader_read_write)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, earlier_writes, {}, histories});

    const auto [proj, prev_proj, previous_z] = camera_motion.TaaDepthParameters();
    const u32 variants = UpscalerRules::TaaVariantBits(
        runtime_disabled_optimizations.load(std::memory_order_relaxed));
    // The mode word packs two values: diagnostic mode 2 with variant bits 5 gives 2 + 5 * 256 =
    // 1282.
    const UpscalerPasses::TaaConstants constants{
        jitter_offset, reset_history ? 1u : 0u, taa_diagnostics | (variants << 8), proj,
        prev_proj,     previous_z};
    if (taa_diagnostics != 0) {
        // The counter is static, so the 16 lines are a limit for the whole process and not for
        // each upscaler or each reset.
        static std::atomic<u32> lines{0};
        if (lines.fetch_add(1, std::memory_order_relaxed) < 16) {
            std::printf("TAA diagnostic: reset=%u jitter=%.6f,%.6f mode=%u\n",
                        constants.reset_history, jitter_offset[0], jitter_offset[1],
                        constants.mode);
        }
    }
    // The two images trade roles every call: with history_index 0 this frame writes image 0 and
    // reads image 1, and the next one writes 1 and reads 0. A shader could not safely read and
    // rewrite one image with neighbouring texels still in use.
    const OwnedImage& written = history_images[history_index];
    const OwnedImage& previous = history_images[1 - history_index];
    passes.RecordTaa(cmdbuf,
                     {color, depth, *motion_image.view, *previous.view, *output_image.view,
                      *written.view, *snapshot_image.view},
                     constants, width, height);

    // Sharpening reads the new history image and overwrites the output. The history itself stays
    // unsharpened, so the effect does not build up from frame to frame. A setting of 0 skips the
    // pass.
    const f32 amount = UpscalerRules::TaaSharpenAmount(Sharpness());
    if (SharpenOn() && amount > 0.0f && taa_diagnostics == 0) {
        // The sharpen pass reads the history that TAA has just written and writes the output that
        // TAA also wrote, so it has to wait for both.
        ComputeToCompute(cmdbuf);
        passes.RecordSharpen(cmdbuf, *written.view, *output_image.view, false, amount, width,
                             height);
    }
    // Swapped only after the sharpening above has recorded its read of the new history.
    history_index = 1 - history_index;
}

// Sharpens an image in place by copying it to sharpen_copy and writing the result back, because
// the filter cannot read pixels it is overwriting. The image must arrive in GENERAL and leaves in
// GENERAL. Without ldr the writes go through output_image's view while the barriers name the given
// image, so that call has to pass output_image's own image.
void TemporalUpscaler::ExtraSharpen(vk::CommandBuffer cmdbuf, vk::Image image, bool ldr,
                                    u32 width, u32 height) {
    const f32 extra = UpscalerRules::ExtraSharpenAmount(Sharpness());
    if (!SharpenOn() || extra <= 0.0f) {
        return;
    }
    const vk::Device device = instance.GetDevice();
    // The copy is kept between calls and rebuilt only when the size changes.
    if (sharpen_copy_size != std::array<u32, 2>{width, height}) {
        // The old copy may still be read by submitted work, and its view by the commands being
        // recorded; the image itself is released once the GPU is done with it.
        scheduler.WaitSubmitted();
        if (sharpen_copy_view) {
            scheduler.DeferOperation([view = std::move(sharpen_copy_view)] {});
        }
        sharpen_copy = VideoCore::UniqueImage{device, instance.GetAllocator(), scheduler};
        sharpen_copy.Create(vk::ImageCreateInfo{
            {}, vk::ImageType::e2D, vk::Format::eR32G32B32A32Sfloat, vk::Extent3D{width, height, 1},
            1, 1, vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eStorage});
        sharpen_copy_view = MakeColorView(device, sharpen_copy.image, vk::Format::eR32G32B32A32Sfloat);
        sharpen_copy_size = {width, height};
    }
    vk::ImageView target = *output_image.view;
    if (ldr) {
        // The view is cached for one image and remade when another is passed. The old view may
        // still be named in recorded commands, so it is released through the scheduler.
        if (!ldr_target_view || ldr_target_image != image) {
            if (ldr_target_view) {
                scheduler.DeferOperation([view = std::move(ldr_target_view)] {});
            }
            ldr_target_view = MakeColorView(device, image, vk::Format::eR8G8B8A8Unorm);
            ldr_target_image = image;
        }
        target = *ldr_target_view;
    }

    // The blit runs between transfer layouts; the passes around it keep the image in GENERAL.
    const vk::Image copy = sharpen_copy.image;
    // The copy starts from eUndefined because the blit overwrites all of it, while the image must
    // keep its contents and so names its real layout.
    const std::array to_blit{
        ImageBarrier(image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal,
                     Stage::eAllCommands, any_access, Stage::eBlit, AccessBit::eTransferRead),
        ImageBarrier(copy, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal,
                     Stage::eAllCommands, any_access, Stage::eBlit, AccessBit::eTransferWrite)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_blit});
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    // Source and destination use the same corners, so the blit does not scale and each texel maps
    // to itself.
    const std::array<vk::Offset3D, 2> corners{
        vk::Offset3D{0, 0, 0}, vk::Offset3D{static_cast<s32>(width), static_cast<s32>(height), 1}};
    const vk::ImageBlit region{layers, corners, layers, corners};
    // A blit and not a copy, because the blit converts the 8-bit or 16-bit float texels to the
    // 32-bit float format of sharpen_copy. A plain image copy needs texels of equal size.
    cmdbuf.blitImage(image, vk::ImageLayout::eTransferSrcOptimal, copy,
                     vk::ImageLayout::eTransferDstOptimal, region, vk::Filter::eNearest);
    const std::array to_sharpen{
        ImageBarrier(copy, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                     Stage::eBlit, AccessBit::eTransferWrite, Stage::eComputeShader,
                     AccessBit::eShaderRead),
        ImageBarrier(image, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral,
                     Stage::eBlit, AccessBit::eTransferRead, Stage::eComputeShader,
                     AccessBit::eShaderWrite)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_sharpen});
    passes.RecordSharpen(cmdbuf, *sharpen_copy_view, target, ldr, extra, width, height);
    // The layout stays the same; this only makes the sharpened pixels visible to whatever uses the
    // image next.
    Barrier(cmdbuf, ImageBarrier(image, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                 Stage::eComputeShader, AccessBit::eShaderWrite, Stage::eAllCommands,
                                 any_access));
}

// Finds where the scene colour was really drawn and how large that area is. Both the snapshot and
// the mask step call it, so they agree on source and size as long as its inputs do not change
// between them.
TemporalUpscaler::ScenePass TemporalUpscaler::SceneColorPass(const VideoCore::Image& image) const {
    const SceneResolution::Size targets = scene_targets.Size();
    // A default Size stands for no reduced targets, in which case the image itself is used.
    const bool reduced_targets = targets != SceneResolution::Size{};
    ScenePass pass;
    // With a proxy the scene was drawn into a separate smaller target, so its pixels must be read
    // from scene_targets and not from the image.
    pass.proxy = !fixed_render && reduced_targets && scene_targets.EligibleScene(image);
    const u32 image_width = image.info.size.width;
    const u32 image_height = image.info.size.height;
    if (pass.proxy) {
        pass.width = targets.width;
        pass.height = targets.height;
    } else if (OrvexSettings::Get().is_brasmere || fixed_render) {
        const std::array<u32, 2> size = SceneSize(image_width, image_height);
        pass.width = size[0];
        pass.height = size[1];
    } else if (!Scaled()) {
        // Without scaling the scene fills the whole image. In the last branch it fills only the
        // render_size part.
        pass.width = image_width;
        pass.height = image_height;
    } else {
        pass.width = render_size[0];
        pass.height = render_size[1];
    }
    return pass;
}

// Takes the snapshot of the scene just before the first blended draw, while it still holds only
// what was drawn earlier. OnSceneComposite later compares the finished scene with it.
void TemporalUpscaler::OnBlendedSceneDraw() {
    if (blended_seen || !scene_color || !Active() || !ReactiveOn()) {
        return;
    }
    // Set before the checks below, so a scene that fails them is not tried again at the next
    // blended draw. By then blended pixels would already be in the picture.
    blended_seen = true;
    VideoCore::Image& image = texture_cache.GetImage(scene_color);
    const ScenePass pass = SceneColorPass(image);
    // An image copy does not convert formats, and the source needs transfer usage. Returning here
    // leaves snapshot_taken false, so no mask is built.
    if (image.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        !(image.usage_flags & vk::ImageUsageFlagBits::eTransferSrc)) {
        return;
    }
    // Native rendering has no upscaled size, so the image's own size serves as the output size: a
    // 1920 by 1080 scene asks for 1920 by 1080.
    const bool native = !Scaled();
    const std::array<u32, 2> output =
        native ? std::array<u32, 2>{image.info.size.width, image.info.size.height} : output_size;
    if (!EnsureResources(pass.width, pass.height, output[0], output[1], native)) {
        // Also stops OnSceneComposite, which checks this flag.
        failed = true;
        return;
    }
    // Image copies are not allowed inside a rendering instance, so the current one has to end
    // first.
    scheduler.EndRendering();
    vk::Image source;
    vk::ImageLayout layout = vk::ImageLayout::eGeneral;
    if (pass.proxy) {
        source = scene_targets
                     .Read(scene_color, SceneColorViewInfo(), Stage::eCopy, AccessBit::eTransferRead)
                     .image;
    } else {
        // The transition is only queued by Transit, so it is flushed before the copy is recorded.
        // A proxy is read in GENERAL instead, hence the layout variable.
        runtime.Transit(&image, vk::ImageLayout::eTransferSrcOptimal, Stage::eCopy,
                        AccessBit::eTransferRead);
        runtime.FlushBarriers();
        source = image.GetImage();
        layout = vk::ImageLayout::eTransferSrcOptimal;
    }
    const vk::Image snapshot = snapshot_image.image.image;
    const u32 width = pass.width;
    const u32 height = pass.height;
    // Captures plain handles and sizes by value, so the callback does not depend on these locals
    // when it runs.
    scheduler.Record([snapshot, source, layout, width, height](vk::CommandBuffer cmdbuf) {
        // The old snapshot is dropped. The wait is on compute writes because TAA may have used
        // this image for its diagnostic picture.
        Barrier(cmdbuf, ImageBarrier(snapshot, vk::ImageLayout::eUndefined,
                                     vk::ImageLayout::eTransferDstOptimal, Stage::eComputeShader,
                                     AccessBit::eShaderWrite, Stage::eCopy, AccessBit::eTransferWrite));
        const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
        const vk::ImageCopy region{layers, {}, layers, {}, vk::Extent3D{width, height, 1}};
        cmdbuf.copyImage(source, layout, snapshot, vk::ImageLayout::eTransferDstOptimal, region);
        Barrier(cmdbuf, ImageBarrier(snapshot, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
                                     Stage::eCopy, AccessBit::eTransferWrite, Stage::eComputeShader,
                                     AccessBit::eShaderRead));
    });
    snapshot_taken = true;
}

// Builds the reactive mask from the snapshot and the composited scene. Once reactive_built is
// true, further calls return at once.
void TemporalUpscaler::OnSceneComposite() {
    if (!snapshot_taken || reactive_built || failed || !ReactiveOn() || !scene_color) {
        return;
    }
    VideoCore::Image& image = texture_cache.GetImage(scene_color);
    const ScenePass pass = SceneColorPass(image);
    // The mask pass runs over resource_render_size, so a scene area of another size would not line
    // up with the snapshot. The shader binds the scene as a storage image, which needs storage
    // usage.
    if (std::array<u32, 2>{pass.width, pass.height} != resource_render_size ||
        !(image.usage_flags & vk::ImageUsageFlagBits::eStorage)) {
        return;
    }
    scheduler.EndRendering();
    if (pass.proxy) {
        const vk::ImageView view = scene_targets
                                       .Read(scene_color, SceneColorViewInfo(),
                                             Stage::eComputeShader, AccessBit::eShaderStorageRead)
                                       .view;
        reactive_built = RecordReactive(view);
        return;
    }
    // Made for this one dispatch. The handle is recorded first and the owner is then moved into a
    // deferred operation, since destroying the view on return would leave the recorded commands
    // with a dead handle.
    vk::UniqueImageView view =
        MakeColorView(instance.GetDevice(), image.GetImage(), vk::Format::eR16G16B16A16Sfloat);
    runtime.Transit(&image, vk::ImageLayout::eGeneral, Stage::eComputeShader,
                    AccessBit::eShaderStorageRead);
    runtime.FlushBarriers();
    reactive_built = RecordReactive(*view);
    scheduler.DeferOperation([view = std::move(view)] {});
}

// Records the mask dispatch and returns true when it did, which the caller stores in
// reactive_built. The scene view is borrowed: the caller has to keep it alive until the GPU is
// done.
bool TemporalUpscaler::RecordReactive(vk::ImageView scene_view) {
    if (!snapshot_taken || !ReactiveOn()) {
        return false;
    }
    const OrvexSettings::Values& settings = OrvexSettings::Get();
    const UpscalerPasses::ReactiveConstants constants{
        settings.reactive_scale.load(std::memory_order_relaxed),
        settings.reactive_max.load(std::memory_order_relaxed),
        settings.reactive_threshold.load(std::memory_order_relaxed)};
    // The callback keeps this pointer and not a copy, so the upscaler must outlive the commands it
    // records.
    const UpscalerPasses* recorder = &passes;
    const vk::Image mask = reactive_image.image.image;
    const vk::ImageView mask_view = *reactive_image.view;
    const vk::ImageView snapshot_view = *snapshot_image.view;
    const u32 width = resource_render_size[0];
    const u32 height = resource_render_size[1];
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        // The previous mask is dropped, as the dispatch writes the render area anew.
        Barrier(cmdbuf, ImageBarrier(mask, vk::ImageLayout::eUndefined, vk::ImageLayout::eGeneral,
                                     Stage::eAllCommands, any_access, Stage::eComputeShader,
                                     AccessBit::eShaderWrite));
        recorder->RecordReactive(cmdbuf, snapshot_view, scene_view, mask_view, constants, width,
                                 height);
        // Makes the finished mask readable for later shaders at any stage. The layout stays
        // GENERAL.
        Barrier(cmdbuf, ImageBarrier(mask, vk::ImageLayout::eGeneral, vk::ImageLayout::eGeneral,
                                     Stage::eComputeShader, AccessBit::eShaderWrite,
                                     Stage::eAllCommands, AccessBit::eShaderRead));
    });
    return true;
}

} // namespace Vulkan
