// The profile built from device properties, and its bytewise comparison.
#include <gtest/gtest.h>

#include <cstring>

#include "shader_recompiler/profile.h"

namespace Shader {
namespace {

// What the software driver (lavapipe, llvmpipe 15) reports, as recorded from its device query.
DeviceProperties SoftwareDriver() {
    // Fields not assigned here keep their defaults, and the tests depend on that:
    // fragment_barycentric is left alone, and the profile is expected to report
    // support_fragment_barycentric as 0. DriverRules starts from the same values and overrides
    // single fields, so a change here reaches both tests.
    DeviceProperties d;
    d.max_viewport_width = 16384;
    d.max_viewport_height = 16384;
    d.max_compute_shared_memory_size = 32768;
    d.subgroup_size = 8;
    d.min_storage_buffer_offset_alignment = 16;
    d.driver_id = 13; // Mesa llvmpipe
    d.shader_int8 = true;
    d.shader_int16 = true;
    d.shader_int64 = true;
    d.shader_float16 = true;
    d.shader_float64 = true;
    d.denorm_behavior_independence = FloatControlsIndependence::All;
    d.rounding_mode_independence = FloatControlsIndependence::All;
    d.signed_zero_inf_nan_preserve_float16 = true;
    d.signed_zero_inf_nan_preserve_float32 = true;
    d.signed_zero_inf_nan_preserve_float64 = true;
    d.buffer_fp32_atomic_min_max = true;
    d.image_fp32_atomic_min_max = true;
    d.buffer_int64_atomics = true;
    d.shared_int64_atomics = true;
    d.shader_subgroup_clock = true;
    d.stencil_export = true;
    return d;
}

TEST(Profile, FromTheSoftwareDriver) {
    const Profile p = MakeProfile(SoftwareDriver(), 16, false, nullptr);
    EXPECT_EQ(p.max_viewport_width, 16384u);
    EXPECT_EQ(p.max_shared_memory_size, 32768u);
    // This is the SPIR-V version word for 1.6: the major version sits in bits 16 to 23 and the
    // minor version in bits 8 to 15.
    EXPECT_EQ(p.supported_spirv, 0x00010600u);
    EXPECT_EQ(p.subgroup_size, 8u);
    EXPECT_EQ(p.memory_page_bits, 16u);
    EXPECT_EQ(p.support_int8, 1);
    EXPECT_EQ(p.support_float64, 1);
    EXPECT_EQ(p.support_separate_denorm_behavior, 1);
    EXPECT_EQ(p.support_fp32_denorm_preserve, 0);
    EXPECT_EQ(p.support_fp32_signed_zero_inf_nan_preserve, 1);
    EXPECT_EQ(p.support_gcn_shader, 0);
    EXPECT_EQ(p.support_image_fp32_atomic_min_max, 1);
    EXPECT_EQ(p.support_shader_clock, 1);
    EXPECT_EQ(p.support_fragment_barycentric, 0);
    EXPECT_EQ(p.needs_buffer_offsets, 1) << "16-byte storage-buffer alignment";
    EXPECT_EQ(p.is_nvidia_driver, 0);
    EXPECT_EQ(p.interpolated_integer_fix, 0);
    EXPECT_EQ(p.support_stencil_export, 1);

    const Profile same = MakeProfile(SoftwareDriver(), 16, false, nullptr);
    EXPECT_TRUE(p == same);
    // The reserved bytes take part in the comparison, so MakeProfile has to leave them at a fixed
    // value. A stray byte there would make two profiles of the same device unequal.
    for (const size_t reserved : {54, 55}) {
        Profile changed = same;
        reinterpret_cast<u8*>(&changed)[reserved] = 1;
        EXPECT_FALSE(p == changed) << "reserved byte " << reserved;
    }
    // XOR with 0x80 changes a byte whatever it holds, so the loop needs no knowledge of the fields
    // and fails as soon as operator== skips one byte of the object.
    for (size_t i = 0; i < sizeof(Profile); ++i) {
        Profile changed = same;
        reinterpret_cast<u8*>(&changed)[i] ^= 0x80;
        EXPECT_FALSE(p == changed) << "byte " << i;
    }
}

TEST(Profile, DriverRules) {
    // The last five columns are expected values. With a null switch, driver 4 gets the integer fix
    // only while barycentrics are absent, and the workaround once they are present. A switch that
    // is set takes over from the driver's default: "1" turns the fix on even for driver 13, while
    // "yes" and the empty string turn it off for driver 4.
    struct Case {
        const char* name;
        u32 driver_id;
        bool barycentric;
        const char* interp_int_fix;
        u8 workaround, fix, nvidia, driver_28, proprietary;
    } cases[] = {
        {"nvidia without barycentrics", 4, false, nullptr, 0, 1, 1, 0, 1},
        {"nvidia with barycentrics", 4, true, nullptr, 1, 0, 1, 0, 1},
        {"driver 28", 28, false, nullptr, 0, 0, 1, 1, 0},
        {"switch on", 13, true, "1", 0, 1, 0, 0, 0},
        {"switch set but not 1", 4, false, "yes", 0, 0, 1, 0, 1},
        {"switch empty", 4, false, "", 0, 0, 1, 0, 1},
    };
    for (const Case& c : cases) {
        DeviceProperties d = SoftwareDriver();
        d.driver_id = c.driver_id;
        d.fragment_barycentric = c.barycentric;
        const Profile p = MakeProfile(d, 12, true, c.interp_int_fix);
        EXPECT_EQ(p.barycentric_needs_workaround, c.workaround) << c.name;
        EXPECT_EQ(p.interpolated_integer_fix, c.fix) << c.name;
        EXPECT_EQ(p.is_nvidia_driver, c.nvidia) << c.name;
        EXPECT_EQ(p.is_driver_28, c.driver_28) << c.name;
        EXPECT_EQ(p.is_nvidia_proprietary, c.proprietary) << c.name;
        EXPECT_EQ(p.lighting_test, 1) << c.name;
    }
    // The other side of the thresholds: alignment 4 needs no buffer offsets where 16 did, and
    // independence None gives 0 where All gave 1. Only32Bit still counts as separate rounding-mode
    // support.
    DeviceProperties d = SoftwareDriver();
    d.min_storage_buffer_offset_alignment = 4;
    d.denorm_behavior_independence = FloatControlsIndependence::None;
    d.rounding_mode_independence = FloatControlsIndependence::Only32Bit;
    const Profile p = MakeProfile(d, 12, false, nullptr);
    EXPECT_EQ(p.needs_buffer_offsets, 0);
    EXPECT_EQ(p.support_separate_denorm_behavior, 0);
    EXPECT_EQ(p.support_separate_rounding_mode, 1);
}

} // namespace
} // namespace Shader
