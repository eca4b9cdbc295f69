// Render-target lookup: the draw's colour and depth targets found in the texture cache through a
// memo per target slot and a small lookup cache keyed by the registers that decide a target, and
// the scene recognition that hangs off the targets.
#include <atomic>
#include <bit>
#include <cstring>

#include "common/logging/log.h"
#include "ui/orvex_settings.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_effective_depth_stencil.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pass_rules.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

namespace {

constexpr u32 DB_HTILE_DATA_BASE = 0xA005;
constexpr u32 CB_TARGET_MASK = 0xA08E;
constexpr u32 CB_BLEND0_CONTROL = 0xA1E0;
constexpr u32 CB_COLOR_CONTROL = 0xA202;

// Mask bit 10 turns both memo levels off; they are still filled.
constexpr u32 DISABLE_TARGET_MEMO = 10;

// These tags lead every key. Colour and depth keys share one lookup cache, and the differing first
// word keeps one from ever matching the other.
constexpr u32 COLOR_KEY = 1;
constexpr u32 DEPTH_KEY = 2;

// Copies the raw bytes of a value to the end of the key without checking for room, so the key's
// storage must be large enough for everything the two key builders append. Whatever type is passed
// must be plain data.
template <typename T>
void Append(Rasterizer::TargetKey& key, const T& value) {
    std::memcpy(key.bytes.data() + key.length, &value, sizeof(T));
    key.length += sizeof(T);
}

void AppendRegisters(Rasterizer::TargetKey& key, const AmdGpu::Regs& regs, u32 first, u32 count) {
    std::memcpy(key.bytes.data() + key.length, &regs.reg_array[first], count * sizeof(u32));
    key.length += count * sizeof(u32);
}

} // namespace

// Only the first length bytes are compared, so leftovers beyond them cannot make equal keys
// differ.
bool Rasterizer::TargetKey::operator==(const TargetKey& other) const {
    return length == other.length && std::memcmp(bytes.data(), other.bytes.data(), length) == 0;
}

// Folds the key into a cache slot eight bytes at a time. Shifting by 29 brings high bits down, so
// they influence the final remainder. Two keys may share a slot: the lookup compares the full key,
// so a collision only costs a replaced entry.
u32 Rasterizer::TargetKey::CacheIndex() const {
    constexpr u64 PRIME = 0x100000001b3;
    // Rounded up to whole words: a length of 68 reads 9 words, or 72 bytes. Bytes past the length
    // can therefore affect the slot, though not equality.
    const u32 words = (length + 7) / 8;
    const auto word = [this](u32 i) {
        u64 w;
        std::memcpy(&w, bytes.data() + 8 * i, sizeof(w));
        return w;
    };
    u64 h = (word(0) ^ 0xcbf29ce484222325) * PRIME;
    for (u32 i = 1; i < words; ++i) {
        h = ((h >> 29) ^ word(i) ^ h) * PRIME;
    }
    return static_cast<u32>(((h >> 29) ^ h) % TARGET_CACHE_SIZE);
}

// Holds the registers of the slot and its extent. The slot number itself is not included, so the
// same target bound to another slot can still be found in the shared cache.
Rasterizer::TargetKey Rasterizer::ColorTargetKey(u32 slot) const {
    TargetKey key;
    Append(key, COLOR_KEY);
    AppendRegisters(key, Regs(), AmdGpu::ColorBuffer::RegIndex(slot), AmdGpu::ColorBuffer::NumRegs);
    Append(key, Extent(slot).raw);
    return key;
}

// Besides the depth buffer's own registers, the key holds the view, the depth control, the HTILE
// address and the extent. Anything new that DepthTargetRequest comes to depend on must be appended
// here too, or a stale image could be returned for changed registers.
Rasterizer::TargetKey Rasterizer::DepthTargetKey() const {
    const AmdGpu::Regs& regs = Regs();
    TargetKey key;
    Append(key, DEPTH_KEY);
    AppendRegisters(key, regs, AmdGpu::DepthBuffer::RegIndex, AmdGpu::DepthBuffer::NumRegs);
    Append(key, regs.reg_array[AmdGpu::Regs::DepthViewIndex]);
    Append(key, regs.reg_array[AmdGpu::Regs::DepthControlIndex]);
    Append(key, u64{regs.reg_array[DB_HTILE_DATA_BASE]} << 8);
    Append(key, Extent(AmdGpu::DepthExtentIndex).raw);
    return key;
}

// Looks in the slot's memo first, then in the shared cache, and only then builds the request and
// searches the texture cache. The request is a callable so that a hit costs nothing for building
// it.
template <typename Request>
Common::SlotId Rasterizer::LookupTarget(u32 memo_index, const TargetKey& key, RenderTarget& target,
                                        Request&& request) {
    const bool memo_on = !OptimizationDisabled(DISABLE_TARGET_MEMO);
    TargetMemo& memo = target_memos[memo_index];
    // Each entry remembers the generation it was stored under. When the texture cache's generation
    // moves on, older entries stop matching without having to be cleared.
    const u64 generation = texture_cache.RegistrationGeneration();
    const auto refresh = [this](Common::SlotId id) {
        // What a hit of the texture cache's own find memo would do.
        texture_cache.GetImage(id).tick_accessed_last = scheduler.CurrentTick();
        return id;
    };
    if (memo_on && memo.generation == generation && memo.key == key) {
        return refresh(memo.image_id);
    }
    TargetCacheEntry& entry = target_cache[key.CacheIndex()];
    if (memo_on && entry.generation == generation && entry.key == key) {
        target.desc = entry.desc;
        memo = {key, generation, entry.image_id};
        return refresh(entry.image_id);
    }
    target.desc = request();
    const Common::SlotId id = texture_cache.FindImage(target.desc);
    if (texture_cache.RegistrationGeneration() != generation) {
        // The lookup registered or dropped images: what it found may not be what the same key finds
        // next time, so neither level keeps it.
        memo.generation = INVALID_GENERATION;
        return id;
    }
    // A failed lookup is not stored, so the next draw with the same key tries again.
    if (id) {
        entry = {key, generation, id, target.desc};
        memo = {key, generation, id};
    }
    return id;
}

// Needs a valid id, which the callers check beforehand. The image joins bound_images so that
// ResetDrawBindings can find it later, and the target flag is ORed in so that other binding flags
// survive.
void Rasterizer::BindTarget(RenderTarget& target, Common::SlotId id) {
    target.image_id = id;
    AddBoundImage(id);
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    image.binding |= VideoCore::IMAGE_IS_TARGET;
}

void Rasterizer::AddBoundImage(Common::SlotId id) {
    // A draw's targets, rebinds included, are far fewer than the list holds; textures come after.
    if (bound_images.size() == bound_images.capacity()) {
        LOG_ERROR("Render.Vulkan", "More than {} images bound by one draw; image {} not tracked",
                  bound_images.capacity(), id.index);
        return;
    }
    bound_images.push_back(id);
}

void Rasterizer::ResetDrawBindings() {
    // Images the last draw bound may have been freed since.
    for (const Common::SlotId id : bound_images) {
        if (texture_cache.HasImage(id)) {
            // Writing zero drops the target, bound and rebind flags together, so the next draw
            // starts without any of them.
            texture_cache.GetImage(id).binding = 0;
        }
    }
    bound_images.clear();
}

// Finds and binds the draw's colour and depth targets, then reports the pass to the motion and
// upscaler code, which reads those targets. It returns false as soon as a needed target has no
// image; targets bound up to then stay flagged, so the caller must reset the bindings.
bool Rasterizer::PrepareRenderState(const GraphicsPipeline& pipeline) {
    const AmdGpu::Regs& regs = Regs();
    const GraphicsPipelineKey& key = pipeline.GetGraphicsKey();
    const u32 color_control = regs.reg_array[CB_COLOR_CONTROL];
    if ((color_control >> 3) & 1) {
        LOG_WARNING("Render.Vulkan", "Color buffers require gamma correction");
    }
    const bool colour_writes = ((color_control >> 4) & 7) != 0;
    const u32 target_mask = regs.reg_array[CB_TARGET_MASK];
    for (u32 slot = 0; slot < ColorAttachmentCount(key.target_mask); ++slot) {
        RenderTarget& target = color_targets[slot];
        // Cleared before the tests, so that a slot skipped below does not keep the image of an
        // earlier draw.
        target.image_id = {};
        const auto buffer = regs.Get<AmdGpu::ColorBuffer>(AmdGpu::ColorBuffer::RegIndex(slot));
        // The register mask has four bits per slot and the pipeline's mask one. A register mask of
        // 0xF0F enables slots 0 and 2, and each must also be set in the pipeline's mask and
        // describe a valid buffer.
        if (!colour_writes || ((target_mask >> (4 * slot)) & 0xF) == 0 || !buffer.IsValid() ||
            ((key.target_mask >> slot) & 1) == 0) {
            continue;
        }
        const Common::SlotId id = LookupTarget(slot, ColorTargetKey(slot), target,
                                               [&] { return RenderTargetRequest(slot); });
        if (!id) {
            return false;
        }
        BindTarget(target, id);
    }

    depth_target.image_id = {};
    // Depth is bound only if the effective state uses it and a depth surface exists. Without one
    // the draw goes on with no depth target and is not refused.
    if (GetEffectiveDepthStencilState(regs).uses_depth_stencil && HasDepthSurface()) {
        const Common::SlotId id =
            LookupTarget(DEPTH_MEMO, DepthTargetKey(), depth_target,
                         [this] { return DepthTargetRequest(false); });
        if (!id) {
            return false;
        }
        BindTarget(depth_target, id);
    }

    NoteGBufferPass(key);
    NoteSceneColor(key);
    return true;
}

Common::SlotId Rasterizer::ColorTargetImage() {
    // A target of its own: the draw's colour target 0 is set only once its render state is.
    RenderTarget target{};
    return LookupTarget(0, ColorTargetKey(0), target, [&] { return RenderTargetRequest(0); });
}

bool Rasterizer::HasDepthSurface() const {
    // Depth-stencil images are found by their depth surface: a stencil buffer without one has no
    // image to find.
    if (Regs().Get<AmdGpu::DepthBuffer>().HasDepth()) {
        return true;
    }
    static std::atomic<bool> warned{false};
    // exchange returns the old value, so only the first caller logs, even with several threads.
    if (!warned.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render.Vulkan",
                    "Stencil buffer without a depth surface: drawn without a depth-stencil target");
    }
    return false;
}

// Recognises the G-buffer pass by its number of colour targets and hands its depth image to camera
// motion. The flag is cleared first, so it describes the current draw alone.
void Rasterizer::NoteGBufferPass(const GraphicsPipelineKey& key) {
    gbuffer_pass = false;
    const bool camera_motion_active = camera_motion->enabled || camera_motion->debug;
    if (!camera_motion_active || !depth_target.image_id) {
        return;
    }
    if (OrvexSettings::Get().is_brasmere) {
        // Title mode: three G-buffer targets, besides the object-motion target in slot 7.
        const u32 mask = key.motion_output != 0 ? key.target_mask & 0x7F : key.target_mask;
        gbuffer_pass = std::popcount(mask) == 3;
    } else {
        gbuffer_pass = std::popcount(key.target_mask) >= 5;
    }
    if (gbuffer_pass) {
        camera_motion->OnGBufferPass(depth_target.image_id);
    }
}

// Reports the colour target to the upscaler, then picks out draws into the lit scene: at most two
// colour targets, the G-buffer's depth bound, and a 16-bit float colour image of the same size as
// that depth.
void Rasterizer::NoteSceneColor(const GraphicsPipelineKey& key) {
    if (!upscaler->upscaler_enabled) {
        return;
    }
    const Common::SlotId color_id = color_targets[0].image_id;
    if (color_id) {
        upscaler->OnColorTarget(color_id);
    }
    const Common::SlotId depth_id = depth_target.image_id;
    if (!upscaler->upscaler_enabled || !depth_id || depth_id != camera_motion->gbuffer_depth ||
        !color_id || std::popcount(key.target_mask) > 2) {
        return;
    }
    VideoCore::Image& color = texture_cache.GetImage(color_id);
    VideoCore::Image& depth = texture_cache.GetImage(depth_id);
    texture_cache.TouchImage(color);
    texture_cache.TouchImage(depth);
    if (color.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        color.info.size.width != depth.info.size.width ||
        color.info.size.height != depth.info.size.height) {
        return;
    }
    upscaler->OnSceneColor(color_id);
    const AmdGpu::Regs& regs = Regs();
    const u32 indices = regs.reg_array[AmdGpu::Regs::NumIndicesIndex];
    const u32 instances = regs.reg_array[AmdGpu::Regs::NumInstancesIndex];
    const bool blending = (regs.reg_array[CB_BLEND0_CONTROL] >> 30) & 1;
    const bool blend_bypass =
        (regs.reg_array[AmdGpu::ColorBuffer::RegIndex(0) + 4] >> 16) & 1; // CB_COLOR0_INFO
    const bool depth_writes = (regs.reg_array[AmdGpu::Regs::DepthControlIndex] >> 2) & 1;
    // A blended draw without depth writes counts as scene geometry if it has more than six indices
    // or at least two instances. A small single draw counts as a composite, blended or not. So 36
    // blended indices without depth writes take the first branch, 3 indices the second, and 36
    // opaque indices neither.
    if (blending && !blend_bypass && !depth_writes && (indices > 6 || instances >= 2)) {
        upscaler->OnBlendedSceneDraw();
    } else if (indices <= 6 && instances <= 1) {
        upscaler->OnSceneComposite();
    }
}

} // namespace Vulkan
