// The current descriptors of the resource records, assembled from inline words and the flat buffer.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "shader_recompiler/info.h"

namespace Shader {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;

// Inline words need offsets as well, because NoDwordOffset in any of the four discards the whole
// descriptor.
constexpr std::array<u16, 4> kFirstFour{0, 1, 2, 3};

// An Info with nothing but the inputs of GetSharp: the flat buffer, and the code base that
// SharpFix::AddCodeBase adds to the address.
struct FlatInfo : Info {
    explicit FlatInfo(std::vector<u32> flat, u64 code = 0) {
        flat_buffer = std::move(flat);
        code_base = code;
    }
};

TEST(BufferSharp, Table) {
    // Bit i of dword_source picks where dword i comes from: set, it is the flat buffer word at
    // dword_offsets[i]; clear, it is inline_dwords[i]. In the mixed row 0b1001 takes dwords 0 and
    // 3 from flat word 5, which is 0x55, and leaves the inline 8 and 9 between them.
    struct Case {
        const char* name;
        BufferResource record;
        std::vector<u32> flat;
        u64 code_base;
        std::array<u32, 4> expected;
    };
    const auto null = AmdGpu::Buffer::Null().dword;
    const Case cases[] = {
        {"inline words unchanged, no flat buffer",
         {.inline_dwords = {0x1000, 0x00100000, 64, 0x00027FAC}, .dword_offsets = kFirstFour},
         {},
         0,
         {0x1000, 0x00100000, 64, 0x00027FAC}},
        {"flat words by index",
         {.dword_offsets = {3, 2, 1, 0}, .dword_source = 0xF},
         {0x10, 0x20, 0x30, 0x40},
         0,
         {0x40, 0x30, 0x20, 0x10}},
        {"mixed sources",
         {.inline_dwords = {7, 8, 9, 10}, .dword_offsets = {5, 1, 2, 5}, .dword_source = 0b1001},
         {0, 0, 0, 0, 0, 0x55},
         0,
         {0x55, 8, 9, 0x55}},
        {"an unavailable offset gives the null buffer",
         {.inline_dwords = {1, 2, 3, 4}, .dword_offsets = {0, 1, NoDwordOffset, 3}},
         {},
         0,
         null},
        {"an offset past the flat buffer gives the null buffer",
         {.dword_offsets = {0, 1, 2, 4}, .dword_source = 0xF},
         {1, 2, 3, 4},
         0,
         null},
        {"a descriptor of another type gives the null buffer",
         {.inline_dwords = {0x1000, 0, 16, 0x40000000}, .dword_offsets = kFirstFour},
         {},
         0,
         null},
        {"code base added with the carry into dword 1",
         {.inline_dwords = {0xFFFFFF00, 0x12345601, 16, 0},
          .dword_offsets = kFirstFour,
          .sharp_fix = SharpFix::AddCodeBase},
         {},
         0x200,
         {0x00000100, 0x12345602, 16, 0}},
        {"the carry out of bit 39 is dropped, dword 1's upper bits kept",
         {.inline_dwords = {0xFFFFFF00, 0xABCDEFFF, 16, 0},
          .dword_offsets = kFirstFour,
          .sharp_fix = SharpFix::AddCodeBase},
         {},
         0x200,
         {0x00000100, 0xABCDEF00, 16, 0}},
        {"value ORed into dword 1",
         {.inline_dwords = {0, 0x00000010, 16, 0},
          .dword_offsets = kFirstFour,
          .sharp_fix = SharpFix::OrDword1,
          .sharp_fix_value = 0x80000000},
         {},
         0,
         {0, 0x80000010, 16, 0}},
    };
    // In the code base rows 0xFFFFFF00 + 0x200 leaves 0x100 and carries 1. The address has 40
    // bits, of which dword 1 holds the top eight: 0x01 becomes 0x02, while 0xFF wraps to 0x00 and
    // the other 24 bits, 0xABCDEF, must not change.
    for (const Case& c : cases) {
        const FlatInfo info{c.flat, c.code_base};
        EXPECT_EQ(c.record.GetSharp(info).dword, c.expected) << c.name;
    }
}

// Width and depth are the raw field values, which store the size less one. The width 99 is what
// the short form row later expects to find as the pitch.
AmdGpu::Image MakeImage(ImageType type, DataFormat format, u32 depth = 0) {
    AmdGpu::Image image;
    image.set_base_address(0x1000);
    image.set_type(type);
    image.set_data_format(format);
    image.set_width(99);
    image.set_depth(depth);
    return image;
}

// dword_source stays 0, so the words are read inline. The offsets run from 0 to 7, so a test can
// switch the same record to the flat buffer by setting dword_source to 0xFF alone.
ImageResource InlineImage(const AmdGpu::Image& sharp) {
    ImageResource r;
    r.inline_dwords = sharp.dword;
    r.dword_offsets = {0, 1, 2, 3, 4, 5, 6, 7};
    return r;
}

TEST(ImageSharp, Table) {
    const auto color = MakeImage(ImageType::Color2D, DataFormat::Format8_8_8_8);
    const auto depth32 = MakeImage(ImageType::Color2D, DataFormat::Format32);
    // The depth field holds the index of the last cube. Read as an array, one cube has (0 + 1) * 6
    // = 6 layers and two have 12, stored as 5 and 11 in the expected images below.
    auto cube = InlineImage(MakeImage(ImageType::Cube, DataFormat::Format8_8_8_8, 0));
    cube.kind = ImageKind::CubeAsArray;
    auto two_cubes = InlineImage(MakeImage(ImageType::Cube, DataFormat::Format8_8_8_8, 1));
    two_cubes.kind = ImageKind::CubeAsArray;
    auto depth_wrong = InlineImage(color);
    depth_wrong.is_depth = 1;
    auto depth_ok = InlineImage(depth32);
    depth_ok.is_depth = 1;
    auto not_image = InlineImage(MakeImage(ImageType::Invalid, DataFormat::Format8_8_8_8));
    auto missing = InlineImage(color);
    // One unavailable dword out of eight is enough to lose the image. Which null descriptor
    // replaces it depends on is_depth, so the same gap is tested with and without it.
    missing.dword_offsets[6] = NoDwordOffset;
    auto missing_depth = missing;
    missing_depth.is_depth = 1;
    // The inline words are those of a blank image, so a result equal to color can only have come
    // from the flat buffer.
    auto from_flat = InlineImage(AmdGpu::Image{});
    from_flat.dword_source = 0xFF;
    auto short_form = InlineImage(color);
    short_form.is_128bit = 1;
    short_form.inline_dwords[4] = 0xFFFFFFFF; // ignored: the short form has no dwords 4 to 7
    short_form.inline_dwords[7] = 0xFFFFFFFF;
    // Being unavailable does no harm here, because the short form stops after dword 3.
    short_form.dword_offsets[5] = NoDwordOffset;

    auto cube_expected = MakeImage(ImageType::Color2DArray, DataFormat::Format8_8_8_8, 5);
    auto two_cubes_expected = MakeImage(ImageType::Color2DArray, DataFormat::Format8_8_8_8, 11);
    auto short_expected = color;
    // The pitch field begins at bit 13 of dword 4 and takes the raw width 99 without adding one.
    // The rest of dwords 4 to 7 is expected as color has it, not as the ones written above.
    short_expected.dword[4] = 99 << 13;

    struct Case {
        const char* name;
        ImageResource record;
        std::vector<u32> flat;
        AmdGpu::Image expected;
    } cases[] = {
        {"inline colour image", InlineImage(color), {}, color},
        {"flat words", from_flat, {color.dword.begin(), color.dword.end()}, color},
        {"cube read as six layers", cube, {}, cube_expected},
        {"two cubes read as twelve layers", two_cubes, {}, two_cubes_expected},
        {"not an image type", not_image, {}, AmdGpu::Image::Null()},
        {"depth image of a colour format", depth_wrong, {}, AmdGpu::Image::NullDepth()},
        {"depth image of Format32", depth_ok, {}, depth32},
        {"unavailable offset", missing, {}, AmdGpu::Image::Null()},
        {"unavailable offset of a depth image", missing_depth, {}, AmdGpu::Image::NullDepth()},
        {"flat buffer too short", from_flat, {1, 2, 3}, AmdGpu::Image::Null()},
        {"short form takes the pitch from the width", short_form, {}, short_expected},
    };
    for (const Case& c : cases) {
        const FlatInfo info{c.flat};
        EXPECT_EQ(c.record.GetSharp(info).dword, c.expected.dword) << c.name;
    }
}

TEST(ImageSharp, SharpFetchLeavesTheOutputOnFailure) {
    auto record = InlineImage(MakeImage(ImageType::Color2D, DataFormat::Format8_8_8_8));
    record.dword_offsets[0] = NoDwordOffset;
    AmdGpu::Image out;
    // The fill pattern is a value that neither a fetched descriptor nor a null one would leave in
    // dword 0, so the check below proves that a failed fetch writes nothing there. Choosing a null
    // descriptor is left to GetSharp.
    out.dword.fill(0x5A5A5A5A);
    EXPECT_FALSE(SharpFetch(record, {}, out));
    EXPECT_EQ(out.dword[0], 0x5A5A5A5Au);
}

TEST(SamplerSharp, ForcedEdits) {
    const u32 word0 = 0x00071FFF; // address modes, anisotropy, compare, threshold bits all set
    // With bits set in every field, an edit that clears too much or too little shows. Anisotropy
    // is 0xE00, the three address modes are three bits each in 0x1FF, and the threshold is
    // 0x70000. Clamp is 2, so clamp, clamp, wrap is 2 | 2 << 3 = 0x12, and the word becomes
    // 0x71E12.
    struct Case {
        const char* name;
        SamplerEdit edit;
        std::vector<u32> flat;
        u32 expected0;
    } cases[] = {
        {"none", SamplerEdit::None, {}, word0},
        {"probe without LOD bits: anisotropy off",
         SamplerEdit::AnisoOffWithoutLodProbe,
         {0, 0, 0, 0, 0xFFF00FFF},
         word0 & ~0xE00u},
        {"probe with LOD bits: kept",
         SamplerEdit::AnisoOffWithoutLodProbe,
         {0, 0, 0, 0, 0x00001000},
         word0},
        {"probe past the flat buffer reads as zero",
         SamplerEdit::AnisoOffWithoutLodProbe,
         {},
         word0 & ~0xE00u},
        {"address modes wrap", SamplerEdit::ClearAddressModes, {}, word0 & ~0x1FFu},
        {"clamp, clamp, wrap", SamplerEdit::ClampClampWrap, {}, (word0 & ~0x1FFu) | 0x12u},
        {"anisotropy and threshold off", SamplerEdit::AnisoOffNoThreshold, {}, word0 & ~0x70E00u},
    };
    for (const Case& c : cases) {
        // The probe reads flat word 4. 0xFFF00FFF has bits 12 to 19 clear and so counts as having
        // no LOD bits, however many others are set; 0x00001000 has bit 12 set and keeps the
        // anisotropy. The sampler's own words are inline, so the empty flat buffer affects the
        // probe alone.
        SamplerResource r{.inline_dwords = {word0, 0x11, 0x22, 0x33},
                          .dword_offsets = kFirstFour,
                          .forced_edit = c.edit,
                          .lod_probe_dword = 4};
        const FlatInfo info{c.flat};
        const auto sharp = r.GetSharp(info);
        EXPECT_EQ(sharp.dword[0], c.expected0) << c.name;
        EXPECT_EQ(sharp.dword[3], 0x33u) << c.name;
    }
}

TEST(SamplerSharp, EditAppliesToTheZeroSampler) {
    // A missing dword turns the sampler into zeros, not into an early return: the edit still runs
    // on it and leaves 0x12 in dword 0.
    SamplerResource r{.dword_offsets = {NoDwordOffset, 0, 0, 0},
                      .forced_edit = SamplerEdit::ClampClampWrap};
    const FlatInfo info{{}};
    EXPECT_EQ(r.GetSharp(info).dword, (std::array<u32, 4>{0x12, 0, 0, 0}));
}

} // namespace
} // namespace Shader
