/*
 * Turns a display buffer, colour target, depth target or texture description into one record of
 * host format, extents, sample counts and guest byte layout. Display buffers and textures get
 * their layout from UpdateSize, which walks the levels and picks linear, micro-tiled or
 * macro-tiled arithmetic by array mode; the two target constructors take the size of level 0 from
 * registers. A size is stored through SetGuestSize, and a surface that cannot be laid out ends in
 * Refuse with no format, size or levels. MipOf and SliceOf then compare two finished records by
 * address, pitch and extent to find one surface inside another, so they need `mips_layout` filled
 * in first.
 */
#include "video_core/texture_cache/image_info.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <tuple>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/libraries/kernel/kernel.h"
#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/resource.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/texture_cache/format_compatibility.h"

namespace VideoCore {

namespace {

using AmdGpu::ArrayMode;
using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;

constexpr u32 MICRO_TILE_SIZE = 8;
// Micro-tiled slices (times their thickness) fill whole 256-byte units.
constexpr u64 MICRO_TILED_SLICE_ALIGN = 256;

// Divides instead of masking, so the alignment may be any non-zero value, not just a power of two.
// 100 aligned to 64 gives 128; 0 stays 0.
constexpr u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The enhanced console mode's alternate tiling; this system never reports that mode.
bool UsesAltTiling(bool alt_bit) {
    return alt_bit && Libraries::Kernel::sceKernelIsNeoMode() != 0;
}

// The host format of a guest format pair, after the remapping that views of the surface share.
vk::Format RemappedSurfaceFormat(DataFormat data_format, NumberFormat number_format) {
    return Vulkan::LiverpoolToVK::SurfaceFormat(
        AmdGpu::EffectiveDataFormat(data_format),
        AmdGpu::EffectiveNumberFormat(number_format, data_format));
}

vk::Format ConvertPixelFormat(Libraries::VideoOut::PixelFormat format) {
    using Libraries::VideoOut::PixelFormat;
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
    case PixelFormat::A8B8G8R8Srgb:
        return vk::Format::eR8G8B8A8Srgb;
    // The three 10-bit formats share one UNORM host format, so the transfer function (sRGB or PQ)
    // is not carried by `pixel_format`.
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return vk::Format::eA2B10G10R10UnormPack32;
    case PixelFormat::A16R16G16B16Float:
        return vk::Format::eR16G16B16A16Sfloat;
    }
    UNREACHABLE_MSG("Unknown format={}", static_cast<u32>(format));
}

// Must agree with ConvertPixelFormat: four 16-bit floats take 64 bits, and the other formats it
// accepts take 32.
u32 DisplayFormatBits(Libraries::VideoOut::PixelFormat format) {
    return format == Libraries::VideoOut::PixelFormat::A16R16G16B16Float ? 64 : 32;
}

// Changes the host count only. The guest bytes still hold every fragment, so layout code uses
// `num_fragments` and not this result.
u32 SamplesOf(u32 fragments) {
    return AmdGpu::no_msaa ? 1 : fragments;
}

// Linear rows: the pitch grows by its alignment until a slice (all fragments) fills whole
// size-alignment units. Returns {pitch, slice bytes}.
std::pair<u32, u64> LinearAlignedSlice(u32 width, u32 height, u32 fragments, u32 bits) {
    // `bytes` is a divisor just below, so `bits` must not be zero; the constructors turn away
    // formats without bits before they get here.
    const u32 bytes = (bits + 7) / 8;
    const u32 pitch_align = std::max(8u, 64u / bytes);
    // Counted in elements, not bytes: at 32 bits it is 64 elements, which is 256 bytes.
    const u64 size_align = std::max(64u, 256u / bytes);
    u64 pitch = AlignUp(width, pitch_align);
    // A 100x1 slice of 32-bit elements starts at pitch 112; 112 is no multiple of 64, so one more
    // step of 16 gives 128 and a slice of 512 bytes. The loop ends because some multiple of the
    // pitch alignment is always a multiple of the size alignment.
    while ((u64{height} * fragments * pitch) % size_align != 0) {
        pitch += pitch_align;
    }
    return {static_cast<u32>(pitch), (pitch * height * fragments * bits + 7) / 8};
}

// Micro-tiled rows: whole 8x8 tiles, the pitch growing by a tile until `thickness` slices fill
// whole 256-byte units. Returns {pitch, height, slice bytes}.
MacroTiledSize MicroTiledSlice(u32 width, u32 height, u32 thickness, u32 fragments, u32 bits) {
    u64 pitch = AlignUp(width, MICRO_TILE_SIZE);
    const u64 tiled_height = AlignUp(height, MICRO_TILE_SIZE);
    u64 slice = pitch * tiled_height * fragments * bits / 8;
    // 20x4 elements of 8 bits become 24x8, or 192 bytes, so a thin slice grows to pitch 32 and 256
    // bytes. With a thickness of 4 the same slice already gives 768 bytes and keeps pitch 24.
    while ((slice * thickness) % MICRO_TILED_SLICE_ALIGN != 0) {
        pitch += MICRO_TILE_SIZE;
        slice = pitch * tiled_height * fragments * bits / 8;
    }
    return {static_cast<u32>(pitch), static_cast<u32>(tiled_height), slice};
}

// [log2 samples][tile mode][bits index: 8, 16, 32, 64, 128]; zero for modes that are not
// macro-tiled.
using ExtentRow = std::array<Extent2D, 5>;
using ModeRows = std::array<ExtentRow, 4>;

constexpr Extent2D E256x256{256, 256}, E256x128{256, 128}, E128x128{128, 128}, E128x64{128, 64},
    E64x64{64, 64};

constexpr ExtentRow Same(Extent2D e) {
    return {e, e, e, e, e};
}
constexpr ModeRows SameForAllSamples(ExtentRow row) {
    return {row, row, row, row};
}

// Value-initialised, so each extent is {0, 0}, the mark for a mode without macro tiles.
constexpr ModeRows NOT_MACRO_TILED{};
constexpr ModeRows DEPTH_64 = SameForAllSamples(Same(E256x128));
constexpr ModeRows DEPTH_128 = {{{E256x128, E128x128, E128x128, E128x128, E128x128},
                                 Same(E128x128), Same(E128x128), Same(E128x128)}};
constexpr ModeRows DEPTH_256 = {{{E256x128, E128x128, E128x64, E128x64, E128x64},
                                 {E128x128, E128x64, E128x64, E128x64, E128x64},
                                 Same(E128x64), Same(E128x64)}};
// To read a table, take the row by samples and the column by bits: 4 samples at 32 bits is row 2,
// column 2, here 64x64.
constexpr ModeRows DEPTH_1K = {{{E256x128, E128x128, E128x64, E128x64, E64x64},
                                {E128x128, E128x64, E128x64, E64x64, E64x64},
                                {E128x64, E128x64, E64x64, E64x64, E64x64},
                                {E128x64, E64x64, E64x64, E64x64, E64x64}}};
constexpr ModeRows DEPTH_PRT_256 = {{{E256x256, E256x128, E128x128, E128x128, E128x128},
                                     {E256x128, E128x128, E128x128, E128x128, E128x128},
                                     Same(E128x128), Same(E128x128)}};
constexpr ModeRows DEPTH_PRT_1K = {{{E256x256, E256x128, E128x128, E128x64, E64x64},
                                    {E256x128, E128x128, E128x64, E64x64, E64x64},
                                    {E128x128, E128x64, E64x64, E64x64, E64x64},
                                    {E128x64, E64x64, E64x64, E64x64, E64x64}}};
constexpr ModeRows THIN_2D = {{{E256x128, E128x128, E128x64, E128x64, E64x64},
                               {E128x128, E128x64, E128x64, E64x64, E64x64},
                               {E128x64, E128x64, E128x64, E64x64, E64x64},
                               {E128x64, E128x64, E128x64, E64x64, E64x64}}};
constexpr ModeRows THIN_PRT = {{{E256x256, E256x128, E128x128, E128x64, E64x64},
                                {E256x128, E128x128, E128x64, E64x64, E64x64},
                                {E128x128, E128x128, E128x64, E64x64, E64x64},
                                {E128x128, E128x128, E128x64, E64x64, E64x64}}};
// Thick modes have one row for all sample counts, so only the element size picks the extent.
constexpr ModeRows THICK =
    SameForAllSamples({E128x64, E128x64, E64x64, E64x64, E64x64});
constexpr ModeRows THICK_PRT =
    SameForAllSamples({E128x128, E128x64, E64x64, E64x64, E64x64});
constexpr ModeRows XTHICK = SameForAllSamples({E128x64, E64x64, E64x64, E64x64, E64x64});

// GetMacroTileExtents uses the numeric tile mode as the index, so the order must follow the enum
// values. A moved entry would silently give one mode the sizes of another. The array's length is
// also the bound for valid modes.
constexpr std::array<ModeRows, 27> MACRO_TILE_EXTENTS = {
    DEPTH_64,        // 0 Depth2DThin64
    DEPTH_128,       // 1 Depth2DThin128
    DEPTH_256,       // 2 Depth2DThin256
    DEPTH_256,       // 3 Depth2DThin512
    DEPTH_1K,        // 4 Depth2DThin1K
    NOT_MACRO_TILED, // 5 Depth1DThin
    DEPTH_PRT_256,   // 6 Depth2DThinPrt256
    DEPTH_PRT_1K,    // 7 Depth2DThinPrt1K
    NOT_MACRO_TILED, // 8 DisplayLinearAligned
    NOT_MACRO_TILED, // 9 Display1DThin
    THIN_2D,         // 10 Display2DThin
    THIN_PRT,        // 11 DisplayThinPrt
    THIN_PRT,        // 12 Display2DThinPrt
    NOT_MACRO_TILED, // 13 Thin1DThin
    THIN_2D,         // 14 Thin2DThin
    THIN_2D,         // 15 Thin3DThin
    THIN_PRT,        // 16 ThinThinPrt
    THIN_PRT,        // 17 Thin2DThinPrt
    THIN_PRT,        // 18 Thin3DThinPrt
    NOT_MACRO_TILED, // 19 Thick1DThick
    THICK,           // 20 Thick2DThick
    THICK,           // 21 Thick3DThick
    THICK_PRT,       // 22 ThickThickPrt
    THICK_PRT,       // 23 Thick2DThickPrt
    THICK_PRT,       // 24 Thick3DThickPrt
    XTHICK,          // 25 Thick2DXThick
    XTHICK,          // 26 Thick3DXThick
};

// The enhanced mode's table. That mode is never reported, so the alternate extents are those of
// the base table; a device in that mode would need its own values here.
constexpr const std::array<ModeRows, 27>& ALT_MACRO_TILE_EXTENTS = MACRO_TILE_EXTENTS;

// A data format the guest GPU lays nothing out in: one without a name, or without bits
// (FormatInvalid). Its sizes would divide by zero or miss the tables.
bool IsSizedDataFormat(DataFormat format) {
    // The name check runs first, so only formats that pass it are asked for their bits. The bits
    // tested are those of the remapped format, the same figure the constructors store in
    // `num_bits`.
    return AmdGpu::IsValidDataFormat(format) &&
           AmdGpu::NumBitsPerBlock(AmdGpu::EffectiveDataFormat(format)) != 0;
}

u32 NextPow2(u32 value) {
    // 5 becomes 8, while 0 and 1 become 1, so a dimension shifted away at a small level still
    // counts as one element.
    return value < 2 ? 1 : std::bit_ceil(value);
}

// Bits per 4x4 block shift: block-compressed pitches and extents count texels, four per block.
u32 BlockShift(const ImageInfo& info) {
    // Lets MipOf and SliceOf compare a compressed surface with one whose element is a whole block:
    // 256 texels shifted by 2 equal 64 elements.
    return info.props.is_block ? 2 : 0;
}

} // namespace

Extent2D GetMacroTileExtents(TileMode tile_mode, u32 num_bits, u32 num_samples, bool alt_tile) {
    ASSERT(num_samples <= 8);
    // Counts 1, 2, 4 and 8 select rows 0 to 3. The count must be at least 1, since zero has no
    // row.
    const u32 sample_index = std::bit_width(num_samples) - 1;
    const u32 mode = static_cast<u32>(tile_mode);
    // 8 bits has 28 leading zeros and gives 0; 128 bits has 24 and gives 4. Anything below 8 bits
    // goes negative and wraps to a huge unsigned value, so the single test against 4 covers both
    // ends.
    const u32 bits_index = 28 - std::countl_zero(num_bits);
    if (mode >= MACRO_TILE_EXTENTS.size() || bits_index > 4) {
        return {};
    }
    const auto& table = alt_tile ? ALT_MACRO_TILE_EXTENTS : MACRO_TILE_EXTENTS;
    return table[mode][sample_index][bits_index];
}

MacroTiledSize ImageSizeMacroTiled(u32 width, u32 height, u32 thickness, u32 num_bits,
                                   u32 num_samples, TileMode tile_mode, u32 mip, bool alt_tile) {
    const Extent2D macro = GetMacroTileExtents(tile_mode, num_bits, num_samples, alt_tile);
    // A zero extent would make AlignUp divide by zero, so callers must check for a macro-tiled
    // array mode first.
    ASSERT(macro.width != 0 && macro.height != 0);
    // Level 0 is never demoted: it is padded to a whole macro tile however small it is. With
    // 128x64 macro tiles, a 100x50 level 0 becomes 128x64, while a later level of 64x64 is laid
    // out micro-tiled. MacroTiledLevels applies the same test, and the two must stay in step.
    if (mip > 0 && (width < macro.width || height < macro.height)) {
        return MicroTiledSlice(width, height, thickness, num_samples, num_bits);
    }
    const u64 pitch = AlignUp(width, macro.width);
    const u64 aligned_height = AlignUp(height, macro.height);
    // The size is that of one slice. UpdateSize multiplies it by depth and layers.
    return {static_cast<u32>(pitch), static_cast<u32>(aligned_height),
            (u64{num_bits} * num_samples * pitch * aligned_height + 7) / 8};
}

ImageInfo::ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, u64 cpu_address) {
    const auto& attrib = group.attrib;
    const bool tiled = attrib.tiling_mode == Libraries::VideoOut::TilingMode::Tile;
    props.is_tiled = tiled;
    tile_mode = tiled ? TileMode::Display2DThin : TileMode::DisplayLinearAligned;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    pixel_format = ConvertPixelFormat(attrib.pixel_format);
    type = ImageType::Color2D;
    size.width = attrib.width;
    size.height = attrib.height;
    num_bits = DisplayFormatBits(attrib.pixel_format);
    // 128 is the macro-tile width of Display2DThin at both 32 and 64 bits with one sample, so a
    // width of 1366 gets a pitch of 1408. The height is left as given here and aligned in
    // UpdateSize, where 1080 rows become 1088.
    pitch = tiled ? static_cast<u32>(AlignUp(attrib.width, 128)) : attrib.width;
    guest_address = cpu_address;
    // Has to come last, because it reads the modes, pitch, height and element size set above, and
    // the address for its error message.
    UpdateSize();
}

ImageInfo::ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint) {
    // Linear-general is flagged apart from the tile mode index and takes precedence over it.
    tile_mode = buffer.IsLinearGeneral() ? TileMode::DisplayLinearGeneral
                                         : TileMode(buffer.TileModeIndex());
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    props.is_tiled =
        tile_mode != TileMode::DisplayLinearAligned && tile_mode != TileMode::DisplayLinearGeneral;
    const DataFormat data_format = buffer.GetDataFmt();
    // Comes before the format conversion and any size arithmetic, which need a format with a
    // non-zero element size.
    if (!IsSizedDataFormat(data_format)) {
        RefuseUnsizedFormat("Render target", u64{buffer.base_address} << 8, data_format);
        return;
    }
    pixel_format = RemappedSurfaceFormat(data_format, buffer.GetNumberFmt());
    num_bits = AmdGpu::NumBitsPerBlock(AmdGpu::EffectiveDataFormat(data_format));
    num_fragments = 1u << buffer.NumFragmentsLog2();
    num_samples = SamplesOf(num_fragments);
    type = ImageType::Color2D;

    const u32 register_pitch = (buffer.PitchTileMax() + 1) * MICRO_TILE_SIZE;
    const u64 slice_texels = u64{buffer.SliceTileMax() + 1} * MICRO_TILE_SIZE * MICRO_TILE_SIZE;
    // The registers hold tile counts minus one. 239 gives a pitch of 1920, and 32639 gives 2088960
    // texels, so the height is 1088. A slice shorter than one row rounds down to height 0, which
    // RefuseEmptyTarget catches when there is no hint.
    const u32 register_height = static_cast<u32>(slice_texels / register_pitch);
    // The registers describe the padded surface, while the hint can give the unpadded size, such
    // as 1080 rows of 1088. The pitch still comes from the register, as it decides where rows lie
    // in memory.
    if (hint.raw != 0) {
        size.width = hint.Width();
        size.height = hint.Height();
    } else {
        size.width = register_pitch;
        size.height = register_height;
    }
    pitch = register_pitch;
    resources.layers = buffer.SliceMax() + 1;
    // The register counts 256-byte units. Widening before the shift keeps the upper address bits.
    guest_address = u64{buffer.base_address} << 8;
    if (buffer.IsLinearGeneral()) {
        // The base register cannot express the low eight address bits, so for linear-general
        // surfaces they come from the view register.
        guest_address |= buffer.view & 0xFF;
    }
    // Shared by all colour targets, so the warning appears once per run. The check sits after the
    // address is set, so that the message can show it.
    static std::atomic<bool> empty_warned{false};
    if (RefuseEmptyTarget("Render target", empty_warned)) {
        return;
    }

    if (buffer.FastClearEnabled()) {
        meta_info.cmask_address = u64{buffer.cmask_base} << 8;
    }
    if (buffer.CompressionEnabled()) {
        meta_info.fmask_address = u64{buffer.fmask_base} << 8;
    }

    // Only level 0 is laid out; the registers give its size directly.
    u64 bytes = 0;
    u32 level_height = 0;
    if (props.is_tiled) {
        // Tiled slices take their size from the slice register, padding included: 2088960 texels
        // of 32 bits with one fragment and one layer are 8355840 bytes.
        bytes = u64{AmdGpu::NumBitsPerBlock(data_format) / 8} * slice_texels * num_fragments *
                resources.layers;
        level_height = register_height;
    } else {
        const u64 slice_bytes =
            LinearAlignedSlice(register_pitch, size.height, num_fragments, num_bits).second;
        bytes = resources.layers * slice_bytes;
        level_height = size.height;
    }
    // On failure SetGuestSize has already cleared the layout, and writing level 0 then would give
    // a refused surface a level again.
    if (SetGuestSize(bytes)) {
        mips_layout[0] = {guest_size, register_pitch, level_height, 0};
    }
    alt_tile = UsesAltTiling(buffer.AltTileMode());
}

ImageInfo::ImageInfo(const AmdGpu::DepthBuffer& buffer, u32 num_slices, u64 htile_address,
                     AmdGpu::CbDbExtent hint, bool write_buffer) {
    tile_mode = TileMode(buffer.TileModeIndex());
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    props.is_tiled = true;
    props.is_depth = true;
    props.has_stencil = buffer.GetStencilFormat() == AmdGpu::DepthBuffer::StencilFormat::Stencil8;
    pixel_format = Vulkan::LiverpoolToVK::DepthFormat(buffer.GetZFormat(), buffer.GetStencilFormat());
    // Stencil lies at its own address and is not part of the element size, so a depth format with
    // stencil still counts 32 or 16 bits.
    num_bits = buffer.GetZFormat() == AmdGpu::DepthBuffer::ZFormat::Z32Float ? 32 : 16;
    num_fragments = buffer.NumSamples();
    num_samples = SamplesOf(num_fragments);
    type = ImageType::Color2D;
    resources.layers = num_slices;

    const u32 register_pitch = (buffer.PitchTileMax() + 1) * MICRO_TILE_SIZE;
    const u32 register_height = (buffer.HeightTileMax() + 1) * MICRO_TILE_SIZE;
    if (hint.raw != 0) {
        size.width = hint.Width();
        size.height = hint.Height();
    } else {
        size.width = register_pitch;
        size.height = register_height;
    }
    pitch = register_pitch;
    // Zero means the target has no HTILE metadata in use.
    meta_info.htile_address = buffer.TileSurfaceEnabled() ? htile_address : 0;
    const u32 z_base = write_buffer ? buffer.z_write_base : buffer.z_read_base;
    const u32 stencil_base = write_buffer ? buffer.stencil_write_base : buffer.stencil_read_base;
    guest_address = u64{z_base} << 8;
    stencil_address = u64{stencil_base} << 8;
    // Separate from the flag for colour targets, so a warning about one kind does not silence the
    // other.
    static std::atomic<bool> empty_warned{false};
    if (RefuseEmptyTarget("Depth target", empty_warned)) {
        return;
    }

    // One byte per texel for a single slice. It is set after the empty check, so an empty target
    // keeps a stencil size of 0.
    stencil_size = pitch * size.height;
    if (SetGuestSize(buffer.GetDepthSliceSize() * resources.layers)) {
        mips_layout[0] = {guest_size, pitch, register_height, 0};
    }
}

ImageInfo::ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& desc) {
    tile_mode = image.tiling_index();
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const DataFormat data_format = image.data_format();
    if (!IsSizedDataFormat(data_format)) {
        // The address is passed in because `guest_address` has not been set yet at this point.
        RefuseUnsizedFormat("Texture", image.base_address() << 8, data_format);
        return;
    }
    pixel_format = RemappedSurfaceFormat(data_format, image.num_format());
    if (desc.is_depth) {
        pixel_format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(pixel_format);
        props.is_depth = true;
    }

    const ImageType raw_type = image.type();
    // Cubes, arrays and multisampled images fold into the plain type, and the difference lives on
    // in `layers` and `num_fragments`. MipOf and SliceOf can then match a cube face with a 2D
    // target. `raw_type` is kept for the decisions below that need the original.
    switch (raw_type) {
    case ImageType::Cube:
    case ImageType::Color2DArray:
    case ImageType::Color2DMsaa:
    case ImageType::Color2DMsaaArray:
        type = ImageType::Color2D;
        break;
    case ImageType::Color1DArray:
        type = ImageType::Color1D;
        break;
    default:
        type = raw_type;
        break;
    }
    const bool multisampled =
        raw_type == ImageType::Color2DMsaa || raw_type == ImageType::Color2DMsaaArray;

    props.is_volume = type == ImageType::Color3D;
    props.is_tiled =
        tile_mode != TileMode::DisplayLinearAligned && tile_mode != TileMode::DisplayLinearGeneral;
    props.is_pow2 = image.pow2pad();
    props.is_block = data_format >= DataFormat::FormatBc1 && data_format <= DataFormat::FormatBc7;

    size.width = image.width() + 1;
    size.height = image.height() + 1;
    // The descriptor's depth field has two uses: the last slice of a volume here, and the last
    // layer (or cube) for other types below.
    size.depth = type == ImageType::Color3D ? image.depth() + 1 : 1;
    pitch = image.pitch() + 1;

    // For multisampled images the last-level field holds log2 of the sample count instead, so they
    // have exactly one level.
    resources.levels = multisampled ? 1 : image.last_level() + 1;
    if (type == ImageType::Color3D) {
        resources.layers = 1;
    } else {
        u32 layers = image.depth() + 1;
        if (raw_type == ImageType::Cube) {
            layers *= 6;
        }
        // Rounding follows the multiplication by faces: one padded cube has 6 faces and takes up 8
        // layers.
        if (image.pow2pad() && layers >= 2) {
            layers = std::bit_ceil(layers);
        }
        resources.layers = layers;
    }
    num_fragments = multisampled ? 1u << image.last_level() : 1;
    num_samples = SamplesOf(num_fragments);
    guest_address = image.base_address() << 8;
    // Must precede UpdateSize, since GetMacroTileExtents asserts on more than 8 samples.
    if (num_fragments > MAX_SAMPLES) {
        // The field holds up to 2^15; the guest GPU lays out at most 8 samples.
        LOG_ERROR("Render.Vulkan",
                  "Texture at {:#x} has {} samples, more than {}; it is not created",
                  guest_address, num_fragments, MAX_SAMPLES);
        Refuse();
        return;
    }

    num_bits = AmdGpu::NumBitsPerBlock(AmdGpu::EffectiveDataFormat(data_format));
    bank_swizzle = image.GetBankSwizzle();
    alt_tile = UsesAltTiling(image.alt_tiling());
    UpdateSize();
}

Extent3D ImageInfo::LevelExtent(u32 mip) const {
    // The width starts from the pitch, not from `size.width`, because the rows in memory are that
    // long.
    u32 w = pitch >> mip;
    u32 h = size.height >> mip;
    if (props.is_block) {
        // Blocks are counted after the shift and rounded up: a pitch of 20 texels is 10 at level
        // 1, hence 3 blocks, which power-of-two padding then makes 4.
        w = (w + 3) / 4;
        h = (h + 3) / 4;
    }
    u32 d = size.depth >> mip;
    if (props.is_pow2) {
        return {NextPow2(w), NextPow2(h), NextPow2(d)};
    }
    return {std::max(w, 1u), std::max(h, 1u), std::max(d, 1u)};
}

u32 ImageInfo::MacroTiledLevels() const {
    if (!AmdGpu::IsMacroTiled(array_mode)) {
        return 0;
    }
    const Extent2D macro = GetMacroTileExtents(tile_mode, num_bits, num_fragments, alt_tile);
    // Level 0 counts without a test, as in ImageSizeMacroTiled. For 512x512 with 128x64 macro
    // tiles, levels 0 to 2 qualify and level 3, at 64x64, stops the loop, giving 3.
    u32 levels = 1;
    while (levels < std::min(resources.levels, MAX_MIPS)) {
        const Extent3D extent = LevelExtent(levels);
        if (extent.width < macro.width || extent.height < macro.height) {
            break;
        }
        ++levels;
    }
    return levels;
}

void ImageInfo::UpdateSize() {
    mips_layout = {};
    u64 total = 0;
    const u32 levels = std::min(resources.levels, MAX_MIPS);
    // Built aside and published only when all levels fit, so a surface refused halfway leaves no
    // partial layout.
    std::array<MipInfo, MAX_MIPS> layout{};
    for (u32 mip = 0; mip < levels; ++mip) {
        const Extent3D extent = LevelExtent(mip);
        u64 depth = extent.depth;
        u32 level_pitch = 0;
        u32 level_height = 0;
        u64 slice_bytes = 0;
        switch (array_mode) {
        case ArrayMode::ArrayLinearAligned:
            std::tie(level_pitch, slice_bytes) =
                LinearAlignedSlice(extent.width, extent.height, num_fragments, num_bits);
            level_height = extent.height;
            break;
        case ArrayMode::ArrayLinearGeneral:
            // Rows of exactly the given pitch, without alignment.
            level_pitch = extent.width;
            level_height = extent.height;
            slice_bytes = (u64{level_pitch} * level_height * num_fragments * num_bits + 7) / 8;
            break;
        default: {
            const u32 thickness = AmdGpu::GetMicroTileThickness(array_mode);
            // Thick tiles store several slices together, so depth is padded to whole tiles: 5
            // slices at a thickness of 4 occupy 8.
            depth = AlignUp(depth, thickness);
            const MacroTiledSize level =
                AmdGpu::IsMacroTiled(array_mode)
                    ? ImageSizeMacroTiled(extent.width, extent.height, thickness, num_bits,
                                          num_fragments, tile_mode, mip, alt_tile)
                    : MicroTiledSlice(extent.width, extent.height, thickness, num_fragments,
                                      num_bits);
            level_pitch = level.pitch;
            level_height = level.height;
            slice_bytes = level.size;
            break;
        }
        }
        if (props.is_block) {
            // The layout counts blocks; the level records texels. Linear-general rows keep their
            // exact size.
            const u32 minimum = array_mode == ArrayMode::ArrayLinearGeneral ? 0 : 32;
            // Only the recorded figures are raised; the byte size was already fixed from blocks. A
            // linear-aligned level one block high records 32 rows instead of 4.
            level_pitch = std::max(level_pitch * 4, minimum);
            level_height = std::max(level_height * 4, minimum);
        }
        // All layers of a level lie together before the next level starts. MipOf and SliceOf
        // depend on this when they divide a level's size by the layer count to get the layer
        // stride.
        const u64 level_size = slice_bytes * depth * resources.layers;
        // Tested in 64 bits before the narrowing casts below. SetGuestSize gets the oversized
        // total only to log it and refuse the surface.
        if (total + level_size > std::numeric_limits<u32>::max()) {
            SetGuestSize(total + level_size);
            return;
        }
        layout[mip] = {static_cast<u32>(level_size), level_pitch, level_height,
                       static_cast<u32>(total)};
        total += level_size;
    }
    mips_layout = layout;
    SetGuestSize(total);
}

bool ImageInfo::SetGuestSize(u64 bytes) {
    // The largest accepted size is one byte short of 4 GiB, as 4 GiB itself does not fit in 32
    // bits.
    if (bytes <= std::numeric_limits<u32>::max()) {
        guest_size = static_cast<u32>(bytes);
        return true;
    }
    LOG_ERROR("Render.Vulkan",
              "Surface at {:#x} of {:#x} bytes ({}x{}x{}, {} levels, {} layers, tile mode {}) is "
              "larger than 4 GiB; it is not created",
              guest_address, bytes, size.width, size.height, size.depth, resources.levels,
              resources.layers, AmdGpu::NameOf(tile_mode));
    Refuse();
    return false;
}

void ImageInfo::RefuseUnsizedFormat(const char* what, u64 address, DataFormat format) {
    // Recorded although the surface is refused, so the record still tells where it lies.
    guest_address = address;
    LOG_ERROR("Render.Vulkan", "{} at {:#x} has data format {}, which has no size; it is not created",
              what, address, format);
    Refuse();
}

bool ImageInfo::RefuseEmptyTarget(const char* what, std::atomic<bool>& warned) {
    if (size.width != 0 && size.height != 0) {
        return false;
    }
    // A target register set of no area: there is no host image of that size to render into.
    if (!warned.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render.Vulkan", "{} at {:#x} is {}x{}; it is not created, and its draws are skipped",
                    what, guest_address, size.width, size.height);
    }
    Refuse();
    return true;
}

// The address and extents stay as they were; the undefined format, zero size and empty layout mark
// the surface as having nothing to create.
void ImageInfo::Refuse() {
    refused = true;
    pixel_format = vk::Format::eUndefined;
    guest_size = 0;
    mips_layout = {};
}

bool ImageInfo::IsCompatible(const ImageInfo& info) const {
    // The format test may hold in one direction only, so it is asked both ways and the result does
    // not depend on which image is the caller.
    return (IsVulkanFormatCompatible(pixel_format, info.pixel_format) ||
            IsVulkanFormatCompatible(info.pixel_format, pixel_format)) &&
           num_samples == info.num_samples && num_bits == info.num_bits;
}

s32 ImageInfo::MipOf(const ImageInfo& info) const {
    // Equal array modes are required, because the same bytes mean different texels under another
    // tiling.
    if (!IsCompatible(info) || array_mode != info.array_mode || resources.levels != 1) {
        return -1;
    }
    const u32 this_shift = BlockShift(*this);
    const u32 other_shift = BlockShift(info);
    for (u32 mip = 0; mip < std::min(info.resources.levels, MAX_MIPS); ++mip) {
        const MipInfo& level = info.mips_layout[mip];
        const u64 start = info.guest_address + level.offset;
        // The range is half open, so a level of size 0, as in a refused surface, never matches.
        if (guest_address < start || guest_address >= start + level.size) {
            continue;
        }
        const u64 layer_stride = level.size / info.resources.layers;
        // The image must start exactly on a layer. A volume has one layer, so there it must start
        // at the beginning of the level. The zero test comes first to keep the remainder from
        // dividing by zero.
        if (layer_stride == 0 || (guest_address - start) % layer_stride != 0 ||
            (pitch >> this_shift) != (level.pitch >> other_shift)) {
            continue;
        }
        const auto extent_of = [](u32 value, u32 shift) { return std::max(1u, value >> shift); };
        // Compared in elements: a block-compressed 256-wide surface at level 2 is shifted by 4 and
        // gives 16, which matches an uncompressed image 16 wide.
        if (extent_of(info.size.width, mip + other_shift) != extent_of(size.width, this_shift) ||
            extent_of(info.size.height, mip + other_shift) != extent_of(size.height, this_shift)) {
            return -1;
        }
        // A 2D image can overlay a volume level only when its layers stand for all depth slices of
        // that level.
        if (info.type == ImageType::Color3D && type == ImageType::Color2D) {
            return extent_of(info.size.depth, mip) == resources.layers ? static_cast<s32>(mip) : -1;
        }
        return info.type == type ? static_cast<s32>(mip) : -1;
    }
    return -1;
}

s32 ImageInfo::SliceOf(const ImageInfo& info, s32 mip) const {
    // The range check on `mip` precedes the cast and the array access, so the -1 of a failed MipOf
    // can be passed straight in.
    if (!IsCompatible(info) || type != info.type || mip < 0 || mip >= static_cast<s32>(MAX_MIPS)) {
        return -1;
    }
    const u32 this_shift = BlockShift(*this);
    const u32 other_shift = BlockShift(info);
    const u32 level_index = static_cast<u32>(mip);
    const MipInfo& level = info.mips_layout[level_index];
    const auto extent_of = [](u32 value, u32 shift) { return std::max(1u, value >> shift); };
    if (extent_of(info.size.width, level_index + other_shift) != extent_of(size.width, this_shift) ||
        extent_of(info.size.height, level_index + other_shift) !=
            extent_of(size.height, this_shift) ||
        extent_of(level.pitch, other_shift) != extent_of(pitch, this_shift)) {
        return -1;
    }
    const u64 layer_stride = level.size / info.resources.layers;
    // The image must span whole layers of the level, and both sizes must be non-zero because each
    // is used as a divisor.
    if (layer_stride == 0 || guest_size == 0 || guest_size % layer_stride != 0) {
        return -1;
    }
    const u64 start = info.guest_address + level.offset;
    if (guest_address < start || (guest_address - start) % guest_size != 0) {
        return -1;
    }
    // With a layer stride and image size of 0x10000, an image 0x30000 past the level's start is
    // slice 3.
    return static_cast<s32>((guest_address - start) / guest_size);
}

} // namespace VideoCore
