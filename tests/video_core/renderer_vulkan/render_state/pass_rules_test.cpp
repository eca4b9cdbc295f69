// The rules begin rendering decides a pass by: attachment counts, depth layouts, the census's
// sample mode, scene passes and their reduction, and the acceptance and viewport scale of an
// upscaler redirection.
#include <bit>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_pass_rules.h"

namespace {

using L = vk::ImageLayout;

// The count is the index of the highest set bit plus one, not the number of bits set: 0b101 writes
// slots 0 and 2 and gives 3, because the gap at slot 1 still needs a place in the attachment list.
// Bits from 8 up are ignored, so 0x1FF gives 8 and not 9.
TEST(PassRules, ColorAttachmentsRunToTheHighestWrittenSlot) {
    EXPECT_EQ(Vulkan::ColorAttachmentCount(0), 0u);
    EXPECT_EQ(Vulkan::ColorAttachmentCount(0b1), 1u);
    EXPECT_EQ(Vulkan::ColorAttachmentCount(0b101), 3u);
    EXPECT_EQ(Vulkan::ColorAttachmentCount(0x80), 8u);
    EXPECT_EQ(Vulkan::ColorAttachmentCount(0x1FF), 8u) << "bits past slot 7 are no slots";
}

// The stencil test matters in one situation, a format with stencil whose depth is not written:
// there it picks the mixed layout with read-only depth and writable stencil. Without a stencil
// aspect the flag changes nothing, and with depth written both aspects are attachments whether the
// test is on or not.
TEST(PassRules, DepthLayoutKeepsUnwrittenAspectsReadOnly) {
    struct Case {
        bool has_stencil;
        bool stencil_test;
        bool depth_written;
        L layout;
    };
    const Case cases[] = {
        {false, false, true, L::eDepthAttachmentOptimal},
        {false, true, true, L::eDepthAttachmentOptimal},
        {false, false, false, L::eDepthReadOnlyOptimal},
        {false, true, false, L::eDepthReadOnlyOptimal},
        {true, false, true, L::eDepthStencilAttachmentOptimal},
        {true, false, false, L::eDepthStencilReadOnlyOptimal},
        {true, true, true, L::eDepthStencilAttachmentOptimal},
        {true, true, false, L::eDepthReadOnlyStencilAttachmentOptimal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::DepthAttachmentLayout(c.has_stencil, c.stencil_test, c.depth_written),
                  c.layout)
            << c.has_stencil << c.stencil_test << c.depth_written;
    }
}

// Mode 0 means the counts agree, 1 that the AMD extension covers the difference, 2 that the NV one
// does, and 3 that neither can. NV helps when depth alone is apart: {4, 2} with NV is still 3,
// while {4, 4} over depth 1 is 2. With both extensions present AMD wins.
TEST(PassRules, SampleModeNamesHowTheAttachmentsAgree) {
    struct Case {
        std::vector<u8> colors;
        bool has_depth;
        u8 depth;
        bool amd;
        bool nv;
        u8 mode;
    };
    const Case cases[] = {
        {{}, true, 4, false, false, 0},       // no colour targets
        {{4, 4}, true, 4, false, false, 0},   // all equal
        {{4, 4}, false, 1, false, false, 0},  // no depth target to differ
        {{4, 2}, false, 0, false, false, 3},  // colours apart, no AMD extension
        {{4, 2}, false, 0, false, true, 3},
        {{4, 2}, false, 0, true, false, 1},
        {{4, 4}, true, 1, false, false, 3},   // depth apart, no extension at all
        {{4, 4}, true, 1, false, true, 2},
        {{4, 4}, true, 1, true, true, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::CensusSampleMode(c.colors, c.has_depth, c.depth, c.amd, c.nv), c.mode)
            << c.colors.size() << " " << int{c.depth} << c.amd << c.nv;
    }
}

// Five is the least count that passes, taken over the slots below 7. The mask 0b10001111 has five
// bits set, but without bit 7 four remain, so it fails.
TEST(PassRules, ScenePassesHaveFiveTargetsBesidesSlotSevenAndTheSceneDepth) {
    EXPECT_TRUE(Vulkan::IsScenePass(0b111111, true));
    EXPECT_TRUE(Vulkan::IsScenePass(0b11111, true));
    EXPECT_FALSE(Vulkan::IsScenePass(0b10001111, true)) << "slot 7 is not counted";
    EXPECT_FALSE(Vulkan::IsScenePass(0b111111, false)) << "no full-size scene depth";
}

TEST(PassRules, APassIsReducedOnlyWhenEveryTargetHasAProxyOfOneSize) {
    constexpr vk::Extent2D SCENE{1280, 720}, HALF{640, 360};
    // This candidate passes every check. The helper below copies it and spoils one field, so a
    // refused row has a single cause.
    const Vulkan::ProxyCandidate proxied{true, false, false, 0, SCENE};
    const auto with = [&](auto change) {
        Vulkan::ProxyCandidate candidate = proxied;
        change(candidate);
        return candidate;
    };
    struct Case {
        const char* name;
        std::vector<Vulkan::ProxyCandidate> candidates;
        bool reduced;
    };
    const Case cases[] = {
        {"six targets and the depth", std::vector(7, proxied), true},
        {"a target without a proxy",
         {proxied, with([](auto& c) { c.eligible = false; }), proxied}, false},
        {"a target the draw samples", {with([](auto& c) { c.sampled = true; }), proxied}, false},
        {"a target awaiting a rebind", {proxied, with([](auto& c) { c.rebind = true; })}, false},
        {"a view past layer 0", {proxied, with([](auto& c) { c.base_layer = 1; })}, false},
        {"a half-size target beside a full-size one",
         {proxied, with([&](auto& c) { c.extent = HALF; })}, false},
    };
    for (const Case& c : cases) {
        // The arguments are whether this is a scene pass, whether the scene is reduced at all, the
        // sample count and the candidates. The first three are held at passing values here and
        // varied one at a time after the loop.
        const Vulkan::SceneReduction scene =
            Vulkan::ReduceScenePass(true, true, 1, {c.candidates.data(), c.candidates.size()});
        EXPECT_EQ(scene.reduced, c.reduced) << c.name;
        // The reference size is reported even when the pass is refused. It comes from the first
        // candidate, which is why the half-size row puts its odd target second and still expects
        // 1280x720.
        EXPECT_EQ(scene.reference, std::optional{SCENE}) << c.name << ": the first proxy's size";
    }

    const std::vector<Vulkan::ProxyCandidate> all(7, proxied);
    EXPECT_FALSE(Vulkan::ReduceScenePass(true, false, 1, all).reduced)
        << "a scene pass while the scene renders at full size";
    EXPECT_FALSE(Vulkan::ReduceScenePass(false, true, 1, all).reduced) << "not a scene pass";
    EXPECT_FALSE(Vulkan::ReduceScenePass(true, true, 4, all).reduced) << "four samples";
    // With no candidates nothing can object, so the pass counts as reduced, but there is no size
    // to take either. A caller has to handle a reduced pass whose reference is empty.
    const Vulkan::SceneReduction none = Vulkan::ReduceScenePass(true, true, 1, {});
    EXPECT_TRUE(none.reduced) << "a pass without targets renders at the scene size";
    EXPECT_FALSE(none.reference);
}

// A redirection must cover whatever the pass has. One colour view needs its colour redirected, a
// depth target needs its depth redirected, and two views are refused even when both flags are set.
// With no views the missing colour is no obstacle.
TEST(PassRules, RedirectionTakesOverOnlyWholePassesOfAtMostOneTarget) {
    struct Case {
        u32 views;
        bool color;
        bool has_depth;
        bool depth;
        bool accepted;
    };
    const Case cases[] = {
        {1, true, false, false, true},  // display pass without depth
        {1, true, true, true, true},    // display pass with its redirected depth
        {2, true, true, true, false},   // a second colour attachment
        {1, true, true, false, false},  // depth left behind
        {1, false, true, true, false},  // colour left behind
        {0, false, true, true, true},   // depth-only pass
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Vulkan::RedirectionAccepted(c.views, c.color, c.has_depth, c.depth), c.accepted)
            << c.views << c.color << c.has_depth << c.depth;
    }
}

class RedirectedScale : public testing::Test {
protected:
    uint32_t& Reg(uint32_t index) {
        return regs->reg_array[index];
    }
    // The registers hold the bit patterns of floats, and a scale is half the viewport's extent:
    // 640 and -360 describe 1280x720 with Y flipped.
    void Viewport0(float xscale, float yscale) {
        Reg(0xA10F) = std::bit_cast<uint32_t>(xscale);
        Reg(0xA111) = std::bit_cast<uint32_t>(yscale);
    }
    std::array<float, 2> Scale(bool mirror) {
        return Vulkan::RedirectedViewportScale(*regs, {3840, 2160}, mirror, {1280, 720});
    }
    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
};

TEST_F(RedirectedScale, GuestSizeUnlessAFullFramePassIntoAMirror) {
    // The output is 3840x2160. Divided by the 1280x720 guest size that is 3 on both axes; divided
    // by the 1920x1080 frame it is 2.
    constexpr std::array<float, 2> FROM_GUEST{3.0f, 3.0f};
    constexpr std::array<float, 2> FROM_FRAME{2.0f, 2.0f};
    Reg(0xA206) = 0x3F; // viewport scaling on
    Viewport0(640, -360);
    EXPECT_EQ(Scale(false), FROM_GUEST);
    EXPECT_EQ(Scale(true), FROM_GUEST) << "a mirrored pass over part of the frame";
    // Half the frame is 960 by 540. The small offsets check that coverage is judged with a
    // tolerance, and the negative Y that the sign does not count.
    Viewport0(960.2f, -539.8f);
    EXPECT_EQ(Scale(true), FROM_FRAME) << "viewport 0 covers the frame";
    EXPECT_EQ(Scale(false), FROM_GUEST);

    // A full-screen rectangle list without viewport scaling covers the frame too.
    Viewport0(640, -360);
    // Register values carry over from step to step from here on, so the order of the checks
    // matters: the viewport stays at 1280x720 and each step changes one register.
    Reg(0xC242) = 17;
    EXPECT_EQ(Scale(true), FROM_GUEST) << "X and Y scaling still on";
    Reg(0xA206) = 0x3F & ~0x1u;
    EXPECT_EQ(Scale(true), FROM_GUEST) << "Y scaling still on";
    // Bit 0 enables X scaling and bit 2 Y scaling. Both have to be off before the rectangle list
    // counts as covering the frame.
    Reg(0xA206) = 0x3F & ~0x5u;
    EXPECT_EQ(Scale(true), FROM_FRAME);
    Reg(0xC242) = 4;
    EXPECT_EQ(Scale(true), FROM_GUEST) << "clipped triangles";
    // Scaling is still off from the step above, so disabling the clip is enough for plain
    // triangles to count as covering the frame.
    Reg(0xA204) = 1u << 16; // clip disabled
    EXPECT_EQ(Scale(true), FROM_FRAME);
}

} // namespace
