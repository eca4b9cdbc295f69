/*
 * Converts guest surfaces between tiled and linear bytes by recording compute dispatches on the
 * scheduler. Detiling and tiling both go through RecordTiling, which splits the surface into
 * passes, copies each pass's level layout into the stream buffer, fetches a pipeline and records a
 * dispatch. Pipelines are created on demand and cached, and they share one descriptor layout and
 * one pipeline layout. The public entry points surround that work with runtime calls: rendering is
 * ended and pending barriers are flushed before the dispatches, and the buffer accesses are
 * reported afterwards. Linear surfaces bypass the shaders.
 */
#include "video_core/texture_cache/tile_manager.h"

#include <algorithm>
#include <array>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/types.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/image.h"

#include "embedded_shaders/tiling_macro_128_comp.h"
#include "embedded_shaders/tiling_macro_16_comp.h"
#include "embedded_shaders/tiling_macro_32_comp.h"
#include "embedded_shaders/tiling_macro_64_comp.h"
#include "embedded_shaders/tiling_macro_8_comp.h"
#include "embedded_shaders/tiling_macro_96_comp.h"
#include "embedded_shaders/tiling_micro_128_comp.h"
#include "embedded_shaders/tiling_micro_16_comp.h"
#include "embedded_shaders/tiling_micro_32_comp.h"
#include "embedded_shaders/tiling_micro_64_comp.h"
#include "embedded_shaders/tiling_micro_8_comp.h"
#include "embedded_shaders/tiling_micro_96_comp.h"

namespace VideoCore {

namespace {

// Must equal the invocations in one shader workgroup, since NumGroups divides by it. A larger
// value here than in the shaders would leave the last elements of a level unprocessed.
constexpr u32 GROUP_SIZE = 64;

constexpr vk::PipelineStageFlags2 COMPUTE_STAGE = vk::PipelineStageFlagBits2::eComputeShader;

} // namespace

// Packs the key into one integer: tile mode from bit 0, element bits from bit 8, samples from bit
// 24, direction at bit 40. A 32-bit, one-sample tiler key adds 0x2000, 0x1000000 and 0x10000000000
// to its mode. Fields that outgrew their bits would merely cause collisions, because the map still
// compares whole keys.
std::size_t TileManager::KeyHash::operator()(const TilingKey& key) const {
    const u64 packed = u64{static_cast<u32>(key.tile_mode)} | u64{key.num_bits} << 8 |
                       u64{key.num_samples} << 24 | u64{key.is_tiler} << 40;
    return std::hash<u64>{}(packed);
}

TileManager::TileManager(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, StreamBuffer& stream_buffer_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, stream_buffer{stream_buffer_} {
    tiling_pipelines.max_load_factor(1.0f);
    const vk::Device device = instance.GetDevice();
    // The binding numbers are a contract with the shaders and with the writes in
    // RecordTilingDispatch: 0 is the tiled buffer, 1 the linear one, 2 the parameter block. Tiled
    // stays at 0 in both directions, so the is_tiler constant rather than the binding order
    // decides which buffer is written.
    const std::array<vk::DescriptorSetLayoutBinding, 3> bindings{{
        {0, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {1, vk::DescriptorType::eStorageBuffer, 1, vk::ShaderStageFlagBits::eCompute},
        {2, vk::DescriptorType::eUniformBuffer, 1, vk::ShaderStageFlagBits::eCompute},
    }};
    // The push-descriptor flag lets each dispatch supply its buffers in the command buffer, so
    // there is no descriptor pool or set lifetime to manage.
    const vk::DescriptorSetLayoutCreateInfo set_info{
        vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings};
    auto [set_result, set_layout] = device.createDescriptorSetLayoutUnique(set_info);
    ASSERT_MSG(set_result == vk::Result::eSuccess, "Failed to create descriptor set layout: {}",
               vk::to_string(set_result));
    desc_layout = std::move(set_layout);

    // A named local is needed because the create info keeps a pointer to the handle, which must
    // stay valid until the layout is created.
    const vk::DescriptorSetLayout set_layout_handle = *desc_layout;
    const vk::PipelineLayoutCreateInfo layout_info{{}, set_layout_handle};
    auto [layout_result, layout] = device.createPipelineLayoutUnique(layout_info);
    ASSERT_MSG(layout_result == vk::Result::eSuccess, "Failed to create pipeline layout: {}",
               vk::to_string(layout_result));
    pipeline_layout = std::move(layout);
}

TileManager::~TileManager() = default;

// Returns a view of the embedded words, not a copy. One arm of each conditional is spelled out as
// a span because two arrays of different lengths have no common type.
std::span<const u32> TileManager::ModuleCode(u32 num_bits, bool macro_tiled) {
    switch (num_bits) {
    case 8:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_8_COMP} : TILING_MICRO_8_COMP;
    case 16:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_16_COMP} : TILING_MICRO_16_COMP;
    case 32:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_32_COMP} : TILING_MICRO_32_COMP;
    case 64:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_64_COMP} : TILING_MICRO_64_COMP;
    case 96:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_96_COMP} : TILING_MICRO_96_COMP;
    case 128:
        return macro_tiled ? std::span<const u32>{TILING_MACRO_128_COMP} : TILING_MICRO_128_COMP;
    default:
        return {};
    }
}

// Rounds up: 0 elements give 0 groups, 64 give 1 and 65 give 2. The sum is done in 64 bits, so
// adding 63 to a 32-bit count cannot wrap.
u32 TileManager::NumGroups(u64 elements) {
    return static_cast<u32>((elements + GROUP_SIZE - 1) / GROUP_SIZE);
}

// A pass of 16384 bytes with 32-bit elements holds 4096 elements, hence 64 groups. The 96-bit case
// divides by 12, counting whole elements rather than the 4-byte units they move in.
u32 TileManager::PassGroups(const TilingPass& pass, u32 num_bits) {
    return NumGroups(pass.size / ElementBytes(num_bits));
}

vk::Pipeline TileManager::GetTilingPipeline(const ImageInfo& info, bool is_tiler) {
    // The guest layout counts every fragment, also when the host image has one sample.
    return GetTilingPipeline(TilingKey{info.tile_mode, info.num_bits, info.num_fragments, is_tiler});
}

// Looks the key up first and builds the pipeline on a miss. The map owns the pipeline and nothing
// here erases entries, so the returned raw handle stays valid as long as the manager lives. The
// key must name a tiled mode, as MakeTilingParameters requires.
vk::Pipeline TileManager::GetTilingPipeline(const TilingKey& key) {
    if (const auto it = tiling_pipelines.find(key); it != tiling_pipelines.end()) {
        return *it->second;
    }
    const TilingParameters params =
        MakeTilingParameters(key.tile_mode, key.num_bits, key.num_samples, key.is_tiler);
    const std::span<const u32> code = ModuleCode(key.num_bits, params.IsMacroTiled());
    if (code.empty()) {
        UNREACHABLE_MSG("Unsupported tiling pixel width {}", key.num_bits);
    }

    // Constant id n is read from byte n * 4 of `params`, which relies on the struct's fields
    // standing in constant-id order. Macro-tiled pipelines map ids 0 to 11 over 48 bytes,
    // micro-tiled ones ids 0 to 3 over 16. Both `entries` and `params` are referenced by pointer
    // and must outlive pipeline creation.
    std::array<vk::SpecializationMapEntry, TilingParameters::MACRO_CONSTANTS> entries{};
    for (u32 id = 0; id < params.NumConstants(); ++id) {
        entries[id] = vk::SpecializationMapEntry{id, id * 4, 4};
    }
    const vk::SpecializationInfo specialization{params.NumConstants(), entries.data(),
                                                params.NumConstants() * 4, &params};

    const vk::Device device = instance.GetDevice();
    const std::string name = fmt::format("{}_{} {}", AmdGpu::NameOf(key.tile_mode), key.num_bits,
                                         key.is_tiler ? "tiler" : "detiler");
    LOG_INFO("Render.Vulkan", "Creating tiling pipeline {}", name);
    const vk::ShaderModule module = Vulkan::CompileSPV(code, device);
    Vulkan::SetObjectName(device, module, name);

    vk::ComputePipelineCreateInfo create_info{};
    create_info.stage = vk::PipelineShaderStageCreateInfo{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization};
    create_info.layout = *pipeline_layout;
    auto [result, pipeline] = device.createComputePipelineUnique({}, create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Detiler pipeline creation failed {}",
               vk::to_string(result));
    // Vulkan allows a module to be destroyed once the pipelines using it have been created.
    device.destroyShaderModule(module);
    return *tiling_pipelines.emplace(key, std::move(pipeline)).first->second;
}

void TileManager::RecordTilingDispatch(vk::Pipeline pipeline, const vk::DescriptorBufferInfo& tiled,
                                       const vk::DescriptorBufferInfo& linear,
                                       const vk::DescriptorBufferInfo& params, u32 num_groups) {
    // Besides skipping empty work, this keeps `width` from becoming zero and dividing by zero
    // below.
    if (num_groups == 0) {
        return;
    }
    // Group counts above the device's limit continue in y; the shaders read both.
    const u32 width = std::min(num_groups, instance.GetLimits().maxComputeWorkGroupCount[0]);
    // With a limit of 65535, 100000 groups become 65535 by 2. The grid is rectangular, so it can
    // hold more groups than requested, here 131070.
    const u32 rows = (num_groups + width - 1) / width;
    const vk::PipelineLayout layout = *pipeline_layout;
    // Everything is captured by value because the recorded function may run after this call
    // returns. The descriptor writes point at the closure's own copies of the buffer infos, not at
    // the caller's temporaries.
    scheduler.Record([pipeline, layout, tiled, linear, params, width,
                      rows](vk::CommandBuffer cmdbuf) {
        if (Vulkan::Scheduler::FullBarriers()) {
            Vulkan::Scheduler::RecordFullBarrier(cmdbuf);
        }
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        const std::array<vk::WriteDescriptorSet, 3> writes{{
            {{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &tiled},
            {{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &linear},
            {{}, 2, 0, 1, vk::DescriptorType::eUniformBuffer, nullptr, &params},
        }};
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.dispatch(width, rows, 1);
        if (Vulkan::Scheduler::FullBarriers()) {
            Vulkan::Scheduler::RecordFullBarrier(cmdbuf);
        }
    });
}

void TileManager::RecordTiling(const ImageInfo& info, u32 num_levels, bool is_tiler,
                               vk::Buffer tiled, u64 tiled_offset, vk::Buffer linear,
                               u64 linear_offset) {
    const u64 uniform_alignment = instance.GetLimits().minUniformBufferOffsetAlignment;
    // Each pass has its own tile mode and therefore its own pipeline: the small levels of a
    // macro-tiled surface use a micro-tiled one. Level offsets in `pass.info` count from the
    // pass's first level, so both bindings are moved forward by `pass.offset`. With the surface at
    // 4096 and a pass at 65536, the tiled binding starts at 69632.
    for (const TilingPass& pass : PlanTiling(info, num_levels)) {
        const u64 params_offset = stream_buffer.Copy(&pass.info, sizeof(TilingInfo), uniform_alignment);
        const vk::Pipeline pipeline = GetTilingPipeline(
            TilingKey{pass.tile_mode, info.num_bits, info.num_fragments, is_tiler});
        RecordTilingDispatch(pipeline, {tiled, tiled_offset + pass.offset, pass.size},
                             {linear, linear_offset + pass.offset, pass.size},
                             {stream_buffer.Handle(), params_offset, sizeof(TilingInfo)},
                             PassGroups(pass, info.num_bits));
    }
}

std::pair<const Buffer*, u64> TileManager::DetileImage(const Buffer* buffer, u64 offset,
                                                       const ImageInfo& info) {
    if (!info.props.is_tiled) {
        return {buffer, offset};
    }
    // The linear form keeps every level at its guest offset, so `guest_size` bytes are enough. The
    // alignment is the one Vulkan demands of storage buffer offsets, as the range is bound as one.
    const Vulkan::StagingBufferRef staging = runtime.GetStagingPool().Request(
        info.guest_size, MemoryType::DeviceLocal,
        instance.GetLimits().minStorageBufferOffsetAlignment);
    // Vulkan forbids dispatches inside a render pass, and barriers still pending must be recorded
    // ahead of the shaders that depend on them.
    scheduler.EndRendering();
    runtime.FlushBarriers();
    RecordTiling(info, info.resources.levels, false, buffer->Handle(), offset,
                 staging.buffer->Handle(), staging.offset);
    runtime.AccessBuffer(buffer, offset, info.guest_size, COMPUTE_STAGE,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(staging.buffer, staging.offset, info.guest_size, COMPUTE_STAGE,
                         vk::AccessFlagBits2::eShaderWrite);
    return {staging.buffer, staging.offset};
}

// The offsets in `copies` are rebased in place, so the caller's regions are changed on return and
// must not be passed in again as surface-relative ones.
void TileManager::TileImage(Image& image, std::span<vk::BufferImageCopy> copies,
                            const Buffer* buffer, u64 offset) {
    const ImageInfo& info = image.info;
    if (!info.props.is_tiled) {
        for (vk::BufferImageCopy& copy : copies) {
            copy.bufferOffset += offset;
        }
        runtime.DownloadImage(&image, buffer, copies);
        return;
    }
    const Vulkan::StagingBufferRef staging = runtime.GetStagingPool().Request(
        info.guest_size, MemoryType::DeviceLocal,
        instance.GetLimits().minStorageBufferOffsetAlignment);
    // The download must land where the tiling shader will read: a level at 4096 with staging at
    // 65536 is written to 69632.
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset += staging.offset;
    }
    runtime.DownloadImage(&image, staging.buffer, copies);
    // The number of regions serves as the level count, which is why they must start at level 0 and
    // have no gaps. The download has to be recorded first, since tiling reads its result.
    TileLinear(info, static_cast<u32>(copies.size()), staging.buffer, staging.offset, buffer,
               offset);
}

void TileManager::TileLinear(const ImageInfo& info, u32 num_levels, const Buffer* linear,
                             u64 linear_offset, const Buffer* buffer, u64 offset) {
    scheduler.EndRendering();
    runtime.FlushBarriers();
    RecordTiling(info, num_levels, true, buffer->Handle(), offset, linear->Handle(), linear_offset);
    // The whole surface is reported for both buffers, even when `num_levels` covers just the first
    // levels.
    runtime.AccessBuffer(linear, linear_offset, info.guest_size, COMPUTE_STAGE,
                         vk::AccessFlagBits2::eShaderRead);
    runtime.AccessBuffer(buffer, offset, info.guest_size, COMPUTE_STAGE,
                         vk::AccessFlagBits2::eShaderWrite);
}

} // namespace VideoCore
