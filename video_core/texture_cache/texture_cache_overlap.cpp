// Overlap resolution: what a lookup does with a registered image that overlaps the requested
// surface without matching it. The image may serve as is, serve a subresource view, be replaced
// by a larger image or a colour/depth counterpart with its contents copied, be copied into the
// image chosen so far, or be dropped.
#include <cstdlib>
#include <string_view>

#include <vulkan/vulkan_format_traits.hpp>

#include "common/assert.h"
#include "runtime/core_services.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/format_compatibility.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// Images used within this many scheduler ticks are kept, so surfaces a frame alternates between
// are not made again every time.
constexpr u64 MIN_TICKS_BEFORE_DELETE = 33;
// Bit in runtime_disabled_optimizations that turns partial height views off. It is tested at each
// lookup, unlike the environment variable below, which is read once.
constexpr u64 DISABLE_PARTIAL_VIEWS = 1ull << 58;

// On unless the variable begins with '0', so an unset or empty variable leaves the views enabled.
// The answer is fixed at the first call; changing the variable later has no effect.
bool PartialViewsEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ORVEX_PARTIAL_HEIGHT_VIEWS");
        return value == nullptr || value[0] != '0';
    }();
    return enabled;
}

// Levels decide first and layers break a tie: 1 level with 6 layers is fewer than 2 levels with 1
// layer. Equal counts are not fewer, whichever way round they are compared.
bool FewerResources(const ImageInfo& a, const ImageInfo& b) {
    return a.resources.levels < b.resources.levels ||
           (a.resources.levels == b.resources.levels && a.resources.layers < b.resources.layers);
}

// Looks at the first component alone.
bool IsIntegerFormat(vk::Format format) {
    const std::string_view numeric = vk::componentNumericFormat(format, 0);
    return numeric == "UINT" || numeric == "SINT";
}

bool IsSingleSubresource(const ImageInfo& info) {
    return info.size.depth == 1 && info.resources.levels == 1 && info.resources.layers == 1;
}

// A shorter integer view of a taller colour surface with the same layout.
bool IsPartialHeightView(const ImageInfo& request, const ImageInfo& cached) {
    // The caller has already checked that both surfaces start at the same address. Equal texel
    // bits, pitch, tile mode and type then let the shorter surface be read as the top rows of the
    // taller one, such as a 1920x540 R32Uint view on a 1920x1080 R8G8B8A8Unorm image with the same
    // pitch. The height must be strictly smaller; equal heights go through the general rules in
    // ResolveOverlap.
    return request.pixel_format != cached.pixel_format && IsIntegerFormat(request.pixel_format) &&
           request.num_fragments * request.num_bits == cached.num_fragments * cached.num_bits &&
           request.pitch == cached.pitch && request.tile_mode == cached.tile_mode &&
           request.type == cached.type && request.size.width <= cached.size.width &&
           request.size.height < cached.size.height && IsSingleSubresource(request) &&
           IsSingleSubresource(cached) && !request.props.is_block && !request.props.is_depth &&
           !cached.props.is_block && !cached.props.is_depth &&
           IsVulkanFormatCompatible(cached.pixel_format, request.pixel_format);
}

// Shift from texels to 4x4 blocks, so that a compressed surface can be compared with an
// uncompressed one that holds a block per texel: a pitch of 256 becomes 64.
u32 BlockShift(const ImageInfo& info) {
    return info.props.is_block ? 2 : 0;
}

// vk::to_string answers an unknown value with text that begins with "invalid"; such values are
// printed with their number in hexadecimal.
std::string FormatName(vk::Format format) {
    const std::string name = vk::to_string(format);
    return name.starts_with("invalid") ? fmt::format("invalid ( {:#x} )", u32(format)) : name;
}

// Ends with a line break, because the log text in LogUnresolvableOverlap continues with its own
// lines right after it.
std::string DescribeImage(const ImageInfo& info) {
    return fmt::format("  Address:        {:#x}\n  Size:           {:#x} bytes\n"
                       "  Format:         {}\n  Type:           {}\n  Width:          {}\n"
                       "  Height:         {}\n  Depth:          {}\n  Pitch:          {}\n"
                       "  Mip levels:     {}\n  Array layers:   {}\n  Samples:        {}\n"
                       "  Tile mode:      {:#x}\n  Block size:     {} bits\n"
                       "  Is block-comp:  {}\n  Guest size:     {:#x}\n",
                       info.guest_address, info.guest_size, FormatName(info.pixel_format),
                       u64(info.type), info.size.width, info.size.height, info.size.depth,
                       info.pitch, info.resources.levels, info.resources.layers, info.num_samples,
                       u32(info.tile_mode), info.num_bits, info.props.is_block ? 1 : 0,
                       info.guest_size);
}

} // namespace

// This concerns recent use, not whether the GPU is done with the image; DeleteImage defers the
// destruction for that. An image last used at tick 100 may go from tick 133 on.
bool TextureCache::SafeToDelete(const Image& image) const {
    return scheduler.CurrentTick() - image.tick_accessed_last >= MIN_TICKS_BEFORE_DELETE;
}

// A recently used image stays registered, and the caller carries on without it either way.
void TextureCache::FreeIfSafe(Common::SlotId image_id) {
    if (SafeToDelete(slot_images[image_id])) {
        FreeImage(image_id);
    }
}

// Changes no state. It sets the two surfaces side by side, using the same kinds of comparison that
// ResolveOverlap decides by.
void TextureCache::LogUnresolvableOverlap(const ImageInfo& info, const Image& cached,
                                          Common::SlotId merged, BindingType binding) const {
    const ImageInfo& old = cached.info;
    const u64 tick = scheduler.CurrentTick();
    // Bytes of the base level alone, without further levels, layers or padding: 1920x1080 at 32
    // bits gives 8294400. As a double, the product cannot wrap and the ratios below keep their
    // fractions.
    const double expected =
        double(info.size.width) * info.size.height * info.size.depth * info.num_bits / 8;
    const u32 shift_old = BlockShift(old);
    const u32 shift_new = BlockShift(info);
    const bool same_block_dim = (old.pitch >> shift_old) == (info.pitch >> shift_new) &&
                                (old.size.height >> shift_old) == (info.size.height >> shift_new);
    // The same as !FewerResources(info, old).
    const bool old_le_new = info.resources.levels > old.resources.levels ||
                            (info.resources.levels == old.resources.levels &&
                             info.resources.layers >= old.resources.layers);
    // The arguments have to follow the order of the placeholders. The size differences are taken
    // as signed values so that a surface smaller than expected shows a negative number.
    LOG_ERROR(
        "Render.Vulkan",
        "Unresolvable image overlap with equal memory address:\n=== OLD IMAGE (cached) ===\n{}"
        "  Last accessed:  tick {}\n  Safe to delete: {}\n  isPow2:         {}\n"
        "  Alt tile:       {}\n\n=== NEW IMAGE (requested) ===\n{}  isPow2:         {}\n"
        "  Alt tile:       {}\n\n=== COMPARISON ===\n  Same format:           {}\n"
        "  Same type:             {}\n  Same tile mode:        {}\n  Same block size:       {}\n"
        "  Same BlockDim:         {}\n  Same pitch:            {}\n  Same pow2:             {}\n"
        "  Same alt tile:         {}\n  Old resources <= new:  {} (old: {}, new: {})\n"
        "  Old size <= new size:  {}\n  Expected size (calc):  {} bytes\n"
        "  Size ratio (new/expected): {:.2f}x\n  Size ratio (new/old):  {:.2f}x\n"
        "  Old vs expected diff:  {} bytes ({:+.2f}%)\n"
        "  New vs expected diff:  {} bytes ({:+.2f}%)\n  Merged image ID:       {}\n"
        "  Binding type:          {}\n  Current tick:          {}\n"
        "  Age (ticks since last access): {}",
        DescribeImage(old), cached.tick_accessed_last, SafeToDelete(cached),
        bool(old.props.is_pow2), old.alt_tile, DescribeImage(info), bool(info.props.is_pow2),
        info.alt_tile, old.pixel_format == info.pixel_format, old.type == info.type,
        old.tile_mode == info.tile_mode, old.num_bits == info.num_bits, same_block_dim,
        old.pitch == info.pitch, old.props.is_pow2 == info.props.is_pow2,
        old.alt_tile == info.alt_tile, old_le_new, old.resources.levels, info.resources.levels,
        old.guest_size <= info.guest_size, u64(expected), info.guest_size / expected,
        double(info.guest_size) / old.guest_size, s64(old.guest_size) - s64(expected),
        (old.guest_size / expected - 1) * 100, s64(info.guest_size) - s64(expected),
        (info.guest_size / expected - 1) * 100, merged.index, u32(binding), tick,
        tick - cached.tick_accessed_last);
}

// The start addresses choose between three cases: both equal, the cached image first, or the
// request first. merged_id is the image chosen so far and may be empty. The result names the image
// to go on with, or none, and has a level and layer when the request lies inside the cached image.
// The cached image may have been freed on return.
TextureCache::OverlapResult TextureCache::ResolveOverlap(const ImageInfo& info,
                                                         BindingType binding,
                                                         Common::SlotId cache_id,
                                                         Common::SlotId merged_id,
                                                         bool allow_partial) {
    Image& cached = slot_images[cache_id];
    const ImageInfo& old = cached.info;

    if (old.guest_address == info.guest_address) {
        // This has to come before the size comparison below, which would reject the pair for its
        // different heights and could free the taller image.
        if (PartialViewsEnabled() &&
            (binding == BindingType::Texture || binding == BindingType::Storage) &&
            allow_partial &&
            (runtime_disabled_optimizations.load(std::memory_order_relaxed) &
             DISABLE_PARTIAL_VIEWS) == 0 &&
            IsPartialHeightView(info, old)) {
            if (perf_diag) {
                NotePartialView(info, old, binding);
            }
            return {cache_id};
        }
        const u32 shift_old = BlockShift(old);
        const u32 shift_new = BlockShift(info);
        // Sizes are compared in blocks, so a 256x256 image of 64-bit blocks matches a 64x64 image
        // of 64-bit texels. Fragments multiply the bits: 4 fragments of 32 bits match 1 of 128. A
        // mismatch means another surface now uses the address, and the old image goes if it has
        // been idle long enough.
        if ((old.pitch >> shift_old) != (info.pitch >> shift_new) ||
            (old.size.height >> shift_old) != (info.size.height >> shift_new) ||
            old.num_fragments * old.num_bits != info.num_fragments * info.num_bits) {
            FreeIfSafe(cache_id);
            return {merged_id};
        }
        // The result is empty when neither surface is depth, so everything below deals with two
        // colour images.
        if (const Common::SlotId depth_id = ResolveDepthOverlap(info, binding, cache_id)) {
            return {depth_id};
        }
        // These two cases need a new image: a compressed request over uncompressed contents, or
        // surfaces of equal guest size where at least one is 3D.
        const bool expand_block = info.props.is_block && !old.props.is_block;
        const bool expand_volume = old.guest_size == info.guest_size &&
                                   (old.type == AmdGpu::ImageType::Color3D ||
                                    info.type == AmdGpu::ImageType::Color3D);
        if (expand_block || expand_volume) {
            return {ExpandImage(info, cache_id)};
        }
        // Surfaces that differ in the is_pow2 property but agree in tile mode, size and pitch.
        // This lets the cached image be reused even when its guest size is the smaller one.
        const bool pow2_only = old.props.is_pow2 != info.props.is_pow2 &&
                               old.tile_mode == info.tile_mode && old.size == info.size &&
                               old.pitch == info.pitch && IsSingleSubresource(old) &&
                               IsSingleSubresource(info);
        // Past this test the formats are equal and the cached image is smaller in guest memory
        // than the request.
        if (old.guest_size >= info.guest_size || old.pixel_format != info.pixel_format ||
            pow2_only) {
            // The image chosen so far goes before the cached one. If its format cannot be viewed
            // as the requested one, the result is empty and the choice so far is not passed on.
            const Common::SlotId reuse = merged_id ? merged_id : cache_id;
            return IsVulkanFormatCompatible(slot_images[reuse].info.pixel_format, info.pixel_format)
                       ? OverlapResult{reuse}
                       : OverlapResult{};
        }
        // The request is the same surface with more levels or layers, for example 10 levels where
        // 1 is cached, so the image grows and keeps its contents.
        if (old.type == info.type && FewerResources(old, info)) {
            return {ExpandImage(info, cache_id)};
        }
        if (old.tile_mode != info.tile_mode) {
            FreeIfSafe(cache_id);
            return {merged_id};
        }
        // Reached with equal format and tile mode when the types differ or the cached image has no
        // fewer levels and layers, yet is smaller. Logged before FreeIfSafe, since the text
        // describes the cached image as it stands.
        LogUnresolvableOverlap(info, cached, merged_id, binding);
        FreeIfSafe(cache_id);
        return {merged_id};
    }

    if (old.guest_address < info.guest_address) {
        // The request may be a level or a layer of the cached image.
        const s32 mip = info.MipOf(old);
        // A negative level or layer means that the request does not start at a subresource of the
        // cached image. The result is then empty, even when merged_id is set.
        if (mip >= 0) {
            const s32 slice = info.SliceOf(old, mip);
            if (slice >= 0) {
                return {cache_id, mip, slice};
            }
        }
        FreeIfSafe(cache_id);
        return {};
    }

    // The cached image may be a level or a layer of the request.
    const s32 mip = old.MipOf(info);
    // The cached image overlaps the request without being one of its subresources. It is left as
    // it is, and the search keeps its choice.
    if (mip < 0) {
        return {merged_id};
    }
    const s32 slice = old.SliceOf(info, mip);
    if (slice < 0) {
        return {merged_id};
    }
    // A bound target must be marked before it is freed: its record outlives FreeImage until the
    // GPU finishes the tick, and a holder of the old id can still see the mark there. The merged
    // image takes over the target role; no contents are copied in this branch.
    if ((cached.binding & IMAGE_IS_TARGET) != 0) {
        cached.binding |= IMAGE_NEEDS_REBIND;
        if (!merged_id) {
            FreeImage(cache_id);
            return {};
        }
        Image& merged = slot_images[merged_id];
        TouchImage(merged);
        merged.binding |= IMAGE_IS_TARGET;
        FreeImage(cache_id);
        return {merged_id};
    }
    // With no larger image yet there is nothing to copy into, so the cached image stays
    // registered.
    if (!merged_id) {
        return {};
    }
    // Both indices were checked to be non-negative, so the casts keep their values. The copy has
    // to be recorded before the source is freed.
    runtime.CopyMip(&cached, &slot_images[merged_id], static_cast<u32>(mip),
                    static_cast<u32>(slice));
    FreeImage(cache_id);
    return {merged_id};
}

// Decides between keeping the cached image and replacing it when at least one surface is depth. An
// empty result means that neither is; otherwise the caller gets the cached image or its
// replacement.
Common::SlotId TextureCache::ResolveDepthOverlap(const ImageInfo& info, BindingType binding,
                                                 Common::SlotId cache_id) {
    const ImageInfo& old = slot_images[cache_id].info;
    if (!info.props.is_depth && !old.props.is_depth) {
        return {};
    }
    const bool fewer = FewerResources(old, info);
    bool keep = false;
    switch (binding) {
    case BindingType::Texture:
        // A depth image may be kept for a colour texture request, but a colour image is not kept
        // for a depth one.
        keep = !fewer && !(info.props.is_depth && !old.props.is_depth);
        break;
    case BindingType::Storage:
        keep = !old.props.is_depth && !fewer;
        break;
    case BindingType::RenderTarget:
        // With the request known to be colour, the cached image must be the depth one to get this
        // far, so a render target always leads to a replacement.
        ASSERT(!info.props.is_depth);
        keep = !old.props.is_depth && !fewer;
        break;
    case BindingType::DepthTarget:
        // A depth target also needs the same stencil presence and bit count; a 16-bit depth image
        // is not kept for a 32-bit request.
        keep = old.props.is_depth && !fewer && old.props.has_stencil == info.props.has_stencil &&
               old.num_bits == info.num_bits;
        break;
    default:
        keep = !fewer;
        break;
    }
    if (keep) {
        return cache_id;
    }
    ImageInfo new_info = info;
    // The replacement takes the larger set of levels and layers, so subresources the cached image
    // has are not lost. UpdateSize then has to bring the sizes in line with the changed counts.
    if (FewerResources(info, old)) {
        new_info.resources = old.resources;
    }
    new_info.UpdateSize();
    const Common::SlotId new_id = MakeImage(new_info);
    if (!new_id) {
        return cache_id; // the device cannot hold the replacement: the cached image stays
    }
    RegisterImage(new_id);
    Image& image = slot_images[new_id];
    Image& cached = slot_images[cache_id];
    image.usage = cached.usage;
    // The contents come from the copy below; a refresh left pending would load guest memory over
    // them.
    image.flags.Clear(IMAGE_REFRESH_MASK);
    image.info.meta_info.htile_clear_mask = 0;
    runtime.CopyColorAndDepth(&cached, &image);
    FreeImage(cache_id);
    return new_id;
}

// Replaces an image with one made from the request, carrying its contents over. If the new image
// cannot be made, the old one is returned unchanged.
Common::SlotId TextureCache::ExpandImage(const ImageInfo& info, Common::SlotId image_id) {
    const Common::SlotId new_id = MakeImage(info);
    if (!new_id) {
        return image_id;
    }
    RegisterImage(new_id);
    Image& image = slot_images[new_id];
    Image& old = slot_images[image_id];
    // The guest bytes of the whole range first, then the old image's newer contents over them.
    RefreshImage(image);
    runtime.CopyImage(&old, &image);
    // Whoever has the old image bound learns from this mark to look the surface up again.
    if ((old.binding & (IMAGE_IS_BOUND | IMAGE_IS_TARGET)) != 0) {
        old.binding |= IMAGE_NEEDS_REBIND;
    }
    // FreeImage needs the copy above already recorded. It writes back pending readbacks and
    // removes the old tracking before the new image is tracked.
    FreeImage(image_id);
    TrackImage(new_id);
    return new_id;
}

} // namespace VideoCore
