/*
 * Lets 1920x1080 render targets, and 960x540 ones at half the scene size, be drawn and sampled at
 * a chosen raster size through a proxy image per mip level. Two flags steer each proxy: current
 * means it holds the latest contents, dirty means it holds drawing the native image lacks.
 * Attachment and Read go through Get, which creates the proxy and fills it from the native image
 * when it is not current; Attachment then marks it dirty. NativeAccess has to run before the
 * native image is used: it copies a dirty proxy back and, for a write, marks the proxy stale.
 * Copies go by blit or by a full-screen draw, and a new scene size discards all proxies after
 * copying the dirty ones back.
 */
#include "video_core/renderer_vulkan/vk_scene_resolution.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "runtime/core_services.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using StageBit = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

// NativeAccess and ImageFreed look at no level beyond this, so Eligible has to refuse longer mip
// chains.
constexpr u32 MAX_PROXY_LEVELS = 16;

// A native access with any of these bits makes NativeAccess drop the proxy's current flag.
constexpr vk::AccessFlags2 WRITE_ACCESS = AccessBit::eShaderWrite | AccessBit::eColorAttachmentWrite |
                                          AccessBit::eDepthStencilAttachmentWrite |
                                          AccessBit::eTransferWrite | AccessBit::eMemoryWrite;
// Depth and stencil may be tested and written before or after the fragment shader, so a barrier
// has to name both stages.
constexpr vk::PipelineStageFlags2 FRAGMENT_TESTS =
    StageBit::eEarlyFragmentTests | StageBit::eLateFragmentTests;
constexpr vk::AccessFlags2 DEPTH_ACCESS =
    AccessBit::eDepthStencilAttachmentRead | AccessBit::eDepthStencilAttachmentWrite;
constexpr vk::AccessFlags2 COLOR_ACCESS =
    AccessBit::eColorAttachmentRead | AccessBit::eColorAttachmentWrite;

// Mask bit 50: half-resolution targets keep rendering natively.
bool HalfTargetsNative() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 50) & 1;
}

// Only the first character counts: "1" and "10" both turn it on, while an unset or empty variable
// or "0" leaves it off. The constructor reads it once, so a later change has no effect.
bool StencilBitsRequested() {
    const char* value = std::getenv("ORVEX_SCENE_STENCIL_BITS");
    return value != nullptr && value[0] == '1';
}

bool IsFullSize(const VideoCore::Image& image) {
    return image.info.size.width == 1920 && image.info.size.height == 1080;
}

bool IsHalfSize(const VideoCore::Image& image) {
    return image.info.size.width == 960 && image.info.size.height == 540;
}

// Half-resolution targets follow the scene at half its size, which needs an even scene size.
bool HalvesWithScene(const VideoCore::Image& image, SceneResolution::Size scene) {
    // A 2560x1440 scene gives such targets 1280x720. With a width of 1707 the half would be cut to
    // 853 and no longer line up with the scene, so the target stays native.
    return IsHalfSize(image) && scene.width % 2 == 0 && scene.height % 2 == 0 &&
           !HalfTargetsNative();
}

// Halves per level with a floor of 1: level 4 of a 960x540 image is 60x33, and at level 10 both
// sides would shift to 0 and become 1.
vk::Extent3D NativeLevelExtent(const VideoCore::Image& image, u32 level) {
    return {std::max(image.info.size.width >> level, 1u),
            std::max(image.info.size.height >> level, 1u), 1};
}

} // namespace

// Builds the default lookup on the texture cache. A uid of 0 accepts whatever image is in the
// slot; any other uid must match, so a slot reused for a new image yields null rather than the
// wrong image.
SceneTargets::SceneTargets(const Instance& instance, Scheduler& scheduler, Runtime& runtime,
                           VideoCore::TextureCache& texture_cache)
    : SceneTargets(instance, scheduler, runtime,
                   [&texture_cache](Common::SlotId slot, u64 uid) -> VideoCore::Image* {
                       if (!slot || !texture_cache.HasImage(slot)) {
                           return nullptr;
                       }
                       VideoCore::Image& image = texture_cache.GetImage(slot);
                       return uid == 0 || image.uid == uid ? &image : nullptr;
                   }) {}

SceneTargets::SceneTargets(const Instance& instance_, Scheduler& scheduler_, Runtime& runtime_,
                           Lookup lookup_)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_}, lookup{std::move(lookup_)},
      stencil_bits{StencilBitsRequested()},
      stencil_export{instance_.IsShaderStencilExportSupported()} {
    // The runtime holds a plain pointer to this object, so the destructor has to take it back.
    runtime.scene_targets = this;
    CreateResampleResources();
}

// Finish comes first because pipelines, proxy images and views may still be in use by submitted
// work. The runtime's pointer is cleared only if it still names this object, so another instance
// registered since then is left alone.
SceneTargets::~SceneTargets() {
    scheduler.Finish();
    if (runtime.scene_targets == this) {
        runtime.scene_targets = nullptr;
    }
    DestroyResampleResources();
    ClearMemo();
    entries.clear();
}

// ---- Formats and eligibility ----

vk::FormatFeatureFlags SceneTargets::Features(vk::Format format) const {
    // Core formats have small enum values and index an array; extension formats have values above
    // a billion and go in a map. features_known tells "asked, no features" from "not asked yet",
    // since both would read as 0. The method is const yet fills both caches, and it takes no lock.
    const auto value = static_cast<u32>(format);
    if (value < features.size() && features_known[value]) {
        return vk::FormatFeatureFlags{features[value]};
    }
    if (value >= features.size()) {
        if (const auto it = extension_features.find(format); it != extension_features.end()) {
            return vk::FormatFeatureFlags{it->second};
        }
    }
    const vk::FormatFeatureFlags queried =
        instance.GetPhysicalDevice().getFormatProperties(format).optimalTilingFeatures;
    if (value < features.size()) {
        features[value] = static_cast<u32>(queried);
        features_known.set(value);
    } else {
        extension_features[format] = static_cast<u32>(queried);
    }
    return queried;
}

// Plants an answer in the cache, so from then on Features returns this mask without asking the
// device.
void SceneTargets::SetFeatures(vk::Format format, vk::FormatFeatureFlags mask) {
    const auto value = static_cast<u32>(format);
    if (value < features.size()) {
        features[value] = static_cast<u32>(mask);
        features_known.set(value);
    } else {
        extension_features[format] = static_cast<u32>(mask);
    }
}

// Both directions are needed because a proxy is the target of a fill and the source of a resolve,
// with the native image in the opposite role.
bool SceneTargets::Blittable(vk::Format format) const {
    const vk::FormatFeatureFlags blit =
        vk::FormatFeatureFlagBits::eBlitSrc | vk::FormatFeatureFlagBits::eBlitDst;
    return (Features(format) & blit) == blit;
}

// Eligible and Copy both ask this, so an image admitted on the strength of the draw path is also
// copied by it.
bool SceneTargets::ShaderResampled(const VideoCore::Image& image) const {
    if (!image.info.props.is_depth || image.backing == nullptr) {
        return false;
    }
    const vk::Format format = image.backing->image.image_ci.format;
    // The image is sampled when it is the source and rendered to when it is the destination, and
    // the two roles swap between fill and resolve.
    const vk::FormatFeatureFlags needed =
        vk::FormatFeatureFlagBits::eSampledImage | vk::FormatFeatureFlagBits::eDepthStencilAttachment;
    // Blitting is preferred where it works, unless bit passes were asked for; then a blittable
    // depth format is drawn too, provided it has the features needed.
    if (Blittable(format) && !stencil_bits) {
        return false;
    }
    if ((Features(format) & needed) != needed) {
        return false;
    }
    const bool stencil = (image.aspect_mask & vk::ImageAspectFlagBits::eStencil) ? true : false;
    return !stencil || stencil_export || stencil_bits;
}

// Decides whether an image may have a proxy at all. The copies handle one layer, one sample and
// plain texels, so anything else is refused, and the sample count is checked on the backing image
// as well as on the guest description.
bool SceneTargets::Eligible(const VideoCore::Image& image) const {
    const VideoCore::ImageInfo& info = image.info;
    const bool half = HalvesWithScene(image, scene_size);
    if (!IsFullSize(image) && !half) {
        return false;
    }
    if (info.size.depth != 1 || info.resources.layers != 1 || info.num_samples != 1 ||
        info.props.is_block) {
        return false;
    }
    if (image.backing == nullptr ||
        image.backing->image.image_ci.samples != vk::SampleCountFlagBits::e1) {
        return false;
    }
    const vk::Format format = image.backing->image.image_ci.format;
    if (info.resources.levels == 1) {
        return Blittable(format) || ShaderResampled(image);
    }
    // Mip chains are taken only for half-size color targets that can be blitted. Depth stays at
    // one level because CopyByDraw and Resample work on level 0 alone.
    return half && !info.props.is_depth && info.resources.levels <= MAX_PROXY_LEVELS &&
           Blittable(format);
}

bool SceneTargets::EligibleScene(const VideoCore::Image& image) const {
    return IsFullSize(image) && Eligible(image);
}

// For a 2560x1440 scene, mip 1 of a 960x540 target gives 2560 >> 1 = 1280, then 1280 >> 1 = 640,
// so 640x360. A full-size target skips the first halving.
vk::Extent2D SceneTargets::ProxySize(const VideoCore::Image& image, u32 mip) const {
    u32 width = scene_size.width;
    u32 height = scene_size.height;
    if (HalvesWithScene(image, scene_size)) {
        width >>= 1;
        height >>= 1;
    }
    return {std::max(width >> mip, 1u), std::max(height >> mip, 1u)};
}

// ---- Scene size ----

bool SceneTargets::SetSize(SceneResolution::Size size) {
    if (size == scene_size) {
        return false;
    }
    // Dirty proxies hold the only copy of their drawing, so they are written back before anything
    // is dropped. Finish must follow, because clearing entries destroys their views at once and
    // the GPU may still be using them.
    ResolveAll();
    scheduler.Finish();
    ClearMemo();
    entries.clear();
    ++generation;
    scene_size = size;
    std::printf("Scene resolution: raster %ux%u, half-resolution targets %ux%u, UI 1920x1080 "
                "(live)\n",
                size.width, size.height, size.width >> 1, size.height >> 1);
    std::fflush(stdout);
    return true;
}

// Copy clears the dirty flag but leaves current set, so a resolved proxy can go on being used
// without a refill.
void SceneTargets::ResolveAll() {
    for (auto& [key, entry] : entries) {
        if (!entry->dirty) {
            continue;
        }
        // A dirty proxy whose image was destroyed or replaced has nowhere to go.
        if (VideoCore::Image* image = lookup(entry->slot, entry->uid)) {
            Copy(*entry, *image, true);
        }
    }
}

// ---- Proxies and views ----

VideoCore::Image& SceneTargets::LiveImage(Common::SlotId image_id) const {
    // The uid of 0 asks for whichever image is in the slot now; an empty slot is a caller's
    // mistake and trips the assert.
    VideoCore::Image* image = lookup(image_id, 0);
    ASSERT_MSG(image != nullptr, "Scene proxy asked for slot {} that holds no image",
               image_id.index);
    return *image;
}

// The memo holds raw Entry pointers, so it must be emptied whenever entries are erased, or Get
// could return a freed one.
void SceneTargets::ClearMemo() {
    memo.fill(MemoSlot{});
}

// Returns the proxy of one mip level, always filled and current. It tries the small memo, then the
// map, and creates the image if neither has it. Entries are owned through unique_ptr, so the
// reference survives later insertions into the map and ends only when the entry is erased.
SceneTargets::Entry& SceneTargets::Get(Common::SlotId image_id, u32 mip) {
    VideoCore::Image& image = LiveImage(image_id);
    const u64 key = Key(image.uid, mip);
    Entry* entry = nullptr;
    for (const MemoSlot& slot : memo) {
        if (slot.entry != nullptr && slot.key == key) {
            entry = slot.entry;
            break;
        }
    }
    if (entry == nullptr) {
        std::unique_ptr<Entry>& owned = entries[key];
        // This flag is the quick test by which NativeAccess, ImageFreed and SampledEntry skip
        // images without proxies, so it has to be set as soon as an entry exists.
        image.has_scene_proxy = true;
        if (!owned) {
            ASSERT_MSG(image.backing != nullptr, "Scene proxy for an image without a backing");
            owned = std::make_unique<Entry>();
            owned->slot = image_id;
            owned->uid = image.uid;
            owned->level = mip;
            // Starting from the native create info gives the proxy the same format and usage,
            // which the blit and the draw both rely on. The pNext chain is dropped because it may
            // point at structures that are gone.
            vk::ImageCreateInfo create_info = image.backing->image.image_ci;
            create_info.pNext = nullptr;
            const vk::Extent2D extent = ProxySize(image, mip);
            create_info.extent = vk::Extent3D{extent.width, extent.height, 1};
            // Each mip level has a proxy of its own, so the proxy image needs one level and starts
            // in the undefined layout.
            create_info.mipLevels = 1;
            create_info.initialLayout = vk::ImageLayout::eUndefined;
            owned->image = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator(),
                                                  scheduler};
            owned->image.Create(create_info);
        }
        entry = owned.get();
        // Slots are replaced in turn: a counter of 9 gives 9 & 7 = 1, the slot filled longest ago.
        memo[memo_counter & 7] = MemoSlot{key, entry};
        ++memo_counter;
    }
    // Also reached when the caller is about to draw, since a draw may cover only part of the
    // target and the rest must hold the native contents.
    if (!entry->current) {
        Copy(*entry, image, false);
    }
    return *entry;
}

// Views are cached in the entry under the requested info and live as long as it does. The
// subresource is always level 0, whatever mip the request names, because the entry already stands
// for that mip.
vk::ImageView SceneTargets::View(Entry& entry, const VideoCore::Image& image,
                                 const VideoCore::ImageViewInfo& view_info) {
    for (const auto& [info, view] : entry.views) {
        if (info == view_info) {
            return *view;
        }
    }
    vk::Format format = view_info.format;
    vk::ImageAspectFlags aspect = vk::ImageAspectFlagBits::eColor;
    // A depth image is viewed in its own format, not the requested one. Attachment sets is_storage
    // to get every aspect; a shader read gets depth alone, since a sampled view may not combine
    // depth and stencil.
    if (image.info.props.is_depth) {
        format = image.backing->image.image_ci.format;
        aspect = view_info.is_storage ? image.aspect_mask
                                      : vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth};
    }
    const vk::ImageViewCreateInfo create_info{{},
                                              entry.image.image,
                                              vk::ImageViewType::e2D,
                                              format,
                                              view_info.mapping,
                                              vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}};
    vk::UniqueImageView view = Check(instance.GetDevice().createImageViewUnique(create_info));
    const vk::ImageView handle = *view;
    entry.views.emplace_back(view_info, std::move(view));
    return handle;
}

SceneTargets::ProxyBinding SceneTargets::Attachment(Common::SlotId image_id,
                                                    const VideoCore::ImageViewInfo& view_info) {
    VideoCore::Image& image = LiveImage(image_id);
    Entry& entry = Get(image_id, view_info.range.base_mip);
    const bool depth = image.info.props.is_depth;
    const vk::ImageLayout layout = depth ? vk::ImageLayout::eDepthStencilAttachmentOptimal
                                         : vk::ImageLayout::eColorAttachmentOptimal;
    // Transition ends the current rendering, so a proxy already in the right layout is left alone
    // and consecutive draws can share a rendering.
    if (entry.layout != layout) {
        if (depth) {
            Transition(entry, image.aspect_mask, layout, FRAGMENT_TESTS, DEPTH_ACCESS);
        } else {
            Transition(entry, image.aspect_mask, layout, StageBit::eColorAttachmentOutput,
                       COLOR_ACCESS);
        }
    }
    entry.current = true;
    // Set before the draw is recorded, so that the next native access copies the result back.
    entry.dirty = true;
    // The changed flag also gives the attachment view a cache key different from that of a sampled
    // view with the same info.
    VideoCore::ImageViewInfo attachment_info = view_info;
    attachment_info.is_storage = true;
    return {entry.image.image, View(entry, image, attachment_info), entry.layout,
            entry.image.image_ci.usage};
}

SceneTargets::ProxyBinding SceneTargets::Read(Common::SlotId image_id,
                                              const VideoCore::ImageViewInfo& view_info,
                                              vk::PipelineStageFlags2 stages,
                                              vk::AccessFlags2 access) {
    VideoCore::Image& image = LiveImage(image_id);
    // Uses level 0 only and leaves the proxy in the general layout. Neither flag is touched, so
    // the access passed in must not be a write, which would never reach the native image.
    Entry& entry = Get(image_id, 0);
    // Always a barrier: the reader's own earlier use of the proxy must be ordered too.
    Transition(entry, image.aspect_mask, vk::ImageLayout::eGeneral, stages, access);
    return {entry.image.image, View(entry, image, view_info), entry.layout,
            entry.image.image_ci.usage};
}

// ---- Sampling ----

SceneTargets::Entry* SceneTargets::SampledEntry(const VideoCore::Image& image, u32 mip,
                                                u32 levels) const {
    // While a copy runs the native image itself is wanted, so no proxy is offered. A proxy holds a
    // single level, so a view over several mips cannot use one, and depth is always sampled
    // natively.
    if (busy || !image.has_scene_proxy || levels != 1 || image.info.props.is_depth) {
        return nullptr;
    }
    const auto it = entries.find(Key(image.uid, mip));
    return it != entries.end() ? it->second.get() : nullptr;
}

std::optional<SceneTargets::ProxyBinding> SceneTargets::SampleProxy(
    const VideoCore::Image& image, const VideoCore::ImageViewInfo& view_info) {
    Entry* entry = SampledEntry(image, view_info.range.base_mip, view_info.range.num_mips);
    // Sampling never creates or fills a proxy; with none that is current, the empty result tells
    // the caller to use the native image.
    if (entry == nullptr || !entry->current) {
        return std::nullopt;
    }
    const vk::ImageLayout layout = PrepareSample(image, view_info.range.base_mip);
    return ProxyBinding{entry->image.image, View(*entry, image, view_info), layout,
                        entry->image.image_ci.usage};
}

// Applies the same test as SampleProxy, but records no barrier and creates no view.
bool SceneTargets::ProxyCurrent(const VideoCore::Image& image, u32 mip, u32 levels) const {
    const Entry* entry = SampledEntry(image, mip, levels);
    return entry != nullptr && entry->current;
}

vk::ImageLayout SceneTargets::PrepareSample(const VideoCore::Image& image, u32 mip) {
    const auto it = entries.find(Key(image.uid, mip));
    ASSERT_MSG(it != entries.end(), "Scene proxy sampled without a proxy");
    Entry& entry = *it->second;
    constexpr vk::ImageLayout layout = vk::ImageLayout::eShaderReadOnlyOptimal;
    // Every path that writes a color proxy leaves it in another layout, so one still in the read
    // layout has had no write since its last barrier. Naming all three shader stages lets later
    // samples from any of them skip the barrier. Transition ends rendering, so this has to come
    // before the rendering that samples.
    if (entry.layout != layout) {
        Transition(entry, image.aspect_mask, layout,
                   StageBit::eVertexShader | StageBit::eFragmentShader | StageBit::eComputeShader,
                   AccessBit::eShaderSampledRead);
    }
    return layout;
}

bool SceneTargets::HasProxies(const VideoCore::Image& image) const {
    return image.has_scene_proxy;
}

// ---- Coherence ----

void SceneTargets::NativeAccess(VideoCore::Image* image, vk::AccessFlags2 access) {
    // Copy touches the native image too; busy makes this a no-op meanwhile, so one copy cannot
    // start another.
    if (busy || image == nullptr || !image->has_scene_proxy) {
        return;
    }
    const u32 levels = std::min(image->info.resources.levels, MAX_PROXY_LEVELS);
    for (u32 mip = 0; mip < levels; ++mip) {
        const auto it = entries.find(Key(image->uid, mip));
        if (it == entries.end()) {
            continue;
        }
        Entry& entry = *it->second;
        // The copy back happens even ahead of a write, because the write may cover only part of
        // the image.
        if (entry.dirty) {
            Copy(entry, *image, true);
        }
        // After a native write the next Get refills the proxy. After a mere read both sides match,
        // so the proxy stays current.
        if (access & WRITE_ACCESS) {
            entry.current = false;
            entry.dirty = false;
        }
    }
}

void SceneTargets::ImageFreed(const VideoCore::Image& image) {
    if (!image.has_scene_proxy) {
        return;
    }
    bool dropped = false;
    // Tries all possible levels. Dirty contents are dropped without a copy, as the image they
    // belong to is going away.
    for (u32 mip = 0; mip < MAX_PROXY_LEVELS; ++mip) {
        const auto it = entries.find(Key(image.uid, mip));
        if (it == entries.end()) {
            continue;
        }
        // Work being recorded may still use the views; the proxy image defers its own release.
        scheduler.DeferRelease([views = std::move(it->second->views)]() mutable { views.clear(); });
        entries.erase(it);
        dropped = true;
    }
    if (dropped) {
        ClearMemo();
    }
}

void SceneTargets::Copy(Entry& entry, VideoCore::Image& image, bool resolve) {
    // Must be set before the first use of the native image below, and is cleared only once the
    // copy has been recorded.
    busy = true;
    scheduler.EndRendering();
    const Runtime::TransferMark mark{runtime, resolve ? "scene proxy resolve" : "scene proxy fill",
                                     image};
    if (debug) {
        std::printf("Scene %s: %s %ux%u level %u\n", resolve ? "resolve" : "fill",
                    vk::to_string(image.info.pixel_format).c_str(), image.info.size.width,
                    image.info.size.height, entry.level);
        std::fflush(stdout);
    }
    if (ShaderResampled(image)) {
        CopyByDraw(entry, image, resolve);
    } else {
        CopyByBlit(entry, image, resolve);
    }
    // A resolve need not set this, because a dirty proxy is always current: Attachment sets both
    // flags and a native write clears both.
    if (!resolve) {
        entry.current = true;
    }
    entry.dirty = false;
    busy = false;
}

// Scales one level between native image and proxy, with resolve choosing the direction. Both
// images get their barriers first, since the blit expects the source in the transfer-source and
// the destination in the transfer-destination layout.
void SceneTargets::CopyByBlit(Entry& entry, VideoCore::Image& image, bool resolve) {
    const VideoCore::SubresourceRange range{entry.level, 0, 1, 1};
    if (resolve) {
        runtime.Transit(&image, vk::ImageLayout::eTransferDstOptimal, StageBit::eAllTransfer,
                        AccessBit::eTransferWrite, range);
    } else {
        runtime.Transit(&image, vk::ImageLayout::eTransferSrcOptimal, StageBit::eAllTransfer,
                        AccessBit::eTransferRead, range);
    }
    // The native image's barrier has to be in the command stream before the blit that depends on
    // it.
    runtime.FlushBarriers();
    if (resolve) {
        Transition(entry, image.aspect_mask, vk::ImageLayout::eTransferSrcOptimal,
                   StageBit::eAllTransfer, AccessBit::eTransferRead);
    } else {
        Transition(entry, image.aspect_mask, vk::ImageLayout::eTransferDstOptimal,
                   StageBit::eAllTransfer, AccessBit::eTransferWrite);
    }

    const vk::Image native = image.GetImage();
    const vk::Image proxy = entry.image.image;
    const vk::Extent3D native_extent = NativeLevelExtent(image, entry.level);
    const vk::Extent3D proxy_extent = entry.image.image_ci.extent;
    const auto far_corner = [](vk::Extent3D extent) {
        return vk::Offset3D{static_cast<s32>(extent.width), static_cast<s32>(extent.height), 1};
    };
    const vk::Image src = resolve ? proxy : native;
    const vk::Image dst = resolve ? native : proxy;
    // The proxy side is always level 0 and the native side the entry's own level. Filling level 1
    // of a 960x540 target for a 2560x1440 scene reads 480x270 from level 1 and writes 640x360 to
    // level 0.
    const u32 src_level = resolve ? 0 : entry.level;
    const u32 dst_level = resolve ? entry.level : 0;
    const vk::Offset3D src_end = far_corner(resolve ? proxy_extent : native_extent);
    const vk::Offset3D dst_end = far_corner(resolve ? native_extent : proxy_extent);
    // One blit is recorded per aspect present: one for color, two for a combined depth and stencil
    // image.
    for (const vk::ImageAspectFlagBits aspect :
         {vk::ImageAspectFlagBits::eColor, vk::ImageAspectFlagBits::eDepth,
          vk::ImageAspectFlagBits::eStencil}) {
        if (!(image.aspect_mask & aspect)) {
            continue;
        }
        const vk::ImageBlit region{{aspect, src_level, 0, 1},
                                   {vk::Offset3D{}, src_end},
                                   {aspect, dst_level, 0, 1},
                                   {vk::Offset3D{}, dst_end}};
        scheduler.Record([src, dst, region](vk::CommandBuffer cmdbuf) {
            // Vulkan allows only nearest filtering for depth and stencil blits, and the same
            // filter is used for color.
            cmdbuf.blitImage(src, vk::ImageLayout::eTransferSrcOptimal, dst,
                             vk::ImageLayout::eTransferDstOptimal, region, vk::Filter::eNearest);
        });
    }
}

void SceneTargets::CopyByDraw(Entry& entry, VideoCore::Image& image, bool resolve) {
    if (resolve) {
        // No subresource range is needed, since Eligible admits depth images with a single level
        // only. The layouts set in this function are the ones Resample names in its descriptors
        // and attachments.
        runtime.Transit(&image, vk::ImageLayout::eDepthStencilAttachmentOptimal, FRAGMENT_TESTS,
                        DEPTH_ACCESS);
    } else {
        runtime.Transit(&image, vk::ImageLayout::eShaderReadOnlyOptimal, StageBit::eFragmentShader,
                        AccessBit::eShaderSampledRead);
    }
    runtime.FlushBarriers();
    if (resolve) {
        Transition(entry, image.aspect_mask, vk::ImageLayout::eShaderReadOnlyOptimal,
                   StageBit::eFragmentShader, AccessBit::eShaderSampledRead);
        const vk::Extent3D native_extent = NativeLevelExtent(image, 0);
        // The extent passed is that of the destination: the native size for a resolve, the proxy's
        // size for a fill.
        Resample(entry.image.image, image.GetImage(), image,
                 {native_extent.width, native_extent.height});
    } else {
        Transition(entry, image.aspect_mask, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                   FRAGMENT_TESTS, DEPTH_ACCESS);
        const vk::Extent3D proxy_extent = entry.image.image_ci.extent;
        Resample(image.GetImage(), entry.image.image, image,
                 {proxy_extent.width, proxy_extent.height});
    }
}

// The source side waits for all earlier commands and memory accesses, so callers need not know how
// the proxy was last used. The aspects passed are the image's full mask, as a combined depth and
// stencil image has to change layout as a whole.
void SceneTargets::Transition(Entry& entry, vk::ImageAspectFlags aspects, vk::ImageLayout layout,
                              vk::PipelineStageFlags2 stages, vk::AccessFlags2 access) {
    // A layout change like this is not allowed inside a rendering.
    scheduler.EndRendering();
    const vk::ImageMemoryBarrier2 barrier{StageBit::eAllCommands,
                                          AccessBit::eMemoryRead | AccessBit::eMemoryWrite,
                                          stages,
                                          access,
                                          entry.layout,
                                          layout,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          entry.image.image,
                                          vk::ImageSubresourceRange{aspects, 0, 1, 0, 1}};
    scheduler.Record([barrier](vk::CommandBuffer cmdbuf) {
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
    });
    // Tracks the layout as of this point in the recording, not on the GPU. The next barrier takes
    // it as its old layout, so every layout change of a proxy has to go through here.
    entry.layout = layout;
}

} // namespace Vulkan
