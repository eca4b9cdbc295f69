// Begin rendering: the dynamic-rendering pass a draw renders in, built from its targets with their
// views, layouts and pending fast clears, and served from a one-entry memo while consecutive draws
// keep the same targets and the same pass stays open.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_pass_rules.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

namespace {

// Begins a draw's pass in two ways: a signature of the pipeline key, the bound targets and a few
// registers is matched against the stored one, and only a mismatch runs the full build. That build
// refuses unsupported target sets first, attaches colours and then depth, and last applies the
// upscaler's redirection and the reduced scene extent. The attach steps share one state and narrow
// its width, height and layer count as they go. Results also land in members such as
// feedback_loop, push_data.scene_size and viewport_scale, so the memo path has to restore them as
// well as return the state.
constexpr u32 DB_RENDER_CONTROL = 0xA000;
constexpr u32 DB_HTILE_DATA_BASE = 0xA005;
constexpr u32 DB_STENCIL_CLEAR = 0xA00A;
constexpr u32 DB_DEPTH_CLEAR = 0xA00B;
constexpr u32 SPI_PS_INPUT_ADDR = 0xA1B4;

// Mask bit 44 turns the render-state memo off.
constexpr u32 DISABLE_RENDER_STATE_MEMO = 44;
// The memo statistics are printed once every 2^18 - 1 counted uses.
constexpr u64 STATS_PERIOD_MASK = (1u << 18) - 1;

// BeginRendering bypasses the memo unless this holds, so that during a capture each pass goes
// through the full build and reaches CapturePass.
bool CaptureIdle() {
    return FrameCapture::state.load(std::memory_order_relaxed) == FrameCapture::Idle;
}

constexpr u32 Bit(u32 value, u32 bit) {
    return (value >> bit) & 1;
}

// Vulkan numbers the load operation eLoad as 0, so a nonzero value means a clear, and an aspect
// the zeroed state never filled in counts as not clearing.
bool ClearsAnything(const RenderState& state) {
    if (state.depth_load_op != 0 || state.stencil_load_op != 0) {
        return true;
    }
    for (u32 n = 0; n < state.num_color_attachments; ++n) {
        if (state.colors[n].clear != 0) {
            return true;
        }
    }
    return false;
}

constexpr u8 LoadOp(bool clears) {
    return static_cast<u8>(clears ? vk::AttachmentLoadOp::eClear : vk::AttachmentLoadOp::eLoad);
}

} // namespace

// ---- Signature and memo ----

Rasterizer::BeginSignature Rasterizer::MakeBeginSignature(const GraphicsPipeline& pipeline) const {
    const GraphicsPipelineKey& key = pipeline.GetGraphicsKey();
    const AmdGpu::Regs& regs = Regs();
    // Slots without an image keep a zeroed view, so a leftover description in an empty slot cannot
    // make two equal target sets compare as different.
    BeginSignature signature{};
    for (u32 slot = 0; slot < ColorAttachmentCount(key.target_mask); ++slot) {
        const RenderTarget& target = color_targets[slot];
        signature.color_image_ids[slot] = target.image_id;
        if (target.image_id) {
            signature.color_views[slot] = target.desc.view_info;
        }
        // Recorded even for an empty slot, because the sample counts are part of the pipeline key
        // and not of the bound image.
        signature.slot_samples[slot] = key.target_samples[slot];
    }
    signature.depth_image_id = depth_target.image_id;
    if (depth_target.image_id) {
        signature.depth_view = depth_target.desc.view_info;
    }
    signature.color_mask = key.target_mask;
    signature.sample_count = key.samples;
    signature.motion_attachment = key.motion_output != 0;
    signature.scene_flag = scene_active;
    signature.raster_scaling = upscaler->RasterScaling();
    signature.upscaler_state = UpscalerState();
    signature.image_generation = texture_cache.RegistrationGeneration();
    const auto depth = regs.Get<AmdGpu::DepthBuffer>();
    // The whole register is compared, so a change in any of its bits costs a rebuild. Bit 0
    // matters to the pass itself: AttachDepth picks the depth layout with it.
    signature.depth_control = regs.reg_array[AmdGpu::Regs::DepthControlIndex];
    signature.depth_valid = depth.HasDepth();
    signature.stencil_valid = depth.HasStencil();
    return signature;
}

// Packs the upscaler's flags and slots into one word that compares in a single step. The flags
// take bits 0 to 2, the colour slot starts at bit 8 and the depth slot at bit 36, which leaves 28
// bits for each index. With ui_active and point_reached set, colour index 5 and depth index 0, the
// result is 1 | 4 | 0x500 = 0x505.
u64 Rasterizer::UpscalerState() const {
    const TemporalUpscaler& u = *upscaler;
    return u64{u.ui_active} | u64{u.display_redirect} << 1 | u64{u.point_reached} << 2 |
           u64{u.ui_color_slot.index} << 8 | u64{u.ui_depth_slot.index} << 36;
}

// Decides whether the open pass can serve this draw. The cheap tests come first, and the images
// are visited only once the signature matches, since that visit also touches them in the texture
// cache.
bool Rasterizer::RenderStateMemoHits(const BeginSignature& signature) {
    const RenderStateMemo& memo = render_state_memo;
    // The memo counts only while the scheduler still renders with exactly the stored state. The
    // comparison is by bytes, padding included; a stray difference there merely leads to a full
    // build.
    if (!memo.valid || !scheduler.IsRendering() ||
        std::memcmp(&scheduler.GetRenderState(), &memo.state, sizeof(RenderState)) != 0) {
        return false;
    }
    // A requested depth or stencil clear opens its own pass.
    if ((Regs().reg_array[DB_RENDER_CONTROL] & 3) != 0 || !(signature == memo.signature)) {
        return false;
    }
    // A null id passes, so unused colour slots and a missing depth target do not block a hit. A
    // bound image means the draw samples its own target, and one awaiting a rebind must be looked
    // up again; both need the full build.
    const auto usable = [this](Common::SlotId id) {
        if (!id) {
            return true;
        }
        VideoCore::Image& image = texture_cache.GetImage(id);
        texture_cache.TouchImage(image);
        return (image.binding & (VideoCore::IMAGE_IS_BOUND | VideoCore::IMAGE_NEEDS_REBIND)) == 0;
    };
    return std::all_of(signature.color_image_ids.begin(), signature.color_image_ids.end(),
                       usable) &&
           usable(signature.depth_image_id);
}

void Rasterizer::PrintRenderStateStats() {
    // The sum reaches the mask when its low 18 bits are all set, at 262143 uses. The counters then
    // restart from zero, so each report covers only the uses since the one before. While
    // statistics are off they keep counting without a reset.
    const u64 uses = memo_hits + memo_misses;
    if (!OrvexStats::enabled || (uses & STATS_PERIOD_MASK) != STATS_PERIOD_MASK) {
        return;
    }
    std::printf("Render state memo: %llu hits, %llu misses; texture sets: %llu hits, %llu misses\n",
                static_cast<unsigned long long>(memo_hits),
                static_cast<unsigned long long>(memo_misses),
                static_cast<unsigned long long>(texture_set_counters.hits),
                static_cast<unsigned long long>(texture_set_counters.misses));
    std::printf("  texture set misses: other key %llu, generation %llu, image check %llu, other "
                "%llu\n",
                static_cast<unsigned long long>(texture_set_counters.other_key),
                static_cast<unsigned long long>(texture_set_counters.generation),
                static_cast<unsigned long long>(texture_set_counters.image_check),
                static_cast<unsigned long long>(texture_set_counters.other));
    std::printf("  scene proxies sampled directly: %llu bindings\n",
                static_cast<unsigned long long>(proxy_samples));
    std::fflush(stdout);
    memo_hits = memo_misses = 0;
    texture_set_counters = {};
    proxy_samples = 0;
}

std::optional<RenderState> Rasterizer::BeginRendering(const GraphicsPipeline& pipeline) {
    const bool memo_in_use = !OptimizationDisabled(DISABLE_RENDER_STATE_MEMO) && CaptureIdle();
    PrintRenderStateStats();
    RenderStateMemo& memo = render_state_memo;
    // Dropping the memo here keeps a state stored before a capture, or before the memo was
    // switched off, from being matched afterwards.
    if (!memo_in_use) {
        memo.valid = false;
        return BeginRenderingFull(pipeline);
    }
    if (RenderStateMemoHits(MakeBeginSignature(pipeline))) {
        ++memo_hits;
        // A pass with a feedback loop is never stored and a bound image prevents a hit, so false
        // is right here. The two values below are the other side results of a full build; without
        // them the draw would keep those of whichever pass was built last.
        feedback_loop = false;
        push_data.scene_size = memo.scene_size;
        viewport_scale = memo.viewport_scale;
        return memo.state;
    }
    ++memo_misses;
    // Invalidated before the build, so a skipped draw or a pass that may not be stored leaves no
    // older entry behind.
    memo.valid = false;
    std::optional<RenderState> state = BeginRenderingFull(pipeline);
    // A pass that clears, or samples its own target, is begun anew for every draw.
    if (state && !feedback_loop && !ClearsAnything(*state)) {
        // The signature is taken again after the build, because AttachColor may have bound a
        // target to another image. The one made before the build could still name the old image.
        memo.signature = MakeBeginSignature(pipeline);
        memo.state = *state;
        memo.scene_size = push_data.scene_size;
        memo.viewport_scale = viewport_scale;
        memo.valid = true;
    }
    return state;
}

// ---- The full build ----

std::optional<RenderState> Rasterizer::BeginRenderingFull(const GraphicsPipeline& pipeline) {
    feedback_loop = false;
    const bool capturing = !CaptureIdle();
    const GraphicsPipelineKey& key = pipeline.GetGraphicsKey();
    // Checked before any attachment work, so that a skipped draw consumes no pending clear.
    if (!PassSupported(ColorAttachmentCount(key.target_mask))) {
        return std::nullopt;
    }

    // Decided before any attachment, since the reduced flag tells AttachColor and AttachDepth
    // whether to bind the target itself or its scene proxy.
    const SceneReduction scene = DecideScenePass(pipeline);
    push_data.scene_size = scene.reduced ? SceneSizeWord() : 0;
    if (OrvexStats::enabled) {
        OrvexStats::reduced_draws.fetch_add(scene.reduced ? 1 : 0, std::memory_order_relaxed);
        OrvexStats::scene_draws.fetch_add(scene_active ? 1 : 0, std::memory_order_relaxed);
    }

    RenderState state{};
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    // The extent starts at the device limit and each target can only shrink it. The clamp comes
    // before the narrowing to 16 bits: a limit of 65536 would otherwise wrap to 0, while here it
    // becomes 65535.
    state.width = static_cast<u16>(std::min<u32>(limits.maxFramebufferWidth, 0xFFFF));
    state.height = static_cast<u16>(std::min<u32>(limits.maxFramebufferHeight, 0xFFFF));
    // 0xFFFF stands for a layer count that no target has limited yet. Targets with 6 and 1 layers
    // bring it down to 1; a pass without targets still holds 0xFFFF after the attach steps and is
    // given one layer below.
    state.num_layers = 0xFFFF;
    state.num_color_attachments = static_cast<u16>(ColorAttachmentCount(key.target_mask));

    PassCensus::State census{};
    Redirection redirection{};
    for (u32 n = 0; n < state.num_color_attachments; ++n) {
        if (!AttachColor(n, key, scene.reduced, state)) {
            return std::nullopt;
        }
        // Only slot 0 is offered for redirection, and only after AttachColor has filled in its
        // view and layout.
        if (n == 0 && upscaler->upscaler_enabled && color_targets[0].image_id) {
            RedirectColor(state, redirection);
        }
    }
    AttachDepth(scene.reduced, capturing, state, census);
    if (upscaler->upscaler_enabled && depth_target.image_id) {
        RedirectDepth(state, redirection);
    }

    // Reset for every full build, so a scale left by an earlier pass does not carry over when
    // nothing is redirected.
    viewport_scale = {1.0f, 1.0f};
    if (redirection.color || redirection.depth) {
        AcceptRedirection(state, redirection);
    }
    if (state.num_layers == 0xFFFF) {
        state.num_layers = 1;
    }
    // Has to follow the attach steps, which derive the extent from the sizes of the guest images
    // even when the proxies are what gets bound.
    if (scene.reduced) {
        ApplyReducedExtent(state, scene);
    }
    if (capturing) {
        CapturePass(key, state, census);
    }
    // Comes last because it is handed the pass's width and height, which the reduced extent may
    // just have changed.
    if (key.motion_output != 0) {
        object_motion->Attach(state, state.width, state.height);
    }
    return state;
}

// Fills one colour slot and folds its size into the pass. An empty slot succeeds with a zeroed
// attachment, so the later slots keep their indices. False means that a repeated lookup found no
// image, and the caller then gives up the draw.
bool Rasterizer::AttachColor(u32 n, const GraphicsPipelineKey& key, bool reduced,
                             RenderState& state) {
    RenderTarget& target = color_targets[n];
    RenderState::ColorAttachment& attachment = state.colors[n];
    attachment = {};
    if (!target.image_id) {
        return true;
    }
    VideoCore::Image* image = &texture_cache.GetImage(target.image_id);
    texture_cache.TouchImage(*image);
    if (image->binding & VideoCore::IMAGE_NEEDS_REBIND) {
        // The texture cache replaced or grew the image since the lookup: look it up again.
        target_memos[n].generation = INVALID_GENERATION;
        const Common::SlotId id = texture_cache.FindImage(target.desc);
        if (!id) {
            return false;
        }
        BindTarget(target, id);
        // The pointer must follow the new image, or the sample count, barrier and size below would
        // be taken from the one that was replaced.
        image = &texture_cache.GetImage(id);
    }
    texture_cache.UpdateImage(target.image_id);
    // The count comes from the pipeline key, since the attachment and the pipeline that draws to
    // it have to agree on samples.
    runtime.SetBackingSamples(image, key.target_samples[n], true);
    const VideoCore::ImageView& view = texture_cache.FindRenderTarget(target.image_id, target.desc);
    const VideoCore::SubresourceRange& range = view.info.range;

    // The CMASK address is held in units of 256 bytes: a base of 0x12345 means address 0x1234500.
    // Widening to 64 bits before the shift keeps the top eight bits. The clear is consumed for
    // reduced passes too, and for the view's first layer only.
    const auto buffer = Regs().Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(n));
    const bool clears = ConsumeFastClear(u64{buffer.cmask_base} << 8, range.base_layer);

    // A reduced pass renders into the proxy, so the guest image needs no transition here.
    if (!reduced) {
        constexpr auto stage = vk::PipelineStageFlagBits2::eColorAttachmentOutput;
        constexpr auto access =
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite;
        // An image that is not sampled by this draw is moved only over the range of its view. The
        // result is OR-ed in, so a target that needs no barrier does not erase the need of an
        // earlier one.
        if ((image->binding & VideoCore::IMAGE_IS_BOUND) == 0) {
            barriers_pending |= runtime.Transit(image, vk::ImageLayout::eColorAttachmentOptimal,
                                                stage, access, target.desc.view_info.range);
        } else {
            // The draw samples its own target: the whole image in a layout both uses allow.
            runtime.FlushBarriers();
            // The feedback loop layout may be used only where the device supports its extension;
            // the general layout is the fallback that allows both attachment and sampled use.
            const vk::ImageLayout layout = instance.IsAttachmentFeedbackLoopSupported()
                                               ? vk::ImageLayout::eAttachmentFeedbackLoopOptimalEXT
                                               : vk::ImageLayout::eGeneral;
            barriers_pending |= runtime.Transit(image, layout, stage, access);
            feedback_loop = true;
        }
    }

    // The extent is that of the view's first mip level: a width of 1920 at level 2 gives 480. A
    // width of 4 at level 3 would shift down to 0, so 1 is the floor. Taking the minimum keeps the
    // render area inside every target.
    state.width = static_cast<u16>(
        std::min<u32>(state.width, std::max(1u, image->info.size.width >> range.base_mip)));
    state.height = static_cast<u16>(
        std::min<u32>(state.height, std::max(1u, image->info.size.height >> range.base_mip)));
    state.num_layers = static_cast<u16>(std::min<u32>(state.num_layers, range.num_layers));

    attachment.image_view = view.Handle();
    // Read back from the image's tracked state, so this must stay after the transition above,
    // whichever layout that chose.
    attachment.image_layout = image->GetSubresourceState(range.base_mip, range.base_layer).layout;
    if (clears) {
        attachment.clear_value.color = LiverpoolToVK::ColorBufferClearValue(buffer);
        attachment.clear = 1;
    }
    // Replaces the guest view and layout set above with the proxy's, while the clear, taken from
    // the guest's registers, stays in force.
    if (reduced) {
        const SceneTargets::ProxyBinding proxy =
            scene_targets->Attachment(target.image_id, target.desc.view_info);
        attachment.image_view = proxy.view;
        attachment.image_layout = proxy.layout;
    }
    image->usage |= VideoCore::IMAGE_USED_AS_RENDER_TARGET;
    return true;
}

// Shared by colour, which passes its CMASK address, and depth, which passes its HTILE address. An
// address without registered metadata has no pending clear.
bool Rasterizer::ConsumeFastClear(u64 meta_address, u32 layer) {
    const auto meta = texture_cache.SurfaceMetaInfo(meta_address);
    if (!meta) {
        return false;
    }
    // The modulo keeps the shift inside a 32-bit mask, as shifting by 32 or more would be
    // undefined. Layer 5 gives 0x20, and so does layer 37.
    const u32 bit = 1u << (layer % 32);
    texture_cache.UpdateSurfaceMeta(meta_address, 0, bit);
    return (meta->clear_mask & bit) != 0;
}

// Only reads the targets, so refusing a draw leaves them as they were. Empty slots and a missing
// depth target are accepted.
bool Rasterizer::PassSupported(u32 num_color_attachments) {
    for (u32 n = 0; n < num_color_attachments; ++n) {
        const Common::SlotId id = color_targets[n].image_id;
        if (id && (texture_cache.GetImage(id).binding & VideoCore::IMAGE_WRITTEN_AS_STORAGE)) {
            // The exchange lets the warning through once per run, although the draw is skipped
            // each time. The depth case below has a flag of its own, so one warning does not
            // silence the other.
            static std::atomic<bool> warned{false};
            if (!warned.exchange(true, std::memory_order_relaxed)) {
                LOG_WARNING("Render.Vulkan",
                            "Draw skipped: colour target {:#x} is also written as a storage image",
                            texture_cache.GetImage(id).info.guest_address);
            }
            return false;
        }
    }
    if (!depth_target.image_id) {
        return true;
    }
    const VideoCore::Image& depth = texture_cache.GetImage(depth_target.image_id);
    const bool levels = depth_target.desc.view_info.range.num_mips != 1;
    // A colour target awaiting a rebind is repaired in AttachColor, but a depth target is refused.
    // AttachDepth relies on this and uses its image without looking it up again.
    if (!levels && (depth.binding & VideoCore::IMAGE_NEEDS_REBIND) == 0) {
        return true;
    }
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render.Vulkan", "Draw skipped: depth target {:#x} {} when its pass begins",
                    depth.info.guest_address,
                    levels ? "has a view of more than one level" : "awaits a rebind");
    }
    return false;
}

// Fills the depth and stencil part of the pass and, during a capture, the census fields that only
// this step knows. Without a depth target both stay as they were.
void Rasterizer::AttachDepth(bool reduced, bool capturing, RenderState& state,
                             PassCensus::State& census) {
    if (!depth_target.image_id) {
        return;
    }
    const AmdGpu::Regs& regs = Regs();
    const VideoCore::ImageView& view =
        texture_cache.FindDepthTarget(depth_target.image_id, depth_target.desc);
    VideoCore::Image& image = texture_cache.GetImage(depth_target.image_id);
    texture_cache.TouchImage(image);
    const VideoCore::SubresourceRange& range = view.info.range;
    const u64 htile_address = u64{regs.reg_array[DB_HTILE_DATA_BASE]} << 8;

    const u32 render_control = regs.reg_array[DB_RENDER_CONTROL];
    const u32 depth_control = regs.reg_array[AmdGpu::Regs::DepthControlIndex];
    // The register route needs all three bits. With bit 0 of the render control set, a depth
    // control of 0x6 clears and 0x2 does not.
    const bool register_clear =
        Bit(render_control, 0) && Bit(depth_control, 1) && Bit(depth_control, 2);
    // The HTILE's pending clear is consumed whether or not the depth clears through it.
    const bool htile_pending = ConsumeFastClear(htile_address, range.base_layer);
    const bool depth_clears = register_clear || htile_pending;
    // Depends on its own request bit alone, so stencil can clear while depth is loaded, and the
    // other way round.
    const bool stencil_clears = Bit(render_control, 1);

    if (depth_clears && OrvexSettings::Get().is_brasmere && upscaler->upscaler_enabled &&
        OrvexSettings::Get().upscaler.load(std::memory_order_relaxed) != 0) {
        // The game clears its scene depth here; camera motion still needs last frame's.
        camera_motion->PreserveBrasmereDepth(image.info.guest_address);
    }

    const bool has_stencil = image.info.props.has_stencil;
    const bool stencil_test = Bit(depth_control, 0);
    const bool depth_written = view.info.is_storage; // a depth view's write flag
    const vk::ImageLayout layout = DepthAttachmentLayout(has_stencil, stencil_test, depth_written);
    if (capturing) {
        census.depth_samples = static_cast<u8>(
            AmdGpu::no_msaa ? 1 : regs.Get<AmdGpu::DepthBuffer>().NumSamples());
        census.stencil_test = stencil_test;
        census.stencil_write = has_stencil && stencil_test && !depth_written;
        census.stencil_clear = stencil_clears;
        // 2 records a clear pending in the HTILE, 1 a clear asked for by the registers alone, and
        // 0 none. When both apply, 2 wins.
        census.depth_clear = htile_pending ? 2 : (depth_clears ? 1 : 0);
        census.depth_layout = vk::to_string(layout);
        census.depth_width = image.info.size.width;
        census.depth_height = image.info.size.height;
    }

    if (!reduced) {
        barriers_pending |= runtime.Transit(
            &image, layout,
            vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                vk::PipelineStageFlagBits2::eLateFragmentTests,
            vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                vk::AccessFlagBits2::eDepthStencilAttachmentWrite,
            depth_target.desc.view_info.range);
    }
    state.width = static_cast<u16>(std::min<u32>(state.width, image.info.size.width));
    state.height = static_cast<u16>(std::min<u32>(state.height, image.info.size.height));
    state.num_layers = static_cast<u16>(std::min<u32>(state.num_layers, range.num_layers));

    state.depth_image_view = view.Handle();
    // As with colour, the layout is the one the transition above left in the tracked state.
    state.depth_image_layout = image.GetSubresourceState(range.base_mip, range.base_layer).layout;
    const auto buffer = regs.Get<AmdGpu::DepthBuffer>();
    // The depth buffer registers, not the image format, decide which aspects take part. An aspect
    // that is absent keeps the zeroed state's flag and load operation.
    if (buffer.HasDepth()) {
        // The register holds the bits of a float, so 0x3F800000 becomes 1.0. A pass that loads
        // stores 0 instead, which keeps an unused register value out of the state that the memo
        // compares by bytes.
        state.depth_clear =
            depth_clears ? std::bit_cast<f32>(regs.reg_array[DB_DEPTH_CLEAR]) : 0.0f;
        state.has_depth = true;
        state.depth_load_op = LoadOp(depth_clears);
    }
    if (buffer.HasStencil()) {
        state.stencil_clear = stencil_clears ? regs.reg_array[DB_STENCIL_CLEAR] : 0;
        state.has_stencil = true;
        state.stencil_load_op = LoadOp(stencil_clears);
    }
    // The proxy's view and layout replace those of the guest image, whose transition was skipped
    // for the same reason.
    if (reduced) {
        const SceneTargets::ProxyBinding proxy =
            scene_targets->Attachment(depth_target.image_id, depth_target.desc.view_info);
        state.depth_image_view = proxy.view;
        state.depth_image_layout = proxy.layout;
    }
    image.usage |= VideoCore::IMAGE_USED_AS_DEPTH_TARGET;
}

// ---- Capture ----

void Rasterizer::CapturePass(const GraphicsPipelineKey& key, const RenderState& state,
                             PassCensus::State& census) {
    // Runs after the attach steps, because it reads the final extent, the feedback flag and the
    // depth fields that AttachDepth has put into the census.
    const AmdGpu::Regs& regs = Regs();
    std::array<const VideoCore::ImageInfo*, RenderState::MAX_COLOR_ATTACHMENTS> colors{};
    // Cleared first, so the list names only this pass's colour images.
    pending_images.clear();
    for (u32 n = 0; n < state.num_color_attachments; ++n) {
        const Common::SlotId id = color_targets[n].image_id;
        if (!id) {
            continue;
        }
        colors[n] = &texture_cache.GetImage(id).info;
        pending_images.push_back(id);
        const auto buffer = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(n));
        // The register gives a logarithm: 2 means 1 << 2 = 4 samples. This list is packed, with no
        // entry for an empty slot, whereas the colour array keeps slot positions and leaves null
        // there.
        census.color_samples.push_back(
            static_cast<u8>(AmdGpu::no_msaa ? 1 : 1u << buffer.NumFragmentsLog2()));
    }
    census.raster_samples = key.samples;
    // Needs the complete list of colour samples, so it must stay below the loop.
    census.sample_mode =
        CensusSampleMode(census.color_samples, depth_target.image_id.operator bool(),
                         census.depth_samples, instance.IsAmdMixedAttachmentSamplesSupported(),
                         instance.IsNvFramebufferMixedSamplesSupported());
    const u32 ps_input = regs.reg_array[SPI_PS_INPUT_ADDR];
    // Either of bits 0 and 4 is enough to mark the pass as shaded per sample.
    census.sample_shading = Bit(ps_input, 0) || Bit(ps_input, 4);
    census.feedback_loop = feedback_loop;
    census.area_width = state.width;
    census.area_height = state.height;
    const VideoCore::ImageInfo* depth =
        depth_target.image_id ? &texture_cache.GetImage(depth_target.image_id).info : nullptr;
    // The array of pointers is local to this function, so the pointer handed over is valid only
    // until the function returns.
    FrameCapture::BeginPass(colors.data(), state.num_color_attachments, depth,
                            PassCensus::Format(census));
}

} // namespace Vulkan
