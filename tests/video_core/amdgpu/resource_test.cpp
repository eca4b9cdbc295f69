/*
 * Checks the bit layout of the buffer, image and sampler descriptors and the values derived from
 * them. Field tables feed a generic round-trip checker that works out the expected words bit by
 * bit, without using the accessors' own masks. Separate tests cover signed and oversized values
 * and the null descriptors. The image method tests then combine several fields into layer counts,
 * effective types and bank swizzles. Those depend on the global no_msaa flag, which the fixture
 * resets after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "video_core/amdgpu/resource.h"

namespace {

using namespace AmdGpu;
using S = CompSwizzle;

// One descriptor field: where it sits and how to reach it through the accessors.
template <typename D>
struct FieldCase {
    const char* name;
    // The position is counted from the start of the given dword, and a field may run on into the
    // next one: the 40-bit buffer address fills dword 0 and the low 8 bits of dword 1.
    u32 dword, shift, bits;
    // Values pass through as u64, so one checker can handle enums, flags and integers alike.
    std::function<u64(const D&)> get;
    std::function<void(D&, u64)> set;
};

// Relies on the naming pair name() and set_name(). The setter's argument is cast to whatever type
// the getter returns, so enum fields need no special entry. A signed field does not fit, because a
// negative result would be sign-extended to 64 bits and no longer equal the raw field value.
#define FIELD(D, name, dword, shift, bits)                                                           \
    FieldCase<D> {                                                                                   \
        #name, dword, shift, bits, [](const D& d) { return static_cast<u64>(d.name()); },            \
            [](D& d, u64 v) { d.set_##name(static_cast<decltype(std::declval<D>().name())>(v)); }    \
    }

// Every field keeps the value written to it, lands at its documented bits and leaves every other
// bit of the descriptor as it was.
template <typename D>
void CheckRoundTrips(const std::vector<FieldCase<D>>& fields) {
    constexpr size_t num_dwords = sizeof(D) / 4;
    for (const auto& f : fields) {
        // The shift is done in 64 bits because fields of 32, 38 and 40 bits occur; a width of 64
        // would not work here.
        const u64 mask = (u64{1} << f.bits) - 1;
        // A zero fill exposes bits set outside the field, an all-ones fill exposes bits cleared
        // outside it, and the mixed pattern catches both.
        for (u32 fill : {0u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
            // The full mask, zero, the lowest bit alone, alternating bits, and all but the top
            // bit. The alternating constant is 40 bits long, enough for the widest field tested.
            // One-bit fields merely repeat 0 and 1.
            for (u64 value : {mask, u64{0}, u64{1}, u64{0x5555555555} & mask, mask >> 1}) {
                D d;
                d.dword.fill(fill);
                f.set(d, value);
                EXPECT_EQ(f.get(d), value) << f.name << " fill " << fill;
                for (size_t w = 0; w < num_dwords; ++w) {
                    u32 expected = fill;
                    for (u32 i = 0; i < f.bits; ++i) {
                        // Absolute bit position in the descriptor. Bit 32 of a base address gives
                        // position 32, which is bit 0 of dword 1, so fields that cross a dword
                        // need no special case.
                        const u32 pos = f.dword * 32 + f.shift + i;
                        if (pos / 32 == w) {
                            const u32 bit = 1u << (pos % 32);
                            expected = ((value >> i) & 1) ? (expected | bit) : (expected & ~bit);
                        }
                    }
                    EXPECT_EQ(d.dword[w], expected) << f.name << " dword " << w << " value " << value;
                }
            }
        }
    }
}

TEST(BufferDescriptor, EveryFieldRoundTrips) {
    CheckRoundTrips<Buffer>({
        FIELD(Buffer, base_address, 0, 0, 40),
        FIELD(Buffer, stride, 1, 16, 14),
        FIELD(Buffer, swizzle_enable, 1, 31, 1),
        FIELD(Buffer, num_records, 2, 0, 32),
        FIELD(Buffer, dst_sel_x, 3, 0, 3),
        FIELD(Buffer, dst_sel_y, 3, 3, 3),
        FIELD(Buffer, dst_sel_z, 3, 6, 3),
        FIELD(Buffer, dst_sel_w, 3, 9, 3),
        FIELD(Buffer, num_format, 3, 12, 3),
        FIELD(Buffer, data_format, 3, 15, 4),
        FIELD(Buffer, element_size, 3, 19, 2),
        FIELD(Buffer, index_stride, 3, 21, 2),
        FIELD(Buffer, add_tid_enable, 3, 23, 1),
        FIELD(Buffer, type, 3, 30, 2),
    });
}

// No listed field lies in dword 7, but the checker still verifies that each setter leaves it
// alone.
TEST(ImageDescriptor, EveryFieldRoundTrips) {
    CheckRoundTrips<Image>({
        FIELD(Image, base_address, 0, 0, 38),
        FIELD(Image, min_lod, 1, 8, 12),
        FIELD(Image, data_format, 1, 20, 6),
        FIELD(Image, num_format, 1, 26, 4),
        FIELD(Image, width, 2, 0, 14),
        FIELD(Image, height, 2, 14, 14),
        FIELD(Image, dst_sel_x, 3, 0, 3),
        FIELD(Image, dst_sel_y, 3, 3, 3),
        FIELD(Image, dst_sel_z, 3, 6, 3),
        FIELD(Image, dst_sel_w, 3, 9, 3),
        FIELD(Image, base_level, 3, 12, 4),
        FIELD(Image, last_level, 3, 16, 4),
        FIELD(Image, tiling_index, 3, 20, 5),
        FIELD(Image, pow2pad, 3, 25, 1),
        FIELD(Image, type, 3, 28, 4),
        FIELD(Image, depth, 4, 0, 13),
        FIELD(Image, pitch, 4, 13, 14),
        FIELD(Image, base_array, 5, 0, 13),
        FIELD(Image, last_array, 5, 13, 13),
        FIELD(Image, alt_tiling, 6, 24, 1),
    });
}

// The signed lod_bias is left out of this table and has its own test below.
TEST(SamplerDescriptor, EveryFieldRoundTrips) {
    CheckRoundTrips<Sampler>({
        FIELD(Sampler, clamp_x, 0, 0, 3),
        FIELD(Sampler, clamp_y, 0, 3, 3),
        FIELD(Sampler, clamp_z, 0, 6, 3),
        FIELD(Sampler, max_aniso_ratio, 0, 9, 3),
        FIELD(Sampler, depth_compare_func, 0, 12, 3),
        FIELD(Sampler, force_unnormalized, 0, 15, 1),
        FIELD(Sampler, aniso_threshold, 0, 16, 3),
        FIELD(Sampler, force_degamma, 0, 20, 1),
        FIELD(Sampler, min_lod, 1, 0, 12),
        FIELD(Sampler, max_lod, 1, 12, 12),
        FIELD(Sampler, xy_mag_filter, 2, 20, 2),
        FIELD(Sampler, xy_min_filter, 2, 22, 2),
        FIELD(Sampler, mip_filter, 2, 26, 2),
        FIELD(Sampler, border_color_ptr, 3, 0, 12),
        FIELD(Sampler, border_color_type, 3, 30, 2),
    });
}

// Negative values are stored in two's complement within 14 bits, so -256 becomes 0x4000 - 0x100 =
// 0x3F00, and reading must extend the sign again. The range is -8192 to 8191. The all-ones fill
// shows that the setter clears old bias bits without touching bits 14 and up.
TEST(SamplerDescriptor, LodBiasIsSigned14Bits) {
    struct Case {
        s32 bias;
        u32 raw;
    } cases[] = {{0, 0}, {1, 1}, {-1, 0x3FFF}, {8191, 0x1FFF}, {-8192, 0x2000}, {-256, 0x3F00}};
    for (const Case& c : cases) {
        Sampler s;
        s.dword.fill(0xFFFFFFFF);
        s.set_lod_bias(c.bias);
        EXPECT_EQ(s.lod_bias(), c.bias);
        EXPECT_EQ(s.dword[2], 0xFFFFC000u | c.raw) << c.bias;
        EXPECT_EQ(s.dword[1], 0xFFFFFFFFu);
        EXPECT_EQ(s.dword[3], 0xFFFFFFFFu);
    }
}

// An unmasked stride of 0x7FFFF shifted by 16 would reach bit 31 and switch swizzling on. The
// exact dword comparison also needs a default-constructed Buffer to start out zeroed.
TEST(Descriptors, WiderValuesAreCutToTheField) {
    Buffer b;
    b.set_stride(0x7FFFF); // 19 bits into a 14-bit field below swizzle_enable
    EXPECT_EQ(b.stride(), 0x3FFFu);
    EXPECT_FALSE(b.swizzle_enable());
    EXPECT_EQ(b.dword[1], 0x3FFF0000u);
    // The surplus 8 bits would land in bits 8 to 15 of dword 1. The stride is read again because
    // the address setter also writes to that dword.
    b.set_base_address(0xFF'FFFF'FFFF'FFull); // 48 bits into 40
    EXPECT_EQ(b.base_address(), 0xFF'FFFF'FFFFull);
    EXPECT_EQ(b.stride(), 0x3FFFu);
}

// Joins two adjacent dwords, the first being the low half on a little-endian host. The pointer
// must have two readable words behind it; memcpy avoids alignment and aliasing trouble.
u64 Qword(const u32* words) {
    u64 value;
    std::memcpy(&value, words, 8);
    return value;
}

TEST(NullDescriptors, BitPatternsAndFields) {
    const Buffer buffer = Buffer::Null();
    EXPECT_EQ(Qword(&buffer.dword[0]), 1u);
    EXPECT_EQ(Qword(&buffer.dword[2]), 0u);
    EXPECT_EQ(buffer.base_address(), 1u);
    EXPECT_EQ(buffer.num_records(), 0u);

    // The constants can be read with the field table above. Dword 1 is 0x00A00000, so data_format
    // is 10. Dword 3 is 0x90D00FAC: type 9, tiling index 13, and selectors 4, 5, 6 and 7 in the
    // low 12 bits, which DstSelect returns as the identity.
    const Image image = Image::Null();
    EXPECT_EQ(Qword(&image.dword[0]), 0x00A0000000000000ull);
    EXPECT_EQ(Qword(&image.dword[2]), 0x90D00FAC00000000ull);
    EXPECT_EQ(Qword(&image.dword[4]), 0u);
    EXPECT_EQ(Qword(&image.dword[6]), 0u);
    EXPECT_EQ(image.base_address(), 0u);
    EXPECT_EQ(image.data_format(), DataFormat::Format8_8_8_8);
    EXPECT_EQ(image.num_format(), NumberFormat::Unorm);
    EXPECT_EQ(image.width(), 0u);
    EXPECT_EQ(image.height(), 0u);
    EXPECT_EQ(image.DstSelect(), CompMapping::Identity());
    EXPECT_EQ(image.base_level(), 0u);
    EXPECT_EQ(image.last_level(), 0u);
    EXPECT_EQ(image.tiling_index(), TileMode::Thin1DThin);
    EXPECT_EQ(image.type(), ImageType::Color2D);

    // Differs from the colour version in dword 1 alone: 0x1C400000 holds data_format 4 in bits 20
    // to 25 and num_format 7 in bits 26 to 29.
    const Image depth = Image::NullDepth();
    EXPECT_EQ(Qword(&depth.dword[0]), 0x1C40000000000000ull);
    EXPECT_EQ(Qword(&depth.dword[2]), 0x90D00FAC00000000ull);
    EXPECT_EQ(depth.data_format(), DataFormat::Format32);
    EXPECT_EQ(depth.num_format(), NumberFormat::Float);

    const Sampler sampler = Sampler::Null();
    EXPECT_EQ(sampler, Sampler{});
    EXPECT_EQ(Qword(&sampler.dword[0]) | Qword(&sampler.dword[2]), 0u);
}

// no_msaa is global and outlives a test. Without the reset, a case that turns it on would change
// effective types in whichever test runs next, including the one that expects it to start false.
class ImageMethods : public ::testing::Test {
protected:
    void TearDown() override {
        no_msaa = false;
    }
};

// The raw selectors and number format are adjusted by data format when read. A one-channel format
// turns Alpha into Red, and Format10_10_10_2 reverses the component order. Unorm on
// 32-bit-per-channel data reads as Uint, and Srgb survives on Format8_8_8_8 but not on FormatBc5.
TEST_F(ImageMethods, DstSelectAndNumberFormatFollowTheEffectiveRules) {
    Image image;
    image.set_data_format(DataFormat::Format32);
    image.set_dst_sel_x(S::Alpha);
    image.set_dst_sel_y(S::Alpha);
    image.set_dst_sel_z(S::Alpha);
    image.set_dst_sel_w(S::Alpha);
    EXPECT_EQ(image.DstSelect(), (CompMapping{S::Red, S::Red, S::Red, S::Red}));

    image.set_data_format(DataFormat::Format10_10_10_2);
    image.set_dst_sel_x(S::Red);
    image.set_dst_sel_y(S::Green);
    image.set_dst_sel_z(S::Blue);
    image.set_dst_sel_w(S::Alpha);
    EXPECT_EQ(image.DstSelect(), (CompMapping{S::Alpha, S::Blue, S::Green, S::Red}));

    struct Case {
        NumberFormat nf;
        DataFormat df;
        NumberFormat expected;
    } cases[] = {
        {NumberFormat::Unorm, DataFormat::Format32_32_32_32, NumberFormat::Uint},
        {NumberFormat::Srgb, DataFormat::FormatBc5, NumberFormat::Unorm},
        {NumberFormat::Ubnorm, DataFormat::Format8_8_8_8, NumberFormat::Unorm},
        {NumberFormat::Srgb, DataFormat::Format8_8_8_8, NumberFormat::Srgb},
    };
    for (const Case& c : cases) {
        image.set_num_format(c.nf);
        image.set_data_format(c.df);
        EXPECT_EQ(image.GetNumberFmt(), c.expected);
    }
}

// The layer count is depth + 1, times 6 for cubes, then rounded up to a power of two if pow2pad is
// set. last_array is limited to that count and the view spans base to last, with a minimum of 1.
// Two padded cubes make 12 layers, rounded to 16; a last_array of 9 cuts the view to 10. Padding
// comes after the multiplication by 6, otherwise the result would stay at 12.
TEST_F(ImageMethods, NumViewLayers) {
    struct Case {
        const char* what;
        ImageType type;
        u32 depth;
        bool pow2pad;
        u32 base_array, last_array;
        bool is_array, no_msaa;
        u32 expected;
    } cases[] = {
        {"one cube", ImageType::Cube, 0, false, 0, 5, false, false, 6},
        {"two cubes padded", ImageType::Cube, 1, true, 0, 15, false, false, 16},
        {"two cubes clamped by last_array", ImageType::Cube, 1, true, 0, 9, false, false, 10},
        {"array viewed as one layer", ImageType::Color2DArray, 7, false, 0, 7, false, false, 1},
        {"3D whatever the depth", ImageType::Color3D, 31, false, 0, 31, true, false, 1},
        {"array slice range", ImageType::Color2DArray, 7, false, 2, 5, true, false, 4},
        {"base above last", ImageType::Color2DArray, 7, false, 6, 3, true, false, 1},
        {"base beyond count", ImageType::Color2DArray, 3, false, 8, 15, true, false, 1},
        {"padded array", ImageType::Color1DArray, 4, true, 0, 100, true, false, 8},
        {"single layer not padded", ImageType::Color2DArray, 0, true, 0, 0, true, false, 1},
        {"msaa 2D", ImageType::Color2DMsaa, 3, false, 0, 3, true, false, 1},
        {"msaa array", ImageType::Color2DMsaaArray, 3, false, 0, 3, true, false, 4},
        {"msaa array no_msaa", ImageType::Color2DMsaaArray, 3, false, 1, 3, true, true, 3},
        {"msaa array no_msaa not array", ImageType::Color2DMsaaArray, 3, false, 0, 3, false, true, 1},
        {"not an image", ImageType(3), 2, false, 0, 10, false, false, 3},
    };
    for (const Case& c : cases) {
        Image image;
        image.set_type(c.type);
        image.set_depth(c.depth);
        image.set_pow2pad(c.pow2pad);
        image.set_base_array(c.base_array);
        image.set_last_array(c.last_array);
        no_msaa = c.no_msaa;
        EXPECT_EQ(image.NumViewLayers(c.is_array), c.expected) << c.what;
    }
}

TEST_F(ImageMethods, EffectiveTypeFoldsMultisamplingOnlyWithNoMsaa) {
    EXPECT_FALSE(no_msaa); // until the device set-up turns it on
    Image image;
    image.set_type(ImageType::Color2DMsaa);
    EXPECT_EQ(image.GetEffectiveType(), ImageType::Color2DMsaa);
    // Set after the type was stored, yet the next call already folds it: the effective type is
    // worked out on each read and the descriptor keeps its raw type.
    no_msaa = true;
    EXPECT_EQ(image.GetEffectiveType(), ImageType::Color2D);
    image.set_type(ImageType::Color2DMsaaArray);
    EXPECT_EQ(image.GetEffectiveType(), ImageType::Color2DArray);
    image.set_type(ImageType::Cube);
    EXPECT_EQ(image.GetEffectiveType(), ImageType::Cube);
}

// The result is dword 0 shifted right by 4 and masked with the bank count minus one, so 0xF0 gives
// 15 with 16 banks and 7 with 8. The bank count comes from the macrotile mode, which depends on
// format, tiling and samples. For multisampled types last_level is the sample count's power of
// two: 2 means 4 samples, moving an 8-bit partially resident image from mode 8 to mode 10.
TEST_F(ImageMethods, BankSwizzle) {
    struct Case {
        const char* what;
        DataFormat df;
        TileMode tm;
        bool alt_tiling;
        ImageType type;
        u32 last_level;
        u32 dword0;
        bool no_msaa;
        u32 expected;
    } cases[] = {
        {"thin 2D 32-bit: mode 2, 8 banks", DataFormat::Format32, TileMode::Thin2DThin, true,
         ImageType::Color2D, 0, 0xF0, false, 7},
        {"only bits 4 and up are read", DataFormat::Format32, TileMode::Thin2DThin, true,
         ImageType::Color2D, 0, 0x3F, false, 3},
        {"alt tiling off", DataFormat::Format32, TileMode::Thin2DThin, false, ImageType::Color2D, 0,
         0xF0, false, 0},
        {"invalid format", DataFormat::FormatInvalid, TileMode::Thin2DThin, true, ImageType::Color2D,
         0, 0xF0, false, 0},
        {"not macro tiled", DataFormat::Format32, TileMode::Thin1DThin, true, ImageType::Color2D, 0,
         0xF0, false, 0},
        {"prt 8-bit: mode 8, 16 banks", DataFormat::Format8, TileMode::Thin2DThinPrt, true,
         ImageType::Color2D, 0, 0xF0, false, 15},
        {"4 samples: mode 10, 8 banks", DataFormat::Format8, TileMode::Thin2DThinPrt, true,
         ImageType::Color2DMsaa, 2, 0xF0, false, 7},
        {"samples counted from the raw type", DataFormat::Format8, TileMode::Thin2DThinPrt, true,
         ImageType::Color2DMsaaArray, 2, 0xF0, true, 7},
        {"last_level is no sample count outside msaa", DataFormat::Format8, TileMode::Thin2DThinPrt,
         true, ImageType::Color2D, 2, 0xF0, false, 15},
        {"4-bit block format takes mode 0", DataFormat::FormatBc1, TileMode::Thin2DThin, true,
         ImageType::Color2D, 0, 0xF0, false, 7},
        {"4-bit block format, prt: mode 8", DataFormat::FormatBc4, TileMode::Display2DThinPrt, true,
         ImageType::Color2D, 0, 0xF0, false, 15},
        {"effective format 10_11_11", DataFormat::Format11_11_10, TileMode::Display2DThin, true,
         ImageType::Color2D, 0, 0x50, false, 5},
    };
    for (const Case& c : cases) {
        Image image;
        // Written directly so that the low address bits are exact; the setters that follow work on
        // other dwords and leave it intact.
        image.dword[0] = c.dword0;
        image.set_data_format(c.df);
        image.set_tiling_index(c.tm);
        image.set_alt_tiling(c.alt_tiling);
        image.set_type(c.type);
        image.set_last_level(c.last_level);
        no_msaa = c.no_msaa;
        EXPECT_EQ(image.GetBankSwizzle(), c.expected) << c.what;
    }
}

// The ratio is a power-of-two exponent, so 3 gives 8.0. These floats are exact, which makes plain
// equality suitable.
TEST(SamplerMethods, MaxAniso) {
    const float expected[] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
    for (u32 ratio = 0; ratio < 5; ++ratio) {
        Sampler s;
        s.set_max_aniso_ratio(ratio);
        EXPECT_EQ(s.MaxAniso(), expected[ratio]) << ratio;
    }
}

} // namespace
