// Sampler create infos from guest sampler descriptors: anisotropy from the descriptor and the
// start-time setting, the LOD bias clamp, compare, and custom border colours read from guest
// memory the game chose, mapped or not. Real samplers are made on the validated device.
#include <array>
#include <cstring>

#include <gtest/gtest.h>

#include "tests/runtime/memory/memory_fixture.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/texture_cache/sampler.h"

namespace {

using memory_test::FIXED_BASE;
using memory_test::PAGE;
using VideoCore::MakeSamplerCreateParams;
using VideoCore::SamplerLimits;

// Checks how a guest sampler descriptor, the device limits and the anisotropy setting turn into
// Vulkan sampler parameters. Most tests go through Make, which passes ReadGuestMemory as the
// reader, so a custom border colour comes from whatever is mapped at the table's address. The
// border tests therefore map and fill the table first, and the last test builds real samplers on
// the shared instance. These limits are the default device: anisotropy up to 16, LOD bias up to 4
// either way, custom borders available.
constexpr SamplerLimits LIMITS{.anisotropy = true,
                               .max_anisotropy = 16.0f,
                               .max_lod_bias = 4.0f,
                               .custom_border_color = true};

// Bilinear, mipmapped with linear mip filtering, clamped to the border.
AmdGpu::Sampler Bilinear() {
    AmdGpu::Sampler sampler{};
    sampler.set_xy_mag_filter(1);
    sampler.set_xy_min_filter(1);
    sampler.set_mip_filter(2);
    // Each axis gets its own mode: 6 clamps to the border, 0 repeats and 2 clamps to the edge, so
    // swapped axes would fail the address mode checks.
    sampler.set_clamp_x(6);
    sampler.set_clamp_y(0);
    sampler.set_clamp_z(2);
    return sampler;
}

// The border base is the table's address shifted right by 8. A setting of 0 leaves anisotropy to
// the descriptor alone.
VideoCore::SamplerCreateParams Make(const AmdGpu::Sampler& sampler, bool compare = false,
                                    int setting = 0, const SamplerLimits& limits = LIMITS,
                                    float bias = 0.0f, u64 border_base = 0) {
    return MakeSamplerCreateParams(limits, sampler, border_base, compare, bias, setting,
                                   &VideoCore::ReadGuestMemory);
}

TEST(SamplerCreateInfo, Anisotropy) {
    AmdGpu::Sampler aniso_x4 = Bilinear();
    // Filter 3 is an anisotropic one, and the ratio field is a power of two: 2 means 4x.
    aniso_x4.set_xy_min_filter(3);
    aniso_x4.set_max_aniso_ratio(2);
    AmdGpu::Sampler no_mips = Bilinear();
    no_mips.set_mip_filter(0);
    const SamplerLimits limited{.anisotropy = true, .max_anisotropy = 2.0f, .max_lod_bias = 4.0f};
    const SamplerLimits without{.anisotropy = false, .max_anisotropy = 16.0f};
    struct Case {
        const char* name;
        AmdGpu::Sampler sampler;
        bool compare;
        int setting;
        SamplerLimits limits;
        bool enabled;
        float max;
    };
    // The setting counts just for mipmapped samplers without compare, while the descriptor's ratio
    // also holds with compare: setting 16 and ratio 4 give 16 without compare and 4 with it. The
    // result is capped by the device, and 1.0 goes with disabled anisotropy.
    const Case cases[] = {
        {"setting 8 on a bilinear mipmapped sampler", Bilinear(), false, 8, LIMITS, true, 8.0f},
        {"none with compare", Bilinear(), true, 8, LIMITS, false, 1.0f},
        {"none with the setting off", Bilinear(), false, 0, LIMITS, false, 1.0f},
        {"none without mips", no_mips, false, 8, LIMITS, false, 1.0f},
        {"the descriptor's own ratio", aniso_x4, false, 0, LIMITS, true, 4.0f},
        {"the larger of setting and ratio", aniso_x4, false, 16, LIMITS, true, 16.0f},
        {"the descriptor's ratio with compare", aniso_x4, true, 16, LIMITS, true, 4.0f},
        {"clamped to the device", Bilinear(), false, 8, limited, true, 2.0f},
        {"none without the device feature", aniso_x4, false, 8, without, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vk::SamplerCreateInfo info = Make(c.sampler, c.compare, c.setting, c.limits).info;
        EXPECT_EQ(info.anisotropyEnable, c.enabled ? VK_TRUE : VK_FALSE);
        EXPECT_EQ(info.maxAnisotropy, c.max);
    }
}

TEST(SamplerCreateInfo, FiltersLodsBiasAndCompare) {
    AmdGpu::Sampler sampler = Bilinear();
    sampler.set_depth_compare_func(3); // less or equal
    // LODs and bias are fixed point with 8 fraction bits: 0x180 is 1.5, 0x400 is 4.0, and a bias
    // of 256 is 1.0, which the caller's 0.5 raises to 1.5.
    sampler.set_min_lod(0x180);
    sampler.set_max_lod(0x400);
    sampler.set_lod_bias(256);
    vk::SamplerCreateInfo info = Make(sampler, true, 0, LIMITS, 0.5f).info;
    EXPECT_EQ(info.magFilter, vk::Filter::eLinear);
    EXPECT_EQ(info.minFilter, vk::Filter::eLinear);
    EXPECT_EQ(info.mipmapMode, vk::SamplerMipmapMode::eLinear);
    EXPECT_EQ(info.addressModeU, vk::SamplerAddressMode::eClampToBorder);
    EXPECT_EQ(info.addressModeV, vk::SamplerAddressMode::eRepeat);
    EXPECT_EQ(info.addressModeW, vk::SamplerAddressMode::eClampToEdge);
    EXPECT_EQ(info.mipLodBias, 1.5f) << "the descriptor's bias plus the caller's";
    EXPECT_TRUE(info.compareEnable);
    EXPECT_EQ(info.compareOp, vk::CompareOp::eLessOrEqual);
    EXPECT_EQ(info.minLod, 1.5f);
    EXPECT_EQ(info.maxLod, 4.0f);
    EXPECT_FALSE(info.unnormalizedCoordinates);

    sampler.set_lod_bias(-8 * 256);
    EXPECT_EQ(Make(sampler).info.mipLodBias, -4.0f) << "clamped to the device's limit";
    // 8191 / 256 is nearly 32, so the upper limit applies as well.
    sampler.set_lod_bias(8191);
    EXPECT_EQ(Make(sampler).info.mipLodBias, 4.0f);
}

TEST(SamplerCreateInfo, BorderColourAddress) {
    AmdGpu::Sampler sampler{};
    // An entry is four floats, 16 bytes, so entry 5 starts 80 bytes into the table.
    sampler.set_border_color_ptr(5);
    EXPECT_EQ(VideoCore::CustomBorderColorAddress(FIXED_BASE >> 8, sampler), FIXED_BASE + 80);
    // Bit 48 survives the shift by 8 and would return when the address is rebuilt, so it has to be
    // masked off there.
    const u64 above_48_bits = (u64{1} << 48 | FIXED_BASE) >> 8;
    EXPECT_EQ(VideoCore::CustomBorderColorAddress(above_48_bits, sampler), FIXED_BASE + 80)
        << "the table's address keeps 48 bits";
}

class BorderColourTest : public memory_test::Memory {};

AmdGpu::Sampler CustomBorder(u32 entry) {
    AmdGpu::Sampler sampler = Bilinear();
    // Type 3 takes the colour from the table, and the pointer field is an entry index, not a byte
    // address.
    sampler.set_border_color_type(3);
    sampler.set_border_color_ptr(entry);
    return sampler;
}

TEST_F(BorderColourTest, ReadFromGuestMemoryOrBlackWhereNothingIsMapped) {
    uint8_t* table = MapDirect(Allocate(PAGE), PAGE, FIXED_BASE);
    const std::array<float, 4> colour{0.25f, 0.5f, 0.75f, 1.0f};
    // Written through the host pointer, and read back by the sampler code at guest address
    // FIXED_BASE + 112.
    std::memcpy(table + 7 * 16, colour.data(), sizeof colour);

    const VideoCore::SamplerCreateParams mapped =
        Make(CustomBorder(7), false, 0, LIMITS, 0.0f, FIXED_BASE >> 8);
    EXPECT_TRUE(mapped.has_custom_border);
    EXPECT_EQ(mapped.info.borderColor, vk::BorderColor::eFloatCustomEXT);
    EXPECT_EQ(mapped.custom_border.format, vk::Format::eR32G32B32A32Sfloat);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(mapped.custom_border.customBorderColor.float32[i], colour[i]) << i;
    }

    // A table where the game has nothing mapped.
    const VideoCore::SamplerCreateParams unmapped =
        Make(CustomBorder(3), false, 0, LIMITS, 0.0f, (FIXED_BASE + 64 * PAGE) >> 8);
    // The table address is 64 pages above the single mapped page. The failed read yields zero in
    // all four components, alpha included, and the sampler still uses a custom border.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(unmapped.custom_border.customBorderColor.float32[i], 0.0f) << i;
    }
    EXPECT_TRUE(unmapped.has_custom_border);

    // Entry 7 is still readable here, but without device support the border falls back to Vulkan's
    // built-in opaque black.
    const SamplerLimits no_extension{.anisotropy = true, .max_anisotropy = 16.0f,
                                     .max_lod_bias = 4.0f, .custom_border_color = false};
    const VideoCore::SamplerCreateParams fallback =
        Make(CustomBorder(7), false, 0, no_extension, 0.0f, FIXED_BASE >> 8);
    EXPECT_FALSE(fallback.has_custom_border);
    EXPECT_EQ(fallback.info.borderColor, vk::BorderColor::eFloatOpaqueBlack);
}

TEST_F(BorderColourTest, SamplersAreMadeOnTheDevice) {
    Vulkan::Instance& instance = SchedulerTest::SharedInstance();
    uint8_t* table = MapDirect(Allocate(PAGE), PAGE, FIXED_BASE);
    const std::array<float, 4> colour{1.0f, 0.0f, 0.5f, 1.0f};
    std::memcpy(table, colour.data(), sizeof colour);
    AmdGpu::Sampler aniso = Bilinear();
    aniso.set_xy_mag_filter(3);
    aniso.set_max_aniso_ratio(4);
    const VideoCore::Sampler custom{instance, CustomBorder(0), FIXED_BASE >> 8, false, 0.0f};
    // Vulkan rejects a LOD bias beyond the device limit, so -100 has to be clamped before the
    // sampler is created; the unmapped table must not stop creation either.
    const VideoCore::Sampler unmapped{instance, CustomBorder(0), (FIXED_BASE + 64 * PAGE) >> 8,
                                      true, -100.0f};
    // This descriptor has no custom border type, so a table base of 0 is fine. Here the
    // magnification filter is the anisotropic one, with ratio field 4 for 16x.
    const VideoCore::Sampler anisotropic{instance, aniso, 0, false, 0.0f};
    EXPECT_TRUE(custom.Handle());
    EXPECT_TRUE(unmapped.Handle());
    EXPECT_TRUE(anisotropic.Handle());
}

} // namespace
