// The description of a host image for a guest surface, and the subresource ranges callers name.
#pragma once

#include <array>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

struct SubresourceRange {
    u32 base_mip = 0;
    u32 base_layer = 0;
    u32 num_mips = 1;
    u32 num_layers = 1;

    bool operator==(const SubresourceRange&) const = default;
};

// Description flags.
enum ImageInfoFlagBits : u32 {
    // Block-compressed format: sizes and pitches count in blocks of 4 x 4 texels.
    IMAGE_INFO_BLOCK = 1u << 3,
    IMAGE_INFO_DEPTH_STENCIL = 1u << 4,
};

struct ImageInfo {
    static constexpr u32 MAX_MIPS = 16;

    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    u32 props = 0; // ImageInfoFlagBits
    u32 mips = 1;
    u32 layers = 1;
    vk::Extent3D size{1, 1, 1};
    // Host sample count (1 when guest multisampling is off) and the guest's own.
    u32 num_samples = 1;
    u32 guest_num_samples = 1;
    u32 pitch = 0;
    std::array<u32, MAX_MIPS> mip_pitch{};
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    u64 guest_address = 0;
    u64 guest_size = 0;

    bool IsBlockCompressed() const {
        return props & IMAGE_INFO_BLOCK;
    }
    bool IsDepthStencil() const {
        return props & IMAGE_INFO_DEPTH_STENCIL;
    }
};

} // namespace VideoCore
