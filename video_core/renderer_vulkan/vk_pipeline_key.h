// The keys that name host pipelines. A graphics key is 352 bytes built from the register state of a
// draw; it is hashed and compared as raw bytes and stored as it is in the pipeline cache's key
// files, so its layout is a file format and every byte no rule sets stays zero. A compute key is the
// permutation hash of the compute program.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/types.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

struct GraphicsPipelineKey {
    static constexpr Shader::ColorBufferInfo NoTarget{0, AmdGpu::CompMapping::FromU32(0)};
    static constexpr std::array<Shader::ColorBufferInfo, 8> NoTargets() {
        std::array<Shader::ColorBufferInfo, 8> targets{};
        targets.fill(NoTarget);
        return targets;
    }

    // Permutation hash of each logical stage's program, 0 for an unused stage.
    std::array<u64, 6> stage_hash{};
    // Format of each vertex fetch attribute in fetch order; 0 under dynamic vertex input.
    std::array<vk::Format, 32> attrib_format{};
    u32 control_points = 0;
    u32 target_count = 0;
    // Per colour target: format word (bits 0-5 data format, 6-9 number format, 10-12 conversion,
    // 13-16 export format) and component mapping; all zero for a target the key does not describe
    // (not the identity mapping a default ColorBufferInfo has).
    std::array<Shader::ColorBufferInfo, 8> targets = NoTargets();
    std::array<u32, 8> blend{};      // CB_BLENDi_CONTROL, 0 when blending does not apply
    std::array<u32, 8> write_mask{}; // in host component order, bit 0 red to bit 3 alpha
    u32 shader_mask = 0;             // CB_SHADER_MASK, four bits per target
    u32 rop3 = 0;
    u8 samples = 0;
    u8 depth_samples = 0;
    std::array<u8, 8> target_samples{};
    u16 padding0 = 0;
    u32 target_mask = 0;
    u32 motion_output = 0;
    // Bits 0-1 depth format, 2 stencil format, 3 depth clamp enable.
    u32 depth_bits = 0;
    // Bits 0-4 primitive type, 5-6 polygon mode, 7 clip space 0..W, 8 provoking vertex last, 9 depth
    // clip enable.
    u32 raster_bits = 0;
    u32 padding1 = 0;

    bool operator==(const GraphicsPipelineKey& other) const {
        return std::memcmp(this, &other, sizeof(*this)) == 0;
    }

    AmdGpu::DataFormat TargetDataFormat(u32 target) const {
        return static_cast<AmdGpu::DataFormat>(targets[target].format & 0x3F);
    }
    AmdGpu::NumberFormat TargetNumberFormat(u32 target) const {
        return static_cast<AmdGpu::NumberFormat>((targets[target].format >> 6) & 0xF);
    }
    u32 PrimitiveType() const {
        return raster_bits & 0x1F;
    }
};

static_assert(sizeof(GraphicsPipelineKey) == 352);
static_assert(std::is_trivially_copyable_v<GraphicsPipelineKey> &&
              std::has_unique_object_representations_v<GraphicsPipelineKey>);
static_assert(offsetof(GraphicsPipelineKey, stage_hash) == 0 &&
              offsetof(GraphicsPipelineKey, attrib_format) == 48 &&
              offsetof(GraphicsPipelineKey, control_points) == 176 &&
              offsetof(GraphicsPipelineKey, target_count) == 180 &&
              offsetof(GraphicsPipelineKey, targets) == 184 &&
              offsetof(GraphicsPipelineKey, blend) == 248 &&
              offsetof(GraphicsPipelineKey, write_mask) == 280 &&
              offsetof(GraphicsPipelineKey, shader_mask) == 312 &&
              offsetof(GraphicsPipelineKey, rop3) == 316 &&
              offsetof(GraphicsPipelineKey, samples) == 320 &&
              offsetof(GraphicsPipelineKey, depth_samples) == 321 &&
              offsetof(GraphicsPipelineKey, target_samples) == 322 &&
              offsetof(GraphicsPipelineKey, padding0) == 330 &&
              offsetof(GraphicsPipelineKey, target_mask) == 332 &&
              offsetof(GraphicsPipelineKey, motion_output) == 336 &&
              offsetof(GraphicsPipelineKey, depth_bits) == 340 &&
              offsetof(GraphicsPipelineKey, raster_bits) == 344 &&
              offsetof(GraphicsPipelineKey, padding1) == 348);

// XXH3-64 of the 352 bytes.
u64 HashKey(const GraphicsPipelineKey& key);

struct GraphicsPipelineKeyHash {
    std::size_t operator()(const GraphicsPipelineKey& key) const {
        return static_cast<std::size_t>(HashKey(key));
    }
};

using ComputePipelineKey = u64;

// The name of permutation `permutation` of the program with hash `hash`, in keys, logs and cache
// files.
constexpr u64 PermutationHash(u64 hash, u64 permutation) {
    return hash ^ ((hash << 12) + (hash >> 4) + 0x9E3779B9 + permutation);
}

} // namespace Vulkan
