// Render passes on the real rasterizer and texture cache: the target lookup with its two memo
// levels (counted in FindImage calls), begin rendering with its render-state memo, the attachments
// with their layouts, areas and fast clears, the scene stand-ins, and a real draw whose dynamic
// state the rasterizer committed, read back by pixel.
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "runtime/core_services.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_pass_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace RasterizerTest {
namespace {

// ---- Target lookup ----

TEST_F(RasterizerPassTest, MaskedSlotsAreEmptyAndSlotsAboveTheMaskKeepTheirTargets) {
    // Each slot gets its own surface, from GUEST + 1 MiB up to GUEST + 4 MiB, so no two slots can
    // share an image and a kept or emptied slot shows in its image id.
    for (u32 slot = 0; slot < 4; ++slot) {
        SetColorBuffer(slot, LinearTarget(GUEST + (slot + 1) * MiB, 64, 64));
    }
    ASSERT_TRUE(Draw(Pipeline(0b1111)).prepared);
    // The id is copied out before the second draw, because ColorTarget(3) reads the rasterizer's
    // current slot state and the comparison below needs the earlier value.
    const Common::SlotId slot3 = rasterizer->ColorTarget(3).image_id;
    ASSERT_TRUE(slot3);

    // The highest set bit is bit 2, so slots 0 to 2 are visited: 0 and 2 find targets and 1 is
    // emptied. Slot 3 is not visited, which is why its old target must still be there.
    const Pass pass = Draw(Pipeline(0b101));
    ASSERT_TRUE(pass.prepared);
    EXPECT_TRUE(rasterizer->ColorTarget(0).image_id);
    EXPECT_FALSE(rasterizer->ColorTarget(1).image_id) << "its bit of the mask is clear";
    EXPECT_TRUE(rasterizer->ColorTarget(2).image_id);
    EXPECT_EQ(rasterizer->ColorTarget(3).image_id, slot3) << "above the mask: untouched";
    ASSERT_TRUE(pass.state);
    // The count runs up to the highest used slot, not over the used slots: mask 0b101 gives 3
    // attachments with a hole at index 1, so that attachment indices still match the slots.
    EXPECT_EQ(pass.state->num_color_attachments, 3u);
    EXPECT_TRUE(pass.state->colors[0].image_view);
    EXPECT_FALSE(pass.state->colors[1].image_view) << "a zero attachment between used ones";
    EXPECT_TRUE(pass.state->colors[2].image_view);
    // Only slots 0 and 2 count as bound by this draw. Slot 3 still holds an image id, but it is
    // left over from the previous draw and must not be listed.
    EXPECT_EQ(rasterizer->BoundImages().size(), 2u);

    // Colour writes off: every visited slot is empty, while the depth target is still found.
    Reg(CB_COLOR_CONTROL) = 0;
    SetDepthTarget(GUEST + 8 * MiB);
    const Pass depth_only = Draw(Pipeline(0b101, true));
    ASSERT_TRUE(depth_only.state);
    // Bits 0 and 2 of the mask are still set and both colour buffers are still programmed, so the
    // empty slots come from CB_COLOR_CONTROL alone.
    EXPECT_FALSE(rasterizer->ColorTarget(0).image_id);
    EXPECT_FALSE(rasterizer->ColorTarget(2).image_id);
    EXPECT_TRUE(rasterizer->DepthTarget().image_id);
    EXPECT_TRUE(depth_only.state->has_depth);
}

// Follows one target through four equal draws with 1, 1, 0 and 0 FindImage calls. A lookup that
// registers an image changes the cache it was made against, so its result is not kept. Only a
// lookup that registers nothing may answer later draws.
TEST_F(RasterizerPassTest, ARegistrationDuringTheLookupKeepsItOutOfBothMemos) {
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b1);
    EXPECT_EQ(Draw(pipeline).find_calls, 1u) << "registers the image";
    EXPECT_EQ(Draw(pipeline).find_calls, 1u) << "nothing was kept: looked up again";
    EXPECT_EQ(Draw(pipeline).find_calls, 0u) << "the second lookup registered nothing";
    EXPECT_EQ(Draw(pipeline).find_calls, 0u);

    // The extent alone makes another key.
    OnGpu([this] { liverpool->last_cb_extent[0].raw = 64 | 64u << 16; });
    // The extent packs the width in the low 16 bits and the height in the high 16 bits, here 64 by
    // 64. The image is registered already, so the changed key costs one call and its result can be
    // kept at once.
    EXPECT_EQ(Draw(pipeline).find_calls, 1u);

    // With mask bit 10 every lookup goes to the texture cache.
    runtime_disabled_optimizations.fetch_or(1ull << 10);
    EXPECT_EQ(Draw(pipeline).find_calls, 1u);
    EXPECT_EQ(Draw(pipeline).find_calls, 1u);
    // Only bit 10 is cleared again, leaving the other bits of the mask as they were. The mask
    // lives outside the fixture's registers, so a bit left set would reach later tests.
    runtime_disabled_optimizations.fetch_and(~(1ull << 10));
    // Zero calls directly after the bit is cleared means that the bit turns off reading the memos,
    // not filling them. A draw that had to refill them would count one call here.
    EXPECT_EQ(Draw(pipeline).find_calls, 0u) << "the memos were filled all the same";
}

// Both slots describe the same surface, so the lookup made for slot 0 can serve slot 1 within the
// same draw. The counts tell this sharing apart from two separate lookups, which would give 2.
TEST_F(RasterizerPassTest, TwoSlotsWithOneTargetShareOneCacheEntry) {
    const AmdGpu::ColorBuffer target = LinearTarget(GUEST + MiB, 64, 64);
    SetColorBuffer(0, target);
    // This draw is needed first: a lookup that registers an image is kept out of the memos, so
    // without it slot 1 would have no entry to take from slot 0.
    Draw(Pipeline(0b1)); // registers the image
    SetColorBuffer(1, target);
    const Pass both = Draw(Pipeline(0b11));
    EXPECT_EQ(both.find_calls, 1u) << "slot 1 takes slot 0's cache entry";
    EXPECT_EQ(rasterizer->ColorTarget(0).image_id, rasterizer->ColorTarget(1).image_id);
    EXPECT_EQ(Draw(Pipeline(0b11)).find_calls, 0u) << "both slots' memos are filled";
}

// The address is 256 bytes below 2^40, and a 64 x 64 target of 4 bytes a pixel needs 16384 bytes,
// so the surface runs past the end although its start is in range.
TEST_F(RasterizerPassTest, RefusedTargetSkipsTheDraw) {
    // A surface reaching past the GPU's address space.
    SetColorBuffer(0, LinearTarget(0xFFFFFFFF00ull, 64, 64));
    // The capture keeps the expected refusal message out of the test output, and its text is not
    // checked. GetCapturedStderr must still be called, since it ends the capture and googletest
    // allows only one at a time.
    testing::internal::CaptureStderr();
    const Pass pass = Draw(Pipeline(0b1));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(pass.prepared);
}

// ---- The render-state memo ----

TEST_F(RasterizerPassTest, RepeatedDrawHitsTheMemoUntilThePassEnds) {
    // One target and one pipeline stay unchanged through the whole test, so that any miss after
    // the first comes from the event placed between two draws.
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b1);
    const auto before = Memo();
    const Pass first = Draw(pipeline);
    const Pass second = Draw(pipeline);
    Draw(pipeline);
    // Three equal draws give one miss and two hits: the first builds the pass and the other two
    // reuse it.
    EXPECT_EQ(Memo().misses, before.misses + 1);
    EXPECT_EQ(Memo().hits, before.hits + 2);
    ASSERT_TRUE(first.state && second.state);
    // The comparison covers the raw bytes of the state, padding included, so a hit has to return
    // the very state that the miss built and not merely one with equal fields.
    EXPECT_EQ(std::memcmp(&*first.state, &*second.state, sizeof(Vulkan::RenderState)), 0);

    // A dispatch ends the open pass: the next draw builds the pass again.
    OnGpu([this] { scheduler->EndRendering(); });
    Draw(pipeline);
    EXPECT_EQ(Memo().misses, before.misses + 2);

    // So does an image registered in between, through the texture cache's generation, though the
    // pass is still open.
    OnGpu([this] {
        // GUEST + 2 MiB has not been looked up in this test, so the lookup registers a new image.
        // Finding the known target again would leave the cache's generation alone and prove
        // nothing.
        VideoCore::TextureCache::ImageDesc other = RenderTargetDesc(GUEST + 2 * MiB);
        rasterizer->GetTextureCache().FindImage(other);
    });
    Draw(pipeline);
    EXPECT_EQ(Memo().misses, before.misses + 3);
    // The hit count has not moved since the first three draws, so both later draws were built
    // anew. With the three misses this accounts for five draws.
    EXPECT_EQ(Memo().hits, before.hits + 2);
}

// A state that clears must not be reused, or the next draw would wipe what the previous one
// rendered. A state for a target that is also sampled has another layout, so it must not serve
// draws that do not sample it.
TEST_F(RasterizerPassTest, ClearingPassesAndFeedbackLoopsAreNeverKept) {
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    SetDepthTarget(GUEST + 4 * MiB);
    const auto& pipeline = Pipeline(0b1, true);
    Reg(DB_RENDER_CONTROL) = 1; // depth clear
    const auto before = Memo();
    for (int draw = 0; draw < 3; ++draw) {
        const Pass pass = Draw(pipeline);
        ASSERT_TRUE(pass.state);
        EXPECT_EQ(pass.state->depth_load_op, static_cast<u8>(vk::AttachmentLoadOp::eClear));
    }
    // Three identical draws in a row would give two hits if the clearing pass were kept. The depth
    // clear asked for by the register holds for each of them, as the load operation in the loop
    // shows.
    EXPECT_EQ(Memo().hits, before.hits);
    // The depth clear has to be off again before the next part, because it would keep the passes
    // out of the memo by itself and hide the effect of the fast clear.
    Reg(DB_RENDER_CONTROL) = 0;

    // A pass that applies a pending fast clear is not kept either: the next draw builds its own.
    constexpr u64 cmask = GUEST + 8 * MiB;
    SetColorBuffer(0, LinearTarget(GUEST + 2 * MiB, 64, 64, cmask, 0xFFFFFFFF));
    const auto before_fast_clear = Memo();
    // The first draw applies the pending clear and the second must load. A memo hit on the second
    // would return the first state with clear still 1 and erase the target again.
    EXPECT_EQ(Draw(pipeline).state->colors[0].clear, 1u);
    EXPECT_EQ(Draw(pipeline).state->colors[0].clear, 0u);
    EXPECT_EQ(Memo().misses, before_fast_clear.misses + 2);

    // The draw samples its own colour target.
    const auto sample_own_target = [this] {
        // The callback takes the image id from the target slot, so it marks the very image that
        // the draw renders to. The flag is what a sampled binding of the same image would leave
        // behind.
        const Common::SlotId id = rasterizer->ColorTarget(0).image_id;
        rasterizer->GetTextureCache().GetImage(id).binding |= VideoCore::IMAGE_IS_BOUND;
    };
    const Pass feedback = Draw(pipeline, sample_own_target);
    ASSERT_TRUE(feedback.state);
    EXPECT_TRUE(rasterizer->FeedbackLoop());
    EXPECT_EQ(feedback.state->colors[0].image_layout, vk::ImageLayout::eGeneral)
        << "the software driver has no feedback-loop layout";
    // The counters are read again here so that the feedback draw's own use is left out. The next
    // draw must then add exactly one miss, and the one after it one hit.
    const auto after_feedback = Memo();
    Draw(pipeline);
    EXPECT_EQ(Memo().misses, after_feedback.misses + 1) << "the feedback pass was not kept";
    EXPECT_FALSE(rasterizer->FeedbackLoop());
    Draw(pipeline);
    EXPECT_EQ(Memo().hits, after_feedback.hits + 1);
    // Sampling the target of a kept pass misses too.
    Draw(pipeline, sample_own_target);
    // A state for this pipeline and target was just hit, yet the same draw with its target marked
    // as bound does not hit. The memo has to look at the binding flag and not only at the targets.
    EXPECT_EQ(Memo().hits, after_feedback.hits + 1);
}

// Capturing is tested in three steps: a draw before it that would normally be reused, two draws
// during it that must not hit, and two draws after it that show the memo working again.
TEST_F(RasterizerPassTest, WhileCapturingEveryDrawTakesTheFullPath) {
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b1);
    Draw(pipeline);
    Vulkan::FrameCapture::state = Vulkan::FrameCapture::Capturing;
    const auto before = Memo();
    Draw(pipeline);
    Draw(pipeline);
    // The capture state is static and outlives the fixture, so it is set back before the checks.
    // Left on Capturing, it would stop memo hits in later tests.
    Vulkan::FrameCapture::state = Vulkan::FrameCapture::Idle;
    EXPECT_EQ(Memo().hits, before.hits);
    Draw(pipeline);
    Draw(pipeline);
    // Two draws give only one hit. The state built before the capture no longer answers, so the
    // first draw builds the pass again and the second one reuses it.
    EXPECT_EQ(Memo().hits, before.hits + 1);
}

// ---- Attachments ----

TEST_F(RasterizerPassTest, FastClearedTargetClearsOnItsFirstPassAndLoadsAfter) {
    constexpr u64 surface = GUEST + MiB, cmask = GUEST + 8 * MiB;
    // The clear word 0xFF00FF00 holds, from its low byte up, 00, FF, 00, FF for red, green, blue
    // and alpha. The pass must therefore clear to 0, 1, 0, 1.
    SetColorBuffer(0, LinearTarget(surface, 64, 64, cmask, 0xFF00FF00));
    const auto& pipeline = Pipeline(0b1);
    const Pass first = Draw(pipeline);
    ASSERT_TRUE(first.state);
    EXPECT_EQ(first.state->colors[0].clear, 1u);
    const auto& colour = first.state->colors[0].clear_value.color.float32;
    EXPECT_EQ((std::array<float, 4>{colour[0], colour[1], colour[2], colour[3]}),
              (std::array<float, 4>{0.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(Texel(surface, TARGET_BYTES, 5, 7), 0xFF00FF00u) << "the pass cleared the target";

    const Pass second = Draw(pipeline);
    ASSERT_TRUE(second.state);
    EXPECT_EQ(second.state->colors[0].clear, 0u);
    // Bit 0 belongs to the target's only layer. It must be gone once the first pass has applied
    // the clear, because while it is set the next pass would clear again and lose what was drawn.
    EXPECT_EQ(rasterizer->GetTextureCache().SurfaceMetaInfo(cmask)->clear_mask & 1, 0u);
}

// Covers the two sources of a depth clear. An HTILE clear is pending once and is used up by the
// first pass, while the clear register asks again on each draw for as long as it is set.
TEST_F(RasterizerPassTest, DepthClearsFromTheRegisterOrFromItsHtile) {
    constexpr u64 htile = GUEST + 8 * MiB;
    SetDepthTarget(GUEST + 4 * MiB, 0, 0, htile);
    // The register holds the bits of a float, so the value is copied as a bit pattern. A plain
    // conversion of 0.75 to an integer would store 0.
    Reg(DB_DEPTH_CLEAR) = std::bit_cast<u32>(0.75f);
    const auto& pipeline = Pipeline(0, true);
    // The texture cache records the HTILE with every layer pending a clear.
    const Pass first = Draw(pipeline);
    ASSERT_TRUE(first.state);
    EXPECT_EQ(first.state->depth_load_op, static_cast<u8>(vk::AttachmentLoadOp::eClear));
    EXPECT_EQ(first.state->depth_clear, 0.75f);
    const Pass second = Draw(pipeline);
    EXPECT_EQ(second.state->depth_load_op, static_cast<u8>(vk::AttachmentLoadOp::eLoad));
    // DB_DEPTH_CLEAR still holds 0.75, but a pass that loads its depth carries 0 instead, so an
    // unused clear value does not get into the state.
    EXPECT_EQ(second.state->depth_clear, 0.0f);

    // The clear register asks for a clear only with depth writes on.
    Reg(DB_RENDER_CONTROL) = 1;
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC_LESS;
    // The HTILE clear was used up by the draws above, so the register is the only possible source
    // here. The next check adds nothing but Z_WRITE_ENABLE, and the load operation turns into a
    // clear.
    EXPECT_EQ(Draw(pipeline).state->depth_load_op, static_cast<u8>(vk::AttachmentLoadOp::eLoad));
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | Z_WRITE_ENABLE | ZFUNC_LESS;
    EXPECT_EQ(Draw(pipeline).state->depth_load_op, static_cast<u8>(vk::AttachmentLoadOp::eClear));
}

TEST_F(RasterizerPassTest, DepthOnlyPassTakesItsLayersFromTheDepthView) {
    // The view covers slices 1 to 3, both included, so the pass must have 3 - 1 + 1 = 3 layers.
    // With no colour target there is no other source for the layer count.
    SetDepthTarget(GUEST + 4 * MiB, 1, 3);
    const Pass pass = Draw(Pipeline(0, true));
    ASSERT_TRUE(pass.state);
    const Vulkan::RenderState& state = *pass.state;
    EXPECT_EQ(state.num_color_attachments, 0u);
    for (const auto& colour : state.colors) {
        const Vulkan::RenderState::ColorAttachment zero{};
        // Unused colour attachments have to be zero in all their bytes, not just without a view.
        // Render states are compared bytewise, so leftovers in an unused slot would make equal
        // passes look different.
        EXPECT_EQ(std::memcmp(&colour, &zero, sizeof(zero)), 0);
    }
    EXPECT_EQ(state.num_layers, 3u);
    // The area also comes from the depth target when it is the only attachment. Without this
    // source it would have no bound at all.
    EXPECT_EQ(state.width, 64u);
    EXPECT_EQ(state.height, 64u);
    EXPECT_TRUE(state.has_depth);
    EXPECT_FALSE(state.has_stencil);
    EXPECT_EQ(state.depth_image_layout, vk::ImageLayout::eDepthAttachmentOptimal);

    // Depth writes off: read-only depth.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | ZFUNC_LESS;
    EXPECT_EQ(Draw(Pipeline(0, true)).state->depth_image_layout,
              vk::ImageLayout::eDepthReadOnlyOptimal);
}

TEST_F(RasterizerPassTest, StencilAttachesWithDepthAndNeverWithoutIt) {
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b1, true);
    SetDepthTarget(GUEST + 4 * MiB);
    Reg(DB_STENCIL_INFO) = 1;
    // Base registers hold the address without its low 8 bits, so a surface must start on a
    // multiple of 256 bytes. The 6 MiB offset, for example, adds 0x6000 to the register value.
    Reg(DB_STENCIL_READ_BASE) = static_cast<u32>((GUEST + 6 * MiB) >> 8);
    Reg(DB_STENCIL_WRITE_BASE) = Reg(DB_STENCIL_READ_BASE);
    // Z_WRITE_ENABLE is left out on purpose: depth is only read while stencil is an attachment,
    // which selects the mixed layout checked below instead of one layout for both.
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | STENCILFUNC_LESS | Z_ENABLE | ZFUNC_LESS;
    const Pass both = Draw(pipeline);
    ASSERT_TRUE(both.state);
    EXPECT_TRUE(both.state->has_depth);
    EXPECT_TRUE(both.state->has_stencil);
    EXPECT_EQ(both.state->depth_image_layout,
              vk::ImageLayout::eDepthReadOnlyStencilAttachmentOptimal)
        << "depth read, stencil tested";

    // Without a depth surface there is no image to find: the draw goes on without the target.
    for (const auto& [name, z_info, z_read_base] :
         {std::tuple{"no depth format", 0u, Reg(DB_Z_READ_BASE)}, {"no depth base", 3u, 0u}}) {
        // The loop's tuples were built before the body changed a register, so the first case
        // writes the valid base back and lacks only the format. The second has a format again and
        // lacks only the base.
        Reg(DB_Z_INFO) = z_info;
        Reg(DB_Z_READ_BASE) = z_read_base;
        testing::internal::CaptureStderr();
        const Pass stencil_only = Draw(pipeline);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(stencil_only.state) << name;
        EXPECT_FALSE(rasterizer->DepthTarget().image_id) << name;
        // The stencil registers still describe a surface in both cases. Stencil is attached
        // through the depth target's image, so without that image it must be dropped and not
        // attached alone.
        EXPECT_FALSE(stencil_only.state->has_stencil) << name;
        EXPECT_FALSE(stencil_only.state->depth_image_view) << name;
    }
}

TEST_F(RasterizerPassTest, ColourTargetAtALevelNarrowsTheAreaToThatLevel) {
    // A 1024 x 512 chain of three linear levels, then a target at its third level.
    constexpr u64 chain = GUEST + 8 * MiB;
    // Level 0 takes 1024 x 512 x 4 = 2 MiB and level 1 takes 512 KiB, so the third level starts
    // 2621440 bytes into the chain.
    const u32 level_offsets[3] = {0, 1024 * 512 * 4, 1024 * 512 * 4 + 512 * 256 * 4};
    OnGpu([&] {
        VideoCore::TextureCache::ImageDesc desc;
        VideoCore::ImageInfo& info = desc.info;
        info.pixel_format = vk::Format::eR8G8B8A8Unorm;
        info.size = VideoCore::Extent3D{1024, 512, 1};
        info.pitch = 1024;
        info.num_bits = 32;
        info.guest_address = chain;
        info.resources.levels = 3;
        for (u32 mip = 0; mip < 3; ++mip) {
            // Each entry gives the level's size in bytes, its pitch, its height and its offset.
            // Level 2, for example, has 256 x 128 x 4 = 131072 bytes at offset 2621440.
            info.mips_layout[mip] = {(1024u >> mip) * (512u >> mip) * 4, 1024u >> mip,
                                     512u >> mip, level_offsets[mip]};
        }
        info.guest_size = level_offsets[2] + 256 * 128 * 4;
        desc.view_info.format = info.pixel_format;
        // The chain has to be registered before the target is drawn. Otherwise the target's
        // address would match no existing image, and it would get one of its own with base level
        // 0.
        rasterizer->GetTextureCache().FindImage(desc);
    });
    SetColorBuffer(0, LinearTarget(chain + level_offsets[2], 256, 128));
    const Pass pass = Draw(Pipeline(0b1));
    ASSERT_TRUE(pass.state);
    // The target's address is the start of the chain plus the third level's offset, so the lookup
    // must return the chain's image with base level 2. The area is then 1024 >> 2 by 512 >> 2,
    // which is 256 by 128.
    EXPECT_EQ(rasterizer->ColorTarget(0).desc.view_info.range.base_mip, 2u);
    EXPECT_EQ(pass.state->width, 256u);
    EXPECT_EQ(pass.state->height, 128u);

    // A depth target narrows the area at its full size.
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 128, 128));
    SetDepthTarget(GUEST + 4 * MiB);
    const Pass with_depth = Draw(Pipeline(0b1, true));
    // The colour target is 128 x 128 and the depth target 64 x 64. The pass takes the smaller
    // size, because a render area may not reach past any of its attachments.
    EXPECT_EQ(with_depth.state->width, 64u);
    EXPECT_EQ(with_depth.state->height, 64u);
}

// These draws pass the target lookup and are refused only when rendering begins, because the flags
// that rule them out appear between the two steps. Hence prepared is true while the state is
// empty.
TEST_F(RasterizerPassTest, UnsupportedTargetsSkipTheDrawWithOneWarning) {
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b1);
    const auto write_as_storage = [this] {
        const Common::SlotId id = rasterizer->ColorTarget(0).image_id;
        rasterizer->GetTextureCache().GetImage(id).binding |= VideoCore::IMAGE_WRITTEN_AS_STORAGE;
    };
    // Both skipped draws fall into one capture, so a warning repeated by the second draw would
    // show up as a second occurrence in the same log.
    testing::internal::CaptureStderr();
    const Pass storage = Draw(pipeline, write_as_storage);
    const Pass again = Draw(pipeline, write_as_storage);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(storage.prepared);
    EXPECT_FALSE(storage.state);
    EXPECT_FALSE(again.state);
    const std::string storage_warning = "is also written as a storage image";
    // The search starts again just behind the first occurrence and must find nothing. It also
    // passes when the warning is absent: npos + 1 wraps to 0 and the whole log is searched in
    // vain. That matters when an earlier test in this process has already used up the warning.
    EXPECT_EQ(log.find(storage_warning, log.find(storage_warning) + 1), std::string::npos) << log;
    EXPECT_TRUE(Draw(pipeline).state) << "the next draw without the storage write renders";

    const auto await_rebind = [this] {
        const Common::SlotId id = rasterizer->DepthTarget().image_id;
        // The flag goes on the depth image, while the colour target stays valid. The skip must
        // therefore come from the depth target alone.
        rasterizer->GetTextureCache().GetImage(id).binding |= VideoCore::IMAGE_NEEDS_REBIND;
    };
    SetDepthTarget(GUEST + 4 * MiB);
    // A skipped draw leaves the colour target's pending fast clear to the next pass.
    SetColorBuffer(0, LinearTarget(GUEST + 2 * MiB, 64, 64, GUEST + 8 * MiB, 0xFFFFFFFF));
    testing::internal::CaptureStderr();
    const Pass rebind = Draw(Pipeline(0b1, true), await_rebind);
    Draw(Pipeline(0b1, true), await_rebind);
    log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(rebind.state);
    const std::string depth_warning = "awaits a rebind";
    EXPECT_EQ(log.find(depth_warning, log.find(depth_warning) + 1), std::string::npos) << log;
    const Pass after = Draw(Pipeline(0b1, true));
    ASSERT_TRUE(after.state);
    // Two skipped draws came before this one, and the clear is still pending. If a skipped draw
    // used it up, the target would be loaded with its old contents and the clear would be lost.
    EXPECT_EQ(after.state->colors[0].clear, 1u);
}

// A view whose first slice lies above its last names none the image holds: the target keeps its
// last slice, with one Warning for every such view, and the pass has one layer.
TEST_F(RasterizerPassTest, ViewsStartingAboveTheirLastSliceKeepTheLastSlice) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return; // the warnings are given once per process
    }
    // The last two arguments are the first slice, 5, and the last slice, 2. Counting last - first
    // + 1 in unsigned arithmetic would wrap to 0xFFFFFFFE layers, so the view has to be corrected
    // before the layers are counted.
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64, 0, 0, 5, 2));
    testing::internal::CaptureStderr();
    const Pass colour = Draw(Pipeline(0b1));
    const Pass again = Draw(Pipeline(0b1));
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(colour.state);
    ASSERT_TRUE(again.state);
    const VideoCore::SubresourceRange& range = rasterizer->ColorTarget(0).desc.view_info.range;
    EXPECT_EQ(range.base_layer, 2u);
    EXPECT_EQ(range.num_layers, 1u);
    EXPECT_EQ(colour.state->num_layers, 1u);
    EXPECT_EQ(colour.state->colors[0].image_layout, vk::ImageLayout::eColorAttachmentOptimal);
    char warning[128];
    // The expected text is built with the target's address, so the search below finds the warning
    // for this very view and not one for some other target.
    std::snprintf(warning, sizeof warning,
                  "Render target view at %#llx starts at slice 5, above its last slice 2",
                  static_cast<unsigned long long>(GUEST + MiB));
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    // The check above has proved that the warning is present, so finding no second occurrence
    // means exactly one for the two draws.
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << "one warning: " << log;

    // The depth view gets the same treatment with other numbers: slices 7 to 3 must become slice 3
    // with one layer. Its warning has its own text, so the colour warning does not use it up.
    SetDepthTarget(GUEST + 4 * MiB, 7, 3);
    testing::internal::CaptureStderr();
    const Pass depth = Draw(Pipeline(0, true));
    log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(depth.state);
    EXPECT_EQ(rasterizer->DepthTarget().desc.view_info.range.base_layer, 3u);
    EXPECT_EQ(depth.state->num_layers, 1u);
    EXPECT_EQ(depth.state->depth_image_layout, vk::ImageLayout::eDepthAttachmentOptimal);
    EXPECT_NE(log.find("Depth target view at"), std::string::npos) << log;
}

// A target whose registers or extent give it no width or height has no host image: its draws are
// skipped with one Warning per kind of target, and the next target renders.
TEST_F(RasterizerPassTest, TargetsOfNoAreaSkipTheirDrawsWithOneWarning) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return; // the warnings are given once per process
    }
    // The registers are set by a function and not when the table is built, because the cases write
    // to the same registers and each setting must be in force only from its own turn on.
    struct Case {
        const char* name;
        std::function<void()> set;
        bool depth;
        const char* warning;
    };
    const Case cases[] = {
        {"pitch of 16384 over one tile of slice",
         [this] {
             AmdGpu::ColorBuffer cb = LinearTarget(GUEST + MiB, 64, 64);
             // Both fields count from zero: a pitch field of 2047 means 2048 tiles of 8 pixels, or
             // 16384 pixels. A slice field of 0 means one tile of 64 pixels. 64 / 16384 leaves no
             // complete row, so the height is 0.
             cb.pitch = 2047;
             cb.slice = 0;
             SetColorBuffer(0, cb);
         },
         false, "Render target at 0x"},
        {"extent of no width",
         [this] {
             SetColorBuffer(0, LinearTarget(GUEST + 2 * MiB, 64, 64));
             // The registers are valid here. The width in the low 16 bits of the extent is 0 and
             // the height in the high bits is 64, so only the extent takes the area away.
             OnGpu([this] { liverpool->last_cb_extent[0].raw = 0u | 64u << 16; });
         },
         false, "Render target at 0x"},
        {"depth extent of no height",
         [this] {
             // Colour writes are off for this case, so that slot 0, whose extent still has no
             // width from the case before, cannot be the reason for the skip.
             Reg(CB_COLOR_CONTROL) = 0;
             SetDepthTarget(GUEST + 4 * MiB);
             OnGpu([this] { liverpool->last_cb_extent[AmdGpu::DepthExtentIndex].raw = 64; });
         },
         true, "Depth target at 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        testing::internal::CaptureStderr();
        const Pass first = Draw(Pipeline(c.depth ? 0 : 0b1, c.depth));
        const Pass second = Draw(Pipeline(c.depth ? 0 : 0b1, c.depth));
        const std::string log = testing::internal::GetCapturedStderr();
        // The draw stops in the target lookup already, unlike one refused because of its bindings,
        // which is prepared and then gets no state.
        EXPECT_FALSE(first.prepared);
        EXPECT_FALSE(second.prepared);
        // The target must be turned down before it reaches the texture cache's own lookup, whose
        // refusal would write this message.
        EXPECT_EQ(log.find("Refusing image lookup"), std::string::npos) << log;
        // The element's address identifies the case, which works because the loop variable is a
        // reference into the array. A copy would have another address, and the test would never
        // single out the second case.
        if (&c != &cases[1]) {
            // The second case repeats the first one's cause: its warning was given already.
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
            EXPECT_EQ(log.find(c.warning, log.find(c.warning) + 1), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find(c.warning), std::string::npos) << "once per cause: " << log;
        }
    }
    // The extents and the colour control written by the cases stay in force until they are
    // overwritten. Without this reset the last target would again have no width, or its slot would
    // stay empty.
    OnGpu([this] { liverpool->last_cb_extent = {}; });
    Reg(CB_COLOR_CONTROL) = 1u << 4;
    SetColorBuffer(0, LinearTarget(GUEST + 3 * MiB, 64, 64));
    EXPECT_TRUE(Draw(Pipeline(0b1)).state) << "a target of some area renders";
}

// The draw's own storage image on its colour target, bound through the texture binding as a
// shader would have it: the target is written as storage, and the draw is skipped.
TEST_F(RasterizerPassTest, AColourTargetBoundAsAStorageImageSkipsTheDraw) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return; // the warning is given once per process
    }
    constexpr u64 surface = GUEST + MiB;
    SetColorBuffer(0, LinearTarget(surface, 64, 64));
    AmdGpu::Image sharp{};
    // The descriptor must describe the colour target exactly, with the same address, size, format
    // and linear tiling, so that the binding resolves to the image the draw renders to. The
    // address is stored without its low 8 bits.
    sharp.set_base_address(surface >> 8);
    sharp.set_data_format(AmdGpu::DataFormat::Format8_8_8_8);
    sharp.set_num_format(AmdGpu::NumberFormat::Unorm);
    // Width, height and pitch are stored minus one, so 63 stands for the target's 64 pixels.
    sharp.set_width(63);
    sharp.set_height(63);
    sharp.set_pitch(63);
    sharp.set_dst_sel_x(AmdGpu::CompSwizzle::Red);
    sharp.set_dst_sel_y(AmdGpu::CompSwizzle::Green);
    sharp.set_dst_sel_z(AmdGpu::CompSwizzle::Blue);
    sharp.set_dst_sel_w(AmdGpu::CompSwizzle::Alpha);
    sharp.set_tiling_index(AmdGpu::TileMode::DisplayLinearAligned);
    sharp.set_type(AmdGpu::ImageType::Color2D);
    Shader::ImageResource storage{};
    // The descriptor's words are placed in the image resource itself, so the binding code needs no
    // guest memory to read them from.
    std::memcpy(storage.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
    storage.is_written = 1;
    Shader::Info shader{Shader::HwStage::Fs, Shader::SwStage::Fragment, 0x30};
    shader.images.push_back(storage);
    bool bound = false;
    const auto bind_storage = [&] {
        // The callback runs for two draws. Emptying the lists first keeps the first draw's
        // bindings from being added to the second's.
        rasterizer->ClearBindingLists();
        Shader::Backend::Bindings bindings{};
        u32 write_index = 0;
        bool barriers = false;
        bound = rasterizer->BindTextures(shader, nullptr, bindings, write_index, barriers, false);
    };
    testing::internal::CaptureStderr();
    const Pass pass = Draw(Pipeline(0b1), bind_storage);
    Draw(Pipeline(0b1), bind_storage);
    const std::string log = testing::internal::GetCapturedStderr();
    // The binding itself has to succeed. A failed binding could also end without a pass, and the
    // test would then say nothing about the conflict with the colour target.
    EXPECT_TRUE(bound);
    EXPECT_TRUE(pass.prepared);
    EXPECT_FALSE(pass.state) << "no pass renders into what the draw writes as storage";
    const std::string warning = "is also written as a storage image";
    // Unlike the test that sets the flag by hand, this one can insist on the warning being
    // present, since a fresh process cannot have given it before.
    EXPECT_NE(log.find(warning), std::string::npos) << log;
    EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
    OnGpu([this] { rasterizer->ResetBindings(false); });
    EXPECT_TRUE(Draw(Pipeline(0b1)).state) << "the next draw without the storage image renders";
}

// ---- Scene recognition ----

TEST_F(RasterizerPassTest, GBufferPassesAreRecognisedByTheirTargetCount) {
    for (u32 slot = 0; slot < 8; ++slot) {
        SetColorBuffer(slot, LinearTarget(GUEST + (slot + 1) * MiB, 64, 64));
    }
    SetDepthTarget(GUEST + 12 * MiB);
    Vulkan::CameraMotion& camera = rasterizer->GetCameraMotion();
    // Target lookup alone: object motion is off, so no pass may carry its attachment.
    const auto recognised = [&](u32 mask, bool motion) {
        // The depth id is emptied before each try, so a match below can only come from this lookup
        // and not from a recognised pass before it.
        camera.gbuffer_depth = {};
        const auto& pipeline = Pipeline(mask, true, motion);
        OnGpu([&] {
            rasterizer->ResetDrawBindings();
            EXPECT_TRUE(rasterizer->PrepareRenderState(pipeline));
        });
        // Equality alone is not enough: two empty ids are equal as well. The second condition asks
        // for a real image.
        return camera.gbuffer_depth == rasterizer->DepthTarget().image_id &&
               camera.gbuffer_depth.operator bool();
    };
    const bool was_enabled = camera.enabled;
    camera.enabled = false;
    EXPECT_FALSE(recognised(0b11111, false)) << "camera motion is off";
    camera.enabled = true;
    EXPECT_TRUE(recognised(0b11111, false));
    // Outside title mode five colour targets are recognised and four are not, although both passes
    // have the same depth target.
    EXPECT_FALSE(recognised(0b1111, false));
    EXPECT_FALSE(recognised(0b10000111, true)) << "three targets and motion outside title mode";

    // In this mode the count must be three. Mask 0b10000111 has four bits, but slot 7 carries
    // motion and is left out, which gives three. Without the motion output the same mask counts
    // four and is turned down, as are five targets.
    OrvexSettings::Get().is_brasmere = true;
    EXPECT_TRUE(recognised(0b10000111, true)) << "the motion slot is not counted";
    EXPECT_TRUE(recognised(0b111, false));
    EXPECT_FALSE(recognised(0b10000111, false)) << "slot 7 counts without the motion output";
    EXPECT_FALSE(recognised(0b11111, false));
    // The settings object and the camera switch are put back because the settings are shared by
    // the whole process, and a leftover title mode would change which passes later tests
    // recognise.
    OrvexSettings::Get().is_brasmere = false;
    camera.enabled = was_enabled;
}

TEST_F(RasterizerPassTest, MemoStatisticsArePrintedOnceEveryPeriod) {
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_FRAME_STATS", "1"}})) {
        return;
    }
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b1);
    // This draw is the single miss in the printed line and the first counted use. It also leaves
    // the state that the calls in the loop hit.
    Draw(pipeline);
    std::string printed;
    OnGpu([&] {
        // Up to the period's last counted use (the draw above made the first), nothing is printed.
        testing::internal::CaptureStdout();
        // The loop makes 2^18 - 2 = 262142 calls, all hits. With the draw above that is 262143
        // uses, one short of the period, so nothing may be printed yet.
        for (u32 use = 1; use < (1u << 18) - 1; ++use) {
            rasterizer->BeginRendering(pipeline);
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout().find("Render state memo"),
                  std::string::npos);
        testing::internal::CaptureStdout();
        // This is use number 2^18 and triggers the print. The printed line has 262142 hits and 1
        // miss, so the statistics are written before this use is counted.
        rasterizer->BeginRendering(pipeline);
        printed = testing::internal::GetCapturedStdout();
    });
    EXPECT_NE(printed.find("Render state memo: 262142 hits, 1 misses; texture sets: 0 hits, 0 "
                           "misses\n  texture set misses: other key 0, generation 0, image check "
                           "0, other 0\n  scene proxies sampled directly: 0 bindings\n"),
              std::string::npos)
        << printed;
    // The one hit is the call that triggered the print: the counters are cleared first and that
    // call is counted after, so no use is lost between two periods.
    EXPECT_EQ(rasterizer->MemoCounters().hits, 1u) << "the counters start over";
    EXPECT_EQ(rasterizer->MemoCounters().misses, 0u);
}

// ---- Scene scaling ----

TEST_F(RasterizerPassTest, TheSceneStandInsNeverReduceOrRedirect) {
    // The counter is shared by the whole process and may already be above zero, so the test
    // compares it with its starting value.
    const u64 reduced = OrvexStats::reduced_draws.load();
    for (u32 slot = 0; slot < 6; ++slot) {
        SetColorBuffer(slot, LinearTarget(GUEST + (slot + 1) * MiB, 64, 64));
    }
    SetDepthTarget(GUEST + 12 * MiB);
    const Pass pass = Draw(Pipeline(0b111111, true));
    ASSERT_TRUE(pass.state);
    EXPECT_FALSE(rasterizer->ScenePassActive());
    // A scene size of 0 and a viewport scale of 1 in both directions go together with the full
    // 64-pixel width below: shaders, viewport and attachments must agree that nothing is reduced.
    EXPECT_EQ(rasterizer->PushData().scene_size, 0u);
    EXPECT_EQ(rasterizer->ViewportScale(), (std::array<f32, 2>{1.0f, 1.0f}));
    EXPECT_EQ(pass.state->width, 64u);
    EXPECT_EQ(OrvexStats::reduced_draws.load(), reduced);
    const VideoCore::ImageView& view = rasterizer->GetTextureCache().FindRenderTarget(
        rasterizer->ColorTarget(0).image_id, rasterizer->ColorTarget(0).desc);
    EXPECT_EQ(pass.state->colors[0].image_view, view.Handle()) << "the guest's own image";
}

// ---- A real draw ----

TEST_F(RasterizerPassTest, DrawWithCommittedDynamicStateFillsItsScissor) {
    constexpr u64 surface = GUEST + MiB;
    SetColorBuffer(0, LinearTarget(surface, 64, 64));
    Reg(PA_CL_VTE_CNTL) = 0x3F;
    for (const auto& [index, value] : {std::pair{0u, 32.0f}, {1u, 32.0f}, {2u, 32.0f}, {3u, 32.0f},
                                      {4u, 0.5f}, {5u, 0.5f}}) {
        // The values are the scale and offset for x, y and z in register order. A scale and offset
        // of 32 take clip -1 to 0 and clip +1 to 64, which covers the target, and 0.5 with 0.5
        // maps depth to 0 to 1.
        std::memcpy(&Reg(PA_CL_VPORT_XSCALE + index), &value, 4);
    }
    Reg(PA_SC_SCREEN_SCISSOR_BR) = 64 | 64u << 16;
    Reg(PA_SC_WINDOW_SCISSOR_BR) = 64 | 64u << 16;
    // The lower right corner has x in the low and y in the high 16 bits. At 16 x 32 this scissor
    // is the smallest of the three, so it alone decides what the draw covers.
    Reg(PA_SC_GENERIC_SCISSOR_BR) = 16 | 32u << 16; // the left quarter of the upper half
    Reg(PA_SU_LINE_CNTL) = 8;
    const auto& pipeline = Pipeline(0b1);
    // A fresh command buffer: every dynamic item the pipeline declares must be recorded before the
    // draw, or the validation layer fails the test.
    OnGpu([this] { rasterizer->Flush(); });
    OnGpu([&] {
        rasterizer->ResetDrawBindings();
        // The steps depend on each other: the lookup finds the targets, BeginRendering builds the
        // state from them, and only then can the pass be opened. BeginRendering is not called when
        // the lookup refuses the draw.
        const bool prepared = rasterizer->PrepareRenderState(pipeline);
        const std::optional<Vulkan::RenderState> state =
            prepared ? rasterizer->BeginRendering(pipeline) : std::nullopt;
        EXPECT_TRUE(state);
        if (!state) {
            return;
        }
        rasterizer->UpdateDynamicState(&pipeline, false);
        // Barriers collected so far are recorded before the pass opens, because Vulkan restricts
        // pipeline barriers inside rendering and the attachments must already be in their layouts
        // when it begins.
        runtime->FlushBarriers();
        scheduler->BeginRendering(*state);
        // The handle is captured by value, so the recorded command holds no reference to this
        // function's locals and may run after they are gone.
        scheduler->Record([handle = pipeline.Handle()](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            // The vertex input is dynamic state too and is set here to no bindings and no
            // attributes. The four vertices of the draw therefore get nothing from a vertex
            // buffer.
            cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr);
            cmdbuf.draw(4, 1, 0, 0);
        });
    });
    // MAGENTA is FF, 00, FF, FF from its low byte up, so red, blue and alpha are full. GUEST_BYTES
    // is what an untouched pixel still holds, which shows that the pass loaded the target and did
    // not clear it.
    constexpr u32 MAGENTA = 0xFFFF00FF, GUEST_BYTES = 0x11111111;
    EXPECT_EQ(Texel(surface, TARGET_BYTES, 3, 3), MAGENTA);
    // Pixel (15, 31) is the last one inside the 16 x 32 scissor. Column 16 and row 32 below are
    // the first ones outside, so an edge that is off by one in either direction fails.
    EXPECT_EQ(Texel(surface, TARGET_BYTES, 15, 31), MAGENTA);
    EXPECT_EQ(Texel(surface, TARGET_BYTES, 16, 3), GUEST_BYTES) << "right of the scissor";
    EXPECT_EQ(Texel(surface, TARGET_BYTES, 3, 32), GUEST_BYTES) << "below the scissor";
}

// Viewport registers Vulkan forbids as they are, committed by the rasterizer for real draws: the
// validation layer sees every viewport inside the device's limits.
TEST_F(RasterizerPassTest, DrawsWithForbiddenViewportsCommitViewportsTheDeviceTakes) {
    constexpr u64 surface = GUEST + MiB;
    SetColorBuffer(0, LinearTarget(surface, 64, 64));
    Reg(PA_CL_VTE_CNTL) = 0x3F;
    Reg(PA_SC_SCREEN_SCISSOR_BR) = 64 | 64u << 16;
    Reg(PA_SC_WINDOW_SCISSOR_BR) = 64 | 64u << 16;
    // All three scissors cover the whole target here, so that the viewport values are the only
    // unusual input.
    Reg(PA_SC_GENERIC_SCISSOR_BR) = 64 | 64u << 16;
    Reg(PA_SU_LINE_CNTL) = 8;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Each row holds x scale, x offset, y scale, y offset, z scale and z offset, in the order of
    // the registers. The rows go from a single bad value to one where all six are infinite.
    const std::array<std::array<float, 6>, 7> viewports{{
        {-32, 32, 32, 32, 0.5f, 0.5f},    // negative width
        {nan, 32, 32, 32, 0.5f, 0.5f},    // NaN scale
        {32, nan, 32, nan, 0.5f, 0.5f},   // NaN offsets
        {32, 32, 32, 32, nan, nan},       // NaN depth
        {1e30f, 32, 32, 32, 0.5f, 0.5f},  // beyond the largest viewport
        {32, 1e30f, -1e30f, 32, 0.5f, 0.5f},
        {-inf, inf, inf, -inf, inf, inf},
    }};
    const auto& pipeline = Pipeline(0b1);
    for (const auto& values : viewports) {
        for (u32 n = 0; n < 6; ++n) {
            std::memcpy(&Reg(PA_CL_VPORT_XSCALE + n), &values[n], 4);
        }
        OnGpu([&] {
            rasterizer->ResetDrawBindings();
            // A failed ASSERT inside the lambda only returns from the lambda. The loop then goes
            // on with the next viewport, and the failure is still recorded.
            ASSERT_TRUE(rasterizer->PrepareRenderState(pipeline));
            const std::optional<Vulkan::RenderState> state = rasterizer->BeginRendering(pipeline);
            ASSERT_TRUE(state);
            // Here the registers become the viewport that is committed for the draw. A NaN,
            // infinite or oversized value passed through unchanged would be reported by the
            // validation layer, which is the actual check of this test.
            rasterizer->UpdateDynamicState(&pipeline, false);
            runtime->FlushBarriers();
            scheduler->BeginRendering(*state);
            scheduler->Record([handle = pipeline.Handle()](vk::CommandBuffer cmdbuf) {
                cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
                cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr);
                cmdbuf.draw(4, 1, 0, 0);
            });
        });
    }
    // No pixel is read back in this test, so it ends by finishing the work recorded for the seven
    // draws.
    Finish();
}

} // namespace
} // namespace RasterizerTest
