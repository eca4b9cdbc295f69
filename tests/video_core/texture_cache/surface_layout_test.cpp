// Guest surface layouts from the four guest descriptions: level placement and guest sizes, the
// macro-tile table, the colour-target hint, guest fragments under guest multisampling off, the
// overlap comparisons, and the surfaces that have no layout rule of their own.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/videoout/buffer.h"
#include "shader_recompiler/resource.h"
#include "tests/support/gpu_stop.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile.h"

namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;
using AmdGpu::TileMode;
using VideoCore::Extent2D;
using VideoCore::ImageInfo;
using VideoCore::MipInfo;

// Turns small descriptors into guest register values, lets ImageInfo lay them out, and compares
// the result with sizes and offsets worked out by hand. Texture descriptors go through Sharp and
// Texture and colour targets through ColorTarget, while display and depth buffers are filled in by
// the tests themselves. ExpectLevels then checks the placement of the levels. Refused surfaces are
// checked through captured stderr or a forked child, because an error is logged and the process
// carries on. AmdGpu::no_msaa is global state that one test switches and must put back.
struct TextureDesc {
    DataFormat format = DataFormat::Format8_8_8_8;
    NumberFormat number = NumberFormat::Unorm;
    TileMode tile_mode = TileMode::Thin1DThin;
    ImageType type = ImageType::Color2D;
    u32 width = 1;
    u32 height = 1;
    u32 pitch = 0; // 0: the width
    u32 depth = 1; // depth, array size or cube count
    // Index of the last level, so 9 means ten levels. For Color2DMsaa the same field carries the
    // log2 of the sample count, so 3 means 8 samples and a single level.
    u32 last_level = 0;
    bool pow2pad = false;
    // In bytes. Sharp stores it in units of 256 bytes, so the low eight bits are lost and the
    // value has to be a multiple of 256.
    u64 address = 0x10000;
};

// Packs the descriptor the way the hardware reads it: width, height, pitch and depth are stored
// minus one, while the last level and the padding flag go in as they are. A size of 0 would
// therefore wrap around to the largest value of the field.
AmdGpu::Image Sharp(const TextureDesc& d) {
    AmdGpu::Image image{};
    image.set_base_address(d.address >> 8);
    image.set_data_format(d.format);
    image.set_num_format(d.number);
    image.set_width(d.width - 1);
    image.set_height(d.height - 1);
    // A pitch of 0 is replaced by the width before the subtraction, since 0 - 1 would wrap.
    image.set_pitch((d.pitch != 0 ? d.pitch : d.width) - 1);
    image.set_depth(d.depth - 1);
    image.set_last_level(d.last_level);
    image.set_tiling_index(d.tile_mode);
    image.set_pow2pad(d.pow2pad);
    image.set_type(d.type);
    return image;
}

// The default ImageResource adds no shader-side wishes, so the layout follows from the descriptor.
ImageInfo Texture(const TextureDesc& d) {
    return ImageInfo{Sharp(d), Shader::ImageResource{}};
}

// The defaults describe a 1920 x 1080 target of 32-bit texels: 240 tiles of 8 texels make the 1920
// of each row. Tests override just the fields they are about.
struct ColorDesc {
    u32 pitch_tiles = 240; // 8-texel tiles per row
    u32 height = 1080;
    u32 tile_mode = static_cast<u32>(TileMode::Display2DThin);
    bool linear_general = false;
    // Log2 of the fragment count: 2 stands for four fragments per texel.
    u32 fragments_log2 = 0;
    u32 slices = 1;
    DataFormat format = DataFormat::Format8_8_8_8;
};

// Encodes the description as raw registers. The base address counts 256-byte units, so 0x1000 is
// guest address 0x100000.
AmdGpu::ColorBuffer ColorTarget(const ColorDesc& d) {
    AmdGpu::ColorBuffer cb{};
    cb.base_address = 0x1000;
    cb.pitch = d.pitch_tiles - 1;
    // The slice register counts tiles of 64 texels, minus one. By default that is 1920 * 1080 / 64
    // - 1 = 32399, from which the layout recovers the height as 32400 * 64 / 1920 = 1080. The
    // division drops a remainder, so pitch_tiles * height should be a multiple of 8.
    cb.slice = d.pitch_tiles * 8 * d.height / 64 - 1;
    // The last slice starts at bit 13. For linear general targets the low bits hold an address
    // offset instead of a first slice, and 0x40 moves the surface by 64 bytes.
    cb.view = (d.slices - 1) << 13 | (d.linear_general ? 0x40 : 0);
    // The format takes the five bits from bit 2 on, directly below the linear flag in bit 7. A
    // code of 32 or more would spill into that flag.
    cb.info = static_cast<u32>(d.format) << 2 | (d.linear_general ? 1u << 7 : 0);
    cb.attrib = d.tile_mode | d.fragments_log2 << 15;
    return cb;
}

// Expected placement of each level, in order.
void ExpectLevels(const ImageInfo& info, const std::vector<MipInfo>& levels) {
    // Compares as many levels as are expected and no further, so a test that cares about the level
    // count has to check it separately. The fields of MipInfo are size, pitch, height and offset,
    // in that order.
    for (size_t m = 0; m < levels.size(); ++m) {
        EXPECT_EQ(info.mips_layout[m], levels[m])
            << "level " << m << ": size " << info.mips_layout[m].size << " pitch "
            << info.mips_layout[m].pitch << " height " << info.mips_layout[m].height << " offset "
            << info.mips_layout[m].offset;
    }
}

// Every level of a 1 x 1 texture still occupies a whole 8 x 8 micro tile. With 4 bytes per texel
// that is 256 bytes, so level m starts at 256 * m and ten levels end at 2560.
TEST(SurfaceLayout, MicroTiledLevelsOfOneTexelFillOneTileEach) {
    const ImageInfo info = Texture({.width = 1, .height = 1, .last_level = 9});
    ASSERT_EQ(info.resources.levels, 10u);
    for (u32 m = 0; m < 10; ++m) {
        EXPECT_EQ(info.mips_layout[m], (MipInfo{256, 8, 8, 256 * m})) << "level " << m;
    }
    EXPECT_EQ(info.guest_size, 2560u);
    EXPECT_EQ(info.num_bits, 32u);
    EXPECT_TRUE(info.props.is_tiled);
    EXPECT_EQ(info.array_mode, AmdGpu::ArrayMode::Array1DTiledThin1);
}

TEST(SurfaceLayout, DisplayBuffers) {
    using Libraries::VideoOut::PixelFormat;
    using Libraries::VideoOut::TilingMode;
    Libraries::VideoOut::BufferAttributeGroup group{};
    // The three sizes are width, height and pitch. Tiled and linear buffers share these values, so
    // the differences below come from the tiling mode.
    group.attrib = {PixelFormat::A8R8G8B8Srgb, TilingMode::Tile, 0, 1920, 1080, 1920, 0, 0, 0};
    const ImageInfo tiled{group, 0x20000000};
    EXPECT_EQ(tiled.tile_mode, TileMode::Display2DThin);
    EXPECT_TRUE(tiled.props.is_tiled);
    EXPECT_EQ(tiled.pitch, 1920u);
    EXPECT_EQ(tiled.num_bits, 32u);
    EXPECT_EQ(tiled.pixel_format, vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(tiled.guest_address, 0x20000000u);
    // Macro tiles of 128 x 64 texels: the height grows to 1088.
    ExpectLevels(tiled, {{1920 * 1088 * 4, 1920, 1088, 0}});
    EXPECT_EQ(tiled.guest_size, 1920u * 1088 * 4);

    // With linear rows the height stays at 1080, where the tiled buffer above had to fill 17 macro
    // tiles of 64 rows.
    group.attrib.tiling_mode = TilingMode::Linear;
    const ImageInfo linear{group, 0x20000000};
    EXPECT_EQ(linear.tile_mode, TileMode::DisplayLinearAligned);
    EXPECT_FALSE(linear.props.is_tiled);
    EXPECT_EQ(linear.pitch, 1920u);
    EXPECT_EQ(linear.guest_size, 1920u * 1080 * 4);

    // A tiled width that is no multiple of 128 is padded; the attribute's own pitch is not used.
    group.attrib = {PixelFormat::A2R10G10B10, TilingMode::Tile, 0, 1000, 64, 4096, 0, 0, 0};
    const ImageInfo padded{group, 0};
    // 1000 rounds up to eight macro tiles of 128 texels, which is 1024. Taking the attribute's
    // pitch would give 4096.
    EXPECT_EQ(padded.pitch, 1024u);
    EXPECT_EQ(padded.pixel_format, vk::Format::eA2B10G10R10UnormPack32);
}

// The half-float display format has a host format of its own, 64 bits per pixel.
TEST(SurfaceLayout, HalfFloatDisplayBuffers) {
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib = {Libraries::VideoOut::PixelFormat::A16R16G16B16Float,
                    Libraries::VideoOut::TilingMode::Tile, 0, 1920, 1080, 1920, 0, 0, 0};
    const ImageInfo info{group, 0x1000000};
    EXPECT_EQ(info.pixel_format, vk::Format::eR16G16B16A16Sfloat);
    EXPECT_EQ(info.num_bits, 64u);
    // 64-bit elements take macro tiles of 128 x 64 as well.
    EXPECT_EQ(info.guest_size, 1920u * 1088 * 8);
}

// The rounding enters the level sizes and nothing else. Depth 6 becomes 8 slices, 16 * 16 * 4 * 8
// = 8192 bytes, so level 1 starts at offset 8192. Its depth of 3 becomes 4 slices, 1024 bytes.
TEST(SurfaceLayout, ThickVolumesRoundTheirDepthToTheThickness) {
    const ImageInfo info = Texture({.tile_mode = TileMode::Thick1DThick,
                                    .type = ImageType::Color3D,
                                    .width = 16,
                                    .height = 16,
                                    .depth = 6,
                                    .last_level = 1});
    EXPECT_TRUE(info.props.is_volume);
    // The slices of a volume are counted in size.depth, which keeps the guest's 6, and not as
    // layers.
    EXPECT_EQ(info.resources.layers, 1u);
    EXPECT_EQ(info.size.depth, 6u);
    // Level 0: 8 slices of 16 x 16; level 1 (depth 3): 4 slices of 8 x 8.
    ExpectLevels(info, {{16 * 16 * 4 * 8, 16, 16, 0}, {8 * 8 * 4 * 4, 8, 8, 16 * 16 * 4 * 8}});
}

// Cubes count their faces as layers, so one cube has 6. The padding flag rounds the layer count up
// to a power of two as well: 6 becomes 8 and 3 becomes 4, while 1 already is one and stays.
TEST(SurfaceLayout, LayersOfCubesArraysAndPowerOfTwoPadding) {
    EXPECT_EQ(Texture({.type = ImageType::Cube, .width = 8, .height = 8, .pow2pad = true})
                  .resources.layers,
              8u);
    EXPECT_EQ(Texture({.type = ImageType::Cube, .width = 8, .height = 8}).resources.layers, 6u);
    EXPECT_EQ(Texture({.type = ImageType::Color2DArray, .depth = 3, .pow2pad = true})
                  .resources.layers,
              4u);
    EXPECT_EQ(Texture({.type = ImageType::Color2DArray, .depth = 1, .pow2pad = true})
                  .resources.layers,
              1u);
    const ImageInfo cube = Texture({.type = ImageType::Cube, .width = 8, .height = 8});
    // Cubes and 1D arrays are folded into their plain types. Code that needs the array part has to
    // read resources.layers.
    EXPECT_EQ(cube.type, ImageType::Color2D);
    EXPECT_EQ(Texture({.type = ImageType::Color1DArray, .depth = 2}).type, ImageType::Color1D);
    // Padded levels: 5 x 3 pads to 8 x 4 before the tiling rules.
    const ImageInfo padded = Texture({.width = 5, .height = 3, .pow2pad = true});
    EXPECT_EQ(padded.LevelExtent(0), (VideoCore::Extent3D{8, 4, 1}));
}

// The width of 100 first rounds up to a pitch of 128. With 4 rows a slice is 512 bytes, a multiple
// of 256, and the pitch stands. With 3 rows it would be 384 bytes, which is not, so the pitch
// grows to 256 and the slice to 768 bytes.
TEST(SurfaceLayout, LinearPitchGrowsUntilSlicesFillTheSizeAlignment) {
    const auto linear_8bit = [](u32 height) {
        return Texture({.format = DataFormat::Format8,
                        .tile_mode = TileMode::DisplayLinearAligned,
                        .width = 100,
                        .height = height});
    };
    const ImageInfo even = linear_8bit(4);
    ExpectLevels(even, {{128 * 4, 128, 4, 0}});
    EXPECT_FALSE(even.props.is_tiled);
    const ImageInfo odd = linear_8bit(3);
    ExpectLevels(odd, {{256 * 3, 256, 3, 0}});
}

TEST(SurfaceLayout, ColorTargets) {
    // Tiled: the size comes from the slice registers, 32-bit arithmetic of the raw format.
    const ImageInfo tiled{ColorTarget({}), AmdGpu::CbDbExtent{0}};
    EXPECT_EQ(tiled.size, (VideoCore::Extent3D{1920, 1080, 1}));
    EXPECT_EQ(tiled.pitch, 1920u);
    EXPECT_EQ(tiled.guest_address, 0x100000u);
    // Unlike the display buffer of the same size, the height is not rounded to 1088: the slice
    // register already states how many tiles the guest set aside.
    EXPECT_EQ(tiled.guest_size, 1920u * 1080 * 4);
    ExpectLevels(tiled, {{1920 * 1080 * 4, 1920, 1080, 0}});
    EXPECT_EQ(tiled.resources.levels, 1u);

    // A hint gives width and height; the tiled level-0 height still comes from the registers.
    const ImageInfo hinted{ColorTarget({}), AmdGpu::CbDbExtent{1280 | 720u << 16}};
    EXPECT_EQ(hinted.size.width, 1280u);
    EXPECT_EQ(hinted.size.height, 720u);
    EXPECT_EQ(hinted.mips_layout[0].height, 1080u);
    EXPECT_EQ(hinted.guest_size, 1920u * 1080 * 4);

    // Linear general: the low address bits come from the view; the size from the linear rule with
    // the hint's height.
    const ImageInfo linear{ColorTarget({.pitch_tiles = 16, .height = 64, .linear_general = true}),
                           AmdGpu::CbDbExtent{100 | 50u << 16}};
    EXPECT_EQ(linear.tile_mode, TileMode::DisplayLinearGeneral);
    EXPECT_FALSE(linear.props.is_tiled);
    // 0x100000 from the base register plus the 0x40 that ColorTarget puts into the view.
    EXPECT_EQ(linear.guest_address, 0x100040u);
    EXPECT_EQ(linear.guest_size, 128u * 50 * 4);
    EXPECT_EQ(linear.mips_layout[0], (MipInfo{128 * 50 * 4, 128, 50, 0}));

    // Three slices are stored as a last slice of 2, and the guest size covers all three.
    const ImageInfo layered{ColorTarget({.slices = 3}), AmdGpu::CbDbExtent{0}};
    EXPECT_EQ(layered.resources.layers, 3u);
    EXPECT_EQ(layered.guest_size, 3u * 1920 * 1080 * 4);
}

// Switching multisampling off changes how many samples the host image gets, not how the guest laid
// out its memory. Fragments and guest size must stay, or the cache would track too small a range
// for the surface.
TEST(SurfaceLayout, GuestFragmentsStayInTheLayoutWhenMultisamplingIsOff) {
    const ColorDesc four_samples{.fragments_log2 = 2};
    const ImageInfo on{ColorTarget(four_samples), AmdGpu::CbDbExtent{0}};
    EXPECT_EQ(on.num_samples, 4u);
    EXPECT_EQ(on.num_fragments, 4u);

    // The constructors read this global, so it has to be set before both surfaces are made.
    AmdGpu::no_msaa = true;
    const ImageInfo off{ColorTarget(four_samples), AmdGpu::CbDbExtent{0}};
    const ImageInfo texture = Texture({.type = ImageType::Color2DMsaa, .width = 64, .height = 64,
                                       .last_level = 3});
    // Put back before the checks, so later tests in the same process lay out their surfaces with
    // multisampling again.
    AmdGpu::no_msaa = false;
    EXPECT_EQ(off.num_samples, 1u);
    EXPECT_EQ(off.num_fragments, 4u);
    EXPECT_EQ(off.guest_size, 4u * 1920 * 1080 * 4);
    EXPECT_EQ(texture.num_samples, 1u);
    EXPECT_EQ(texture.num_fragments, 8u);
    EXPECT_EQ(texture.resources.levels, 1u);
    // Last level 3 gives 8 fragments, so 64 * 64 texels of 4 bytes take 8 times 16384 bytes, even
    // with one host sample.
    EXPECT_EQ(texture.guest_size, 64u * 64 * 4 * 8);
}

TEST(SurfaceLayout, DepthTargets) {
    AmdGpu::DepthBuffer db{};
    db.z_info = 3 | 1u << 2 | 2u << 20 | 1u << 29; // 32-bit float, 2 samples, tile mode 2, HTILE
    db.stencil_info = 1;
    // All four bases differ, so a mix-up of read and write or of depth and stencil shows in the
    // addresses. They count 256-byte units: 0x100 is 0x10000.
    db.z_read_base = 0x100;
    db.stencil_read_base = 0x200;
    db.z_write_base = 0x300;
    db.stencil_write_base = 0x400;
    // Both sizes count 8-texel tiles minus one, the height from bit 11 on: 64 * 8 = 512 and 32 * 8
    // = 256.
    db.depth_size = (64 - 1) | (32 - 1) << 11; // 512 x 256
    db.depth_slice = 512 * 256 / 64 - 1;
    // The arguments after the registers are the slice count, the HTILE address, the size hint and
    // whether the write bases are used. Here two slices are read without a hint.
    const ImageInfo read{db, 2, 0x9000, AmdGpu::CbDbExtent{0}, false};
    EXPECT_EQ(read.tile_mode, TileMode::Depth2DThin256);
    EXPECT_TRUE(read.props.is_depth);
    EXPECT_TRUE(read.props.has_stencil);
    EXPECT_TRUE(read.props.is_tiled);
    EXPECT_EQ(read.pixel_format, vk::Format::eD32SfloatS8Uint);
    // The stencil plane is not counted here although the host format includes it, because the
    // guest keeps it at an address of its own.
    EXPECT_EQ(read.num_bits, 32u);
    EXPECT_EQ(read.num_fragments, 2u);
    EXPECT_EQ(read.size, (VideoCore::Extent3D{512, 256, 1}));
    EXPECT_EQ(read.guest_address, 0x10000u);
    EXPECT_EQ(read.stencil_address, 0x20000u);
    EXPECT_EQ(read.meta_info.htile_address, 0x9000u);
    // One byte for each texel of a single slice: neither the two samples nor the two slices are
    // multiplied in, unlike in guest_size below.
    EXPECT_EQ(read.stencil_size, 512u * 256);
    EXPECT_EQ(read.guest_size, 2u * 512 * 256 * 4 * 2);
    ExpectLevels(read, {{2 * 512 * 256 * 4 * 2, 512, 256, 0}});

    // Clears the HTILE bit. The address 0x9000 is still passed in and must be ignored, which
    // leaves htile_address at 0.
    db.z_info &= ~(1u << 29);
    const ImageInfo write{db, 1, 0x9000, AmdGpu::CbDbExtent{256 | 128u << 16}, true};
    EXPECT_EQ(write.guest_address, 0x30000u);
    EXPECT_EQ(write.stencil_address, 0x40000u);
    EXPECT_EQ(write.meta_info.htile_address, 0u);
    EXPECT_EQ(write.size.width, 256u);
    // The pitch of 512 from the registers times the 128 rows of the hint. The depth level itself
    // keeps its 256 register rows.
    EXPECT_EQ(write.stencil_size, 512u * 128);
    EXPECT_EQ(write.mips_layout[0].height, 256u);
}

// The macro-tile table against the bank parameters of its tile modes: every cell is a whole
// number of macro tiles of the bank layout, and exactly one except for mode 18, whose table row
// is that of the partially resident modes while its array mode is not.
TEST(SurfaceLayout, EveryCellOfTheMacroTileTable) {
    for (u32 code = 0; code <= 26; ++code) {
        const TileMode mode = TileMode(code);
        const bool macro = AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(mode));
        for (const u32 samples : {1u, 2u, 4u, 8u}) {
            for (const u32 bits : {8u, 16u, 32u, 64u, 128u}) {
                const Extent2D cell = VideoCore::GetMacroTileExtents(mode, bits, samples, false);
                const std::string where = std::string{AmdGpu::NameOf(mode)} + " " +
                                          std::to_string(bits) + "-bit " +
                                          std::to_string(samples) + " samples";
                if (!macro) {
                    // Linear and micro-tiled modes have no macro tile and report 0 x 0, so callers
                    // must check for it before rounding to the cell.
                    EXPECT_EQ(cell, (Extent2D{0, 0})) << where;
                    continue;
                }
                const VideoCore::TilingParameters p =
                    VideoCore::MakeTilingParameters(mode, bits, samples, false);
                // The aspect trades height for width: it multiplies one side and divides the
                // other, so the area stays the same. A width of 128, as for 32-bit Display2DThin,
                // means that bank width times aspect is 2.
                const u32 macro_width = 8 * p.bank_width * 8 * p.macro_tile_aspect;
                const u32 macro_height = 8 * p.bank_height * p.num_banks / p.macro_tile_aspect;
                // Zero is a multiple of everything, so an empty cell would pass both remainder
                // checks below.
                ASSERT_NE(cell.width, 0u) << where;
                EXPECT_EQ(cell.width % macro_width, 0u) << where;
                EXPECT_EQ(cell.height % macro_height, 0u) << where;
                if (mode != TileMode::Thin3DThinPrt) {
                    EXPECT_EQ(cell, (Extent2D{macro_width, macro_height})) << where;
                }
            }
        }
    }
    // Cells by value, the table's own larger row of mode 18 included.
    struct Cell {
        TileMode mode;
        u32 bits, samples;
        Extent2D extent;
    };
    const Cell cells[] = {
        {TileMode::Depth2DThin64, 128, 8, {256, 128}},
        {TileMode::Depth2DThin1K, 128, 1, {64, 64}},
        {TileMode::Display2DThin, 8, 1, {256, 128}},
        {TileMode::Display2DThin, 32, 4, {128, 64}},
        {TileMode::DisplayThinPrt, 8, 1, {256, 256}},
        {TileMode::Thin3DThinPrt, 8, 1, {256, 256}},
        {TileMode::Thin3DThinPrt, 16, 8, {128, 128}},
        {TileMode::Thick2DThick, 8, 8, {128, 64}},
        {TileMode::ThickThickPrt, 8, 1, {128, 128}},
        {TileMode::Thick3DXThick, 16, 1, {64, 64}},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(VideoCore::GetMacroTileExtents(c.mode, c.bits, c.samples, false), c.extent)
            << AmdGpu::NameOf(c.mode) << " " << c.bits << " " << c.samples;
    }
}

// Display2DThin with 32 bits has macro tiles of 128 x 64. A 256 x 256 surface is 2 x 4 of them and
// needs no padding, while 40 x 40 is smaller than one and shows how the level index decides.
TEST(SurfaceLayout, MacroTiledLevelsBelowOneMacroTileAreMicroTiled) {
    EXPECT_EQ(VideoCore::ImageSizeMacroTiled(256, 256, 1, 32, 1, TileMode::Display2DThin, 0, false),
              (VideoCore::MacroTiledSize{256, 256, 256 * 256 * 4}));
    // Level 0 is always macro-tiled, padded to whole macro tiles.
    EXPECT_EQ(VideoCore::ImageSizeMacroTiled(40, 40, 1, 32, 1, TileMode::Display2DThin, 0, false),
              (VideoCore::MacroTiledSize{128, 64, 128 * 64 * 4}));
    // The same size as level 1 comes back unpadded: 40 x 40 is whole 8 x 8 tiles but less than a
    // macro tile.
    EXPECT_EQ(VideoCore::ImageSizeMacroTiled(40, 40, 1, 32, 1, TileMode::Display2DThin, 1, false),
              (VideoCore::MacroTiledSize{40, 40, 40 * 40 * 4}));
    const ImageInfo info = Texture({.tile_mode = TileMode::Display2DThin, .width = 256,
                                    .height = 256, .last_level = 3});
    // The levels are 256, 128, 64 and 32 texels wide. The first two reach the macro tile width of
    // 128, the third does not, and micro tiling goes on from there.
    EXPECT_EQ(info.MacroTiledLevels(), 2u);
}

// Block-compressed textures count 4x4 blocks; macro-tiled ones take the block as the element.
TEST(SurfaceLayout, BlockCompressedTextures) {
    const ImageInfo micro = Texture({.format = DataFormat::FormatBc1, .tile_mode = TileMode::Thin1DThin,
                                     .width = 256, .height = 256, .last_level = 1});
    EXPECT_TRUE(micro.props.is_block);
    EXPECT_EQ(micro.num_bits, 64u);
    // Sizes count blocks, pitch and height count texels: 256 texels are 64 blocks of 8 bytes, so
    // level 0 takes 64 * 64 * 8 = 32768 bytes but reports 256 x 256.
    ExpectLevels(micro, {{64 * 64 * 8, 256, 256, 0}, {32 * 32 * 8, 128, 128, 64 * 64 * 8}});

    const ImageInfo macro = Texture({.format = DataFormat::FormatBc3, .tile_mode = TileMode::Thin2DThin,
                                     .width = 512, .height = 512, .last_level = 2});
    EXPECT_EQ(macro.num_bits, 128u);
    // 128 x 128 blocks in macro tiles of 64 x 64, then 64 x 64 blocks, then a micro-tiled level
    // of 32 x 32 blocks.
    ExpectLevels(macro, {{128 * 128 * 16, 512, 512, 0},
                         {64 * 64 * 16, 256, 256, 128 * 128 * 16},
                         {32 * 32 * 16, 128, 128, 128 * 128 * 16 + 64 * 64 * 16}});
    EXPECT_EQ(macro.MacroTiledLevels(), 2u);
}

// Textures tiled as linear general rows keep exactly the given pitch.
TEST(SurfaceLayout, LinearGeneralTextures) {
    const ImageInfo info = Texture({.tile_mode = TileMode::DisplayLinearGeneral, .width = 100,
                                    .height = 10, .last_level = 1});
    EXPECT_EQ(info.array_mode, AmdGpu::ArrayMode::ArrayLinearGeneral);
    EXPECT_FALSE(info.props.is_tiled);
    // No alignment is applied: 100 * 10 * 4 = 4000 bytes is no multiple of 256, and level 1
    // follows right behind it with a pitch of 50. The linear aligned mode would have widened such
    // rows.
    ExpectLevels(info, {{100 * 10 * 4, 100, 10, 0}, {50 * 5 * 4, 50, 5, 100 * 10 * 4}});
    const ImageInfo block = Texture({.format = DataFormat::FormatBc1,
                                     .tile_mode = TileMode::DisplayLinearGeneral,
                                     .width = 8, .height = 8});
    // 8 x 8 texels are 2 x 2 blocks of 8 bytes, 32 bytes in all.
    ExpectLevels(block, {{2 * 2 * 8, 8, 8, 0}});
}

// A surface above 4 GiB is refused with an Error: no format and no guest range, never a wrapped
// size.
TEST(SurfaceLayout, SurfacesAboveFourGibAreRefused) {
    ::testing::internal::CaptureStderr();
    // One layer is 16384 * 16384 * 16 bytes, exactly 4 GiB, and two are 8 GiB. In 32 bits either
    // would wrap to 0.
    const ImageInfo texture = Texture({.format = DataFormat::Format32_32_32_32,
                                       .tile_mode = TileMode::Thin1DThin,
                                       .type = ImageType::Color2DArray, .width = 16384,
                                       .height = 16384, .depth = 2});
    // 2048 tiles are 16384 texels, so a slice of 4-byte texels is 1 GiB. Eight fragments and 16
    // slices make it 128 GiB.
    ColorDesc huge{.pitch_tiles = 2048, .height = 16384, .fragments_log2 = 3, .slices = 16};
    const ImageInfo color{ColorTarget(huge), AmdGpu::CbDbExtent{0}};
    const std::string log = ::testing::internal::GetCapturedStderr();
    for (const ImageInfo* info : {&texture, &color}) {
        EXPECT_TRUE(info->IsRefused());
        EXPECT_EQ(info->pixel_format, vk::Format::eUndefined);
        EXPECT_EQ(info->guest_size, 0u);
        EXPECT_EQ(info->mips_layout[0], MipInfo{});
    }
    EXPECT_NE(log.find("<Error>"), std::string::npos) << log;
    EXPECT_NE(log.find("larger than 4 GiB"), std::string::npos) << log;

    AmdGpu::DepthBuffer db{};
    // 8 samples of 32-bit depth. The sizes below give 16384 x 16384 texels, so one slice is 8 GiB
    // and the four requested are 32 GiB.
    db.z_info = 3 | 3u << 2;
    db.depth_size = 2047 | 2047u << 11;
    db.depth_slice = 0x3FFFFF;
    ::testing::internal::CaptureStderr();
    const ImageInfo depth{db, 4, 0, AmdGpu::CbDbExtent{0}, false};
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(depth.IsRefused());
    EXPECT_EQ(depth.guest_size, 0u);

    // Just below the limit the size is kept.
    const ImageInfo large = Texture({.format = DataFormat::Format32_32_32_32,
                                     .tile_mode = TileMode::Thin1DThin, .width = 16384,
                                     .height = 8192});
    EXPECT_FALSE(large.IsRefused());
    // 2 GiB, one more than a signed 32-bit value can hold, so the size has to stay unsigned
    // throughout.
    EXPECT_EQ(large.guest_size, 16384u * 8192 * 16);
}

// A multisampled texture's last-level field holds the log2 of its sample count; guest descriptors
// of more than 8 samples have no layout and are refused with an Error, as the process goes on.
TEST(SurfaceLayout, TexturesOfMoreThanEightSamplesAreRefused) {
    for (const TileMode mode : {TileMode::Display2DThin, TileMode::Thin1DThin}) {
        // Log2 values: 4 is the first count above the limit, 16 samples, and 15 stands for 32768.
        for (const u32 log2_samples : {4u, 15u}) {
            ::testing::internal::CaptureStderr();
            const ImageInfo info = Texture({.tile_mode = mode, .type = ImageType::Color2DMsaa,
                                            .width = 64, .height = 64,
                                            .last_level = log2_samples});
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_TRUE(info.IsRefused()) << log2_samples;
            EXPECT_EQ(info.pixel_format, vk::Format::eUndefined);
            EXPECT_EQ(info.guest_size, 0u);
            EXPECT_NE(log.find("<Error>"), std::string::npos) << log;
            EXPECT_NE(log.find("samples"), std::string::npos) << log;
        }
    }
    // 8 samples, the largest count that still has a layout.
    const ImageInfo eight = Texture({.tile_mode = TileMode::Display2DThin,
                                     .type = ImageType::Color2DMsaa, .width = 64, .height = 64,
                                     .last_level = 3});
    EXPECT_FALSE(eight.IsRefused());
    EXPECT_EQ(eight.num_fragments, 8u);
}

// Guest descriptors may name data formats without a size: no name, or FormatInvalid's zero bits.
// Their layout would divide by zero or miss the tables, so textures and targets of them are
// refused with an Error, in every tiling, and the process goes on.
TEST(SurfaceLayout, SurfacesOfDataFormatsWithoutASizeAreRefused) {
    for (const u32 code : {0u, 15u, 23u, 50u}) {
        for (const TileMode mode :
             {TileMode::DisplayLinearAligned, TileMode::Thin1DThin, TileMode::Display2DThin}) {
            SCOPED_TRACE(fmt::format("format {} tile mode {}", code, static_cast<u32>(mode)));
            // Runs in a child process, so a division by zero would show up as a bad exit instead
            // of ending the whole test run. The parent cannot see the child's variables, so the
            // results come back as printed text.
            const auto r = orvex::test::RunForked([&] {
                const ImageInfo texture = Texture({.format = DataFormat(code), .tile_mode = mode,
                                                   .width = 64, .height = 64});
                std::printf("texture %d %u\n", texture.IsRefused(), texture.guest_size);
                // Code 50 shifted by two also sets bit 7, which would turn the target into a
                // linear general one.
                if (code < 32) { // a colour target's field has five bits
                    ColorDesc target{.pitch_tiles = 8, .height = 64,
                                     .tile_mode = static_cast<u32>(mode),
                                     .format = DataFormat(code)};
                    const ImageInfo color{ColorTarget(target), AmdGpu::CbDbExtent{0}};
                    std::printf("target %d %u\n", color.IsRefused(), color.guest_size);
                }
            });
            ASSERT_EQ(r.exit_code, 0) << orvex::test::DescribeChild(r);
            // The 1 is the refusal and the 0 the guest size, for each surface the child made.
            EXPECT_EQ(r.out, code < 32 ? "texture 1 0\ntarget 1 0\n" : "texture 1 0\n");
            EXPECT_NE(r.err.find("<Error>"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("which has no size; it is not created"), std::string::npos)
                << r.err;
        }
    }
}

TEST(SurfaceLayout, MipOfFindsTheLevelAnImageLiesAt) {
    const ImageInfo mipmapped = Texture({.tile_mode = TileMode::Thin1DThin, .width = 64,
                                         .height = 64, .last_level = 3, .address = 0x100000});
    // Level 2 lies behind 64 * 64 * 4 and 32 * 32 * 4 bytes, at offset 20480, and measures 16 x 16
    // texels. An image there with the same size, pitch and element size is that level.
    const u64 level2 = 0x100000 + mipmapped.mips_layout[2].offset;
    const ImageInfo at_level2 = Texture({.tile_mode = TileMode::Thin1DThin, .width = 16,
                                         .height = 16, .address = level2});
    EXPECT_EQ(at_level2.MipOf(mipmapped), 2);
    // Another pitch, another format class, several levels or the wrong extent: not a level.
    EXPECT_EQ(Texture({.tile_mode = TileMode::Thin1DThin, .width = 16, .height = 16, .pitch = 32,
                       .address = level2})
                  .MipOf(mipmapped),
              -1);
    EXPECT_EQ(Texture({.format = DataFormat::Format16, .tile_mode = TileMode::Thin1DThin,
                       .width = 16, .height = 16, .address = level2})
                  .MipOf(mipmapped),
              -1);
    EXPECT_EQ(Texture({.tile_mode = TileMode::Thin1DThin, .width = 16, .height = 16,
                       .last_level = 1, .address = level2})
                  .MipOf(mipmapped),
              -1);
    EXPECT_EQ(Texture({.tile_mode = TileMode::Thin1DThin, .width = 16, .height = 8,
                       .address = level2})
                  .MipOf(mipmapped),
              -1);
    // Inside the level but not at a layer's start.
    EXPECT_EQ(Texture({.tile_mode = TileMode::Thin1DThin, .width = 16, .height = 16,
                       .address = level2 + 256})
                  .MipOf(mipmapped),
              -1);
    // A compatible format of the same element size is found.
    EXPECT_EQ(Texture({.number = NumberFormat::Srgb, .tile_mode = TileMode::Thin1DThin,
                       .width = 16, .height = 16, .address = level2})
                  .MipOf(mipmapped),
              2);
}

TEST(SurfaceLayout, SliceOfFindsTheLayerAnImageLiesAt) {
    const ImageInfo array = Texture({.tile_mode = TileMode::Thin1DThin,
                                     .type = ImageType::Color2DArray, .width = 32, .height = 32,
                                     .depth = 4, .address = 0x200000});
    // A level's size covers all its layers, so a quarter of it is one layer: 32 * 32 * 4 = 4096
    // bytes.
    const u32 layer_bytes = array.mips_layout[0].size / 4;
    const ImageInfo layer2 = Texture({.tile_mode = TileMode::Thin1DThin, .width = 32,
                                      .height = 32, .address = 0x200000 + 2 * layer_bytes});
    EXPECT_EQ(layer2.SliceOf(array, 0), 2);
    // Half a layer in, 2048 bytes, is no layer's start. The next case starts at a layer but has
    // half its height.
    EXPECT_EQ(Texture({.tile_mode = TileMode::Thin1DThin, .width = 32, .height = 32,
                       .address = 0x200000 + layer_bytes / 2})
                  .SliceOf(array, 0),
              -1);
    EXPECT_EQ(Texture({.tile_mode = TileMode::Thin1DThin, .width = 32, .height = 16,
                       .address = 0x200000 + 2 * layer_bytes})
                  .SliceOf(array, 0),
              -1);
    // The array has a single level, so level 20 does not exist and even an image at a layer's
    // start is not found.
    EXPECT_EQ(layer2.SliceOf(array, 20), -1);
}

TEST(SurfaceLayout, CompatibleMeansSameSamplesBitsAndAFormatEitherWay) {
    const ImageInfo rgba = Texture({});
    ImageInfo srgb = Texture({.number = NumberFormat::Srgb});
    EXPECT_TRUE(rgba.IsCompatible(srgb));
    // Changed on the finished layout, which leaves the sample count as the only new difference
    // from the pair that matched.
    srgb.num_samples = 2;
    EXPECT_FALSE(rgba.IsCompatible(srgb));
    EXPECT_FALSE(rgba.IsCompatible(Texture({.format = DataFormat::Format16_16_16_16})));
    const ImageInfo bc1 = Texture({.format = DataFormat::FormatBc1, .width = 16, .height = 16});
    // A BC1 block and a 32_32 texel both have 64 bits, so a compressed surface can match an
    // uncompressed one.
    EXPECT_TRUE(bc1.IsCompatible(Texture({.format = DataFormat::Format32_32})));
}

TEST(SurfaceLayout, InvariantStops) {
    // Unlike the refusals above, these are errors of the calling code and stop the process. Each
    // entry gives a name, the call and the text expected in the output.
    orvex::test::ExpectGpuStops({
        {"more than 8 samples", [] { VideoCore::GetMacroTileExtents(TileMode::Display2DThin, 32, 16, false); },
         "Assertion Failed!"},
        {"zero macro tile", [] {
             // Thin1DThin is micro-tiled and its macro cell is 0 x 0, so there is nothing to round
             // 64 up to.
             VideoCore::ImageSizeMacroTiled(64, 64, 1, 32, 1, TileMode::Thin1DThin, 0, false);
         },
         "Assertion Failed!"},
    });
}

} // namespace
