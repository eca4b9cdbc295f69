// The profiler's names for render passes and the register rules pass marking decides by: the label
// id over its 112-byte key, the label text, when a draw writes depth or stencil and where a pass's
// colour targets are.
#include <array>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pass_label.h"
#include "video_core/renderer_vulkan/vk_pass_rules.h"

namespace {

using Vulkan::PassLabel;

// Slot 1 lies within the count but holds no format, so the tests below see a filled slot and an
// empty one in the same pass.
PassLabel TwoSlotPass() {
    PassLabel pass;
    pass.width = 1920;
    pass.height = 1080;
    pass.vs_hash = 0x1234;
    pass.ps_hash = 0xABCDEF0123456789;
    pass.depth = vk::Format::eD32Sfloat;
    pass.num_colors = 2;
    pass.colors[0] = vk::Format::eR8G8B8A8Srgb;
    return pass;
}

TEST(PassLabel, TextNamesSizeFormatsAndShaders) {
    // The empty slot still shows as a dash, so positions in the brackets match slot numbers.
    // Hashes are padded to sixteen hex digits.
    EXPECT_EQ(PassLabelText(TwoSlotPass()),
              "pass 1920x1080 [R8G8B8A8Srgb - ] depth D32Sfloat vs 0000000000001234 ps "
              "abcdef0123456789");

    PassLabel bare;
    bare.width = 8;
    bare.height = 4;
    bare.vs_hash = 1;
    bare.colors[0] = vk::Format::eR8G8B8A8Unorm; // past the count: not named
    EXPECT_EQ(PassLabelText(bare),
              "pass 8x4 [] depth - vs 0000000000000001 ps 0000000000000000");

    PassLabel unnamed = bare;
    unnamed.num_colors = 1;
    // Neither value has a name in vk::Format, so the text falls back to the hex number that
    // vk::to_string gives for unknown values.
    unnamed.colors[0] = static_cast<vk::Format>(0x7ABC);
    unnamed.depth = static_cast<vk::Format>(0x12345);
    EXPECT_EQ(PassLabelText(unnamed),
              "pass 8x4 [invalid ( 7abc ) ] depth invalid ( 12345 ) vs 0000000000000001 ps "
              "0000000000000000");
}

TEST(PassLabel, IdHashesTheFourteenWordKey) {
    const PassLabel pass = TwoSlotPass();
    std::array<u64, 14> key{};
    // Height and width share the first word, then come the two shader hashes and the depth format.
    // Colour slots start at word 4 and hold the format plus one, so 0 is left to mean an empty
    // slot, as word 5 does here.
    key[0] = u64{1080} << 32 | 1920;
    key[1] = 0x1234;
    key[2] = 0xABCDEF0123456789;
    key[3] = static_cast<u64>(vk::Format::eD32Sfloat);
    key[4] = static_cast<u64>(vk::Format::eR8G8B8A8Srgb) + 1;
    EXPECT_EQ(PassLabelId(pass), XXH3_64bits(key.data(), 112));
}

TEST(PassLabel, IdTellsPassesApartByEveryPart) {
    const PassLabel base = TwoSlotPass();
    const u64 id = PassLabelId(base);
    // Each call changes a fresh copy of the base pass, so a differing id comes from that one
    // change.
    const auto changed = [](auto change) {
        PassLabel pass = TwoSlotPass();
        change(pass);
        return PassLabelId(pass);
    };
    EXPECT_NE(changed([](PassLabel& p) { p.colors[1] = vk::Format::eUndefined; }), id)
        << "a colour target of format value 0 is not an empty slot";
    // Swapping the two sizes would go unseen if they were added or multiplied. Packed into
    // separate halves of one word they give another key.
    EXPECT_NE(changed([](PassLabel& p) { p.width = 1080, p.height = 1920; }), id);
    EXPECT_NE(changed([](PassLabel& p) { p.ps_hash = 0; }), id);
    EXPECT_NE(changed([](PassLabel& p) { p.vs_hash = 0x1235; }), id);
    EXPECT_NE(changed([](PassLabel& p) { p.depth.reset(); }), id);
    // Both passes have one colour slot. The first keeps its format there and the second has none,
    // so a filled and an empty slot must hash differently.
    EXPECT_NE(changed([](PassLabel& p) { p.num_colors = 1; p.colors[1].reset(); }),
              changed([](PassLabel& p) { p.num_colors = 1; p.colors[0].reset(); }));
    EXPECT_EQ(changed([](PassLabel& p) { p.colors[5] = vk::Format::eR8Unorm; }), id)
        << "slots past the count stay out of the key";
    EXPECT_EQ(changed([](PassLabel& p) { p.num_colors = 3; }), id)
        << "an empty slot adds nothing to the key";
}

// These are dword indices into Regs::reg_array, which the tests write directly in place of a guest
// command stream.
constexpr u32 DB_Z_INFO = 0xA010;
constexpr u32 DB_Z_READ_BASE = 0xA012;
constexpr u32 DB_DEPTH_CONTROL = 0xA200;
constexpr u32 CB_COLOR0_BASE = 0xA318;

TEST(PassRules, DrawsWriteDepthOrStencilByTheirDepthControl) {
    const struct {
        const char* name;
        u32 control;
        u32 z_info;
        u32 read_base;
        bool writes;
    } cases[] = {
        {"nothing enabled", 0, 3, 0x100, false},
        {"stencil test alone", 1, 0, 0, true},
        {"depth test and write on a bound buffer", 0x6, 3, 0x100, true},
        {"depth test and write without a depth base", 0x6, 3, 0, false},
        {"depth test and write with an invalid depth format", 0x6, 0, 0x100, false},
        {"depth test without write", 0x2, 3, 0x100, false},
        {"depth write without test", 0x4, 3, 0x100, false},
    };
    for (const auto& c : cases) {
        const auto regs = std::make_unique<AmdGpu::Regs>();
        regs->reg_array[DB_DEPTH_CONTROL] = c.control;
        regs->reg_array[DB_Z_INFO] = c.z_info;
        regs->reg_array[DB_Z_READ_BASE] = c.read_base;
        EXPECT_EQ(Vulkan::WritesDepthOrStencil(*regs), c.writes) << c.name;
    }
}

TEST(PassRules, ColourTargetAddressesOfValidBuffers) {
    const auto regs = std::make_unique<AmdGpu::Regs>();
    // Each colour slot has its own run of 15 registers, with the view 3 and the info 4 past the
    // base. Slot 7 therefore starts at 0xA318 + 105 = 0xA381.
    const auto set = [&](u32 slot, u32 base, u32 view, u32 info) {
        regs->reg_array[CB_COLOR0_BASE + 15 * slot] = base;
        regs->reg_array[CB_COLOR0_BASE + 15 * slot + 3] = view;
        regs->reg_array[CB_COLOR0_BASE + 15 * slot + 4] = info;
    };
    set(0, 0x1000, 0x1234, 10u << 2);           // tiled: the view is not part of the address
    set(1, 0x2000, 0x1234, 10u << 2 | 1u << 7); // linear general: the view's low byte is
    set(2, 0, 0, 10u << 2);                     // no base
    set(3, 0x3000, 0, 0);                       // no format
    set(7, 0xFFFFFFFF, 0, 1u << 2);
    // The base register counts 256-byte units, so 0x1000 becomes 0x100000, and slot 1 adds 0x34
    // from its view. Slot 7 checks that the shift is done in 64 bits, since 0xFFFFFFFF << 8 does
    // not fit in 32.
    const std::array<u64, 8> expected{0x100000, 0x200034, 0, 0, 0, 0, 0, 0xFFFFFFFF00};
    EXPECT_EQ(Vulkan::ColorTargetAddresses(*regs), expected);
}

} // namespace
