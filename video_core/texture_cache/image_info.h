// How one guest surface is laid out in guest memory: its host format, extent, levels, layers and
// samples, its tiling, where each mip level lies and the guest range the whole surface covers.
// Built from the four guest descriptions a surface comes from, and compared by the texture cache
// when it looks images up, merges and aliases them.
#pragma once

#include <array>
#include <atomic>
#include <utility>

#include "common/types.h"
#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/tiling.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/texture_cache/tile.h"

namespace AmdGpu {
struct CbDbExtent;
struct ColorBuffer;
struct DepthBuffer;
struct Image;
} // namespace AmdGpu

namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Shader {
struct ImageResource;
}

namespace VideoCore {

struct SubresourceRange {
    u32 base_mip = 0;
    u32 base_layer = 0;
    u32 num_mips = 1;
    u32 num_layers = 1;

    bool operator==(const SubresourceRange&) const = default;
};

struct Extent2D {
    u32 width = 0;
    u32 height = 0;

    bool operator==(const Extent2D&) const = default;
};

struct Extent3D {
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;

    bool operator==(const Extent3D&) const = default;
};

// Pitch and height (elements) and bytes of one level of a macro-tiled surface.
struct MacroTiledSize {
    u32 pitch = 0;
    u32 height = 0;
    u64 size = 0;

    bool operator==(const MacroTiledSize&) const = default;
};

// Macro-tile width and height in elements of `num_bits` bits (8 to 128); {0, 0} for tile modes
// that are not macro-tiled. More than 8 samples is an invariant violation.
Extent2D GetMacroTileExtents(AmdGpu::TileMode tile_mode, u32 num_bits, u32 num_samples,
                             bool alt_tile);

// One level of a macro-tiled surface; levels below one macro tile are laid out micro-tiled.
MacroTiledSize ImageSizeMacroTiled(u32 width, u32 height, u32 thickness, u32 num_bits,
                                   u32 num_samples, AmdGpu::TileMode tile_mode, u32 mip, bool alt_tile);

struct ImageInfo {
    static constexpr u32 MAX_MIPS = 16;
    static constexpr u32 MAX_SAMPLES = 8;

    struct MetaInfo {
        u64 cmask_address = 0;
        u64 fmask_address = 0;
        u64 htile_address = 0;
        u32 htile_clear_mask = ~0u;
    };

    struct Props {
        u32 is_volume : 1 = 0;
        u32 is_tiled : 1 = 0;
        u32 is_pow2 : 1 = 0;
        u32 is_block : 1 = 0; // block-compressed: elements are 4x4 blocks
        u32 is_depth : 1 = 0;
        u32 has_stencil : 1 = 0;
        u32 : 26;
    };
    static_assert(sizeof(Props) == 4);

    struct Resources {
        u32 levels = 1;
        u32 layers = 1; // cube faces count as layers
    };

    ImageInfo() = default;
    // A display buffer at `cpu_address`.
    ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address);
    // A colour render target; a non-zero `hint` gives its width and height.
    ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint);
    // A depth/stencil target at its write bases (`write_buffer`) or its read bases.
    ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
              AmdGpu::CbDbExtent hint, bool write_buffer);
    // A texture as the shader's image resource uses it; one of more than MAX_SAMPLES samples is
    // refused.
    ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc);

    // Recomputes `mips_layout` and `guest_size` from the other fields. A surface of more than
    // 4 GiB is refused: it gets no format and no guest range.
    void UpdateSize();

    // Same sample count and element size, and formats compatible one way or the other.
    bool IsCompatible(const ImageInfo& info) const;
    // The level of `info` this one-level image lies at, or -1.
    s32 MipOf(const ImageInfo& info) const;
    // The array slice of level `mip` of `info` this image lies at, or -1.
    s32 SliceOf(const ImageInfo& info, s32 mip) const;

    // Width, height and depth of level `mip` before alignment, in elements (4x4 blocks for
    // block-compressed surfaces), after the power-of-two padding.
    Extent3D LevelExtent(u32 mip) const;
    // The leading levels of a macro-tiled surface that are laid out macro-tiled; the levels after
    // them are smaller than one macro tile and laid out micro-tiled. 0 for other surfaces.
    u32 MacroTiledLevels() const;

    bool IsRefused() const {
        return refused;
    }

    MetaInfo meta_info;
    Props props;
    vk::Format pixel_format = vk::Format::eUndefined;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    Resources resources;
    Extent3D size;
    u32 num_bits = 0;      // per element; per 4x4 block for block-compressed formats
    u32 num_samples = 1;   // of the host image: 1 while guest multisampling is off
    u32 num_fragments = 1; // of the guest surface; the layout counts these
    u32 pitch = 0;         // of level 0, in texels
    AmdGpu::TileMode tile_mode = AmdGpu::TileMode::DisplayLinearAligned;
    AmdGpu::ArrayMode array_mode = AmdGpu::ArrayMode::ArrayLinearAligned;
    std::array<MipInfo, MAX_MIPS> mips_layout{};
    u64 guest_address = 0;
    u32 guest_size = 0;
    u8 bank_swizzle = 0;
    bool alt_tile = false;
    u64 stencil_address = 0;
    u32 stencil_size = 0;

private:
    // Takes a computed guest size, refusing the surface when it does not fit in 32 bits.
    bool SetGuestSize(u64 bytes);
    // A surface that has no layout: no format and no guest range.
    void Refuse();
    // Refuses a render or depth target of no width or no height, with one Warning through
    // `warned`; true then.
    bool RefuseEmptyTarget(const char* what, std::atomic<bool>& warned);
    // Refuses a surface at `address` whose data format has no size, with an Error.
    void RefuseUnsizedFormat(const char* what, u64 address, AmdGpu::DataFormat format);

    bool refused = false;
};

} // namespace VideoCore
