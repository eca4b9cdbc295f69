// The views handed out for each use of a found image, what each use means for the image's
// contents (GPU writes, downloads, metadata surfaces, the stencil plane), and the sampler cache.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <bit>
#include <cstring>

#include "runtime/core_services.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// A bit in runtime_disabled_optimizations; while it is set, FindTexture ignores the memo and looks
// the view up each time.
constexpr u64 DISABLE_VIEW_MEMO = 1ull << 33;
// Linear surfaces, and tiled ones this narrow, are read back when linear readback is on.
constexpr u32 MAX_DOWNLOAD_TILED_WIDTH = 8;

// The key covers the raw descriptor bytes, the compare switch and the bit pattern of the bias, so
// 0.0 and -0.0 give different keys.
u64 SamplerKey(const AmdGpu::Sampler& sampler, bool compare_enable, float lod_bias) {
    static_assert(sizeof(AmdGpu::Sampler) == 16);
    u64 h = XXH3_64bits(&sampler, sizeof(sampler));
    h ^= (h << 12) + (h >> 4) + 0x9e3779b9 + (compare_enable ? 1 : 0);
    return h ^ ((h << 12) + std::bit_cast<u32>(lod_bias) + (h >> 4) + 0x9e3779b9);
}

} // namespace

void TextureCache::NoteGpuWrite(Common::SlotId image_id) {
    Image& image = slot_images[image_id];
    image.flags.Set(IMAGE_GPU_MODIFIED);
    // A linear image of any width qualifies, a tiled one only up to the limit: 8 wide is
    // downloaded, 16 wide is not.
    const bool downloadable =
        !image.info.props.is_tiled || image.info.size.width <= MAX_DOWNLOAD_TILED_WIDTH;
    if (readback_linear && downloadable && image.info.guest_address != 0) {
        std::scoped_lock lock{download_mutex};
        download_images.insert(image_id);
    }
}

// A storage binding counts as a GPU write, so the image is marked before the update and its
// aliases are told after it. The image reference is taken only once these calls are done.
ImageView& TextureCache::FindTexture(Common::SlotId image_id, const ImageDesc& desc,
                                     ViewMemo* memo, bool update) {
    const bool storage = desc.type == BindingType::Storage;
    if (storage) {
        NoteGpuWrite(image_id);
    }
    if (update) {
        UpdateImage(image_id);
    }
    if (storage) {
        PublishAliasWrite(image_id);
    }
    Image& image = slot_images[image_id];
    if (memo == nullptr ||
        (runtime_disabled_optimizations.load(std::memory_order_relaxed) & DISABLE_VIEW_MEMO) != 0) {
        return image.FindView(desc.view_info, true);
    }
    // The view description is not compared, so a memo may serve only one view_info. A changed
    // backing makes it miss, since the view ids belong to the backing.
    if (memo->image_id == image_id && memo->view_list == image.backing && memo->view_id) {
        return slot_image_views[memo->view_id];
    }
    ImageView& view = image.FindView(desc.view_info, true);
    const Image::BackingImage& backing = *image.backing;
    memo->image_id = image_id;
    memo->view_list = image.backing;
    // FindView returns a reference, but the memo needs an id. The view is either the one last_view
    // points to or, failing that, the newest at the end of the list.
    const bool last_matches = backing.last_view < backing.view_ids.size() &&
                              &slot_image_views[backing.view_ids[backing.last_view]] == &view;
    memo->view_id = last_matches ? backing.view_ids[backing.last_view] : backing.view_ids.back();
    return view;
}

// `recorded` is the image's own field and is updated in place. Moving from 0xA000 to 0xB000 erases
// the first entry and adds the second; address 0 leaves everything unchanged.
void TextureCache::RecordSurfaceMeta(u64& recorded, u64 address, MetaDataInfo meta) {
    if (address == 0) {
        return;
    }
    // A target whose metadata moved leaves nothing at the old address: texel buffers there are
    // plain memory again.
    if (recorded != 0 && recorded != address) {
        surface_metas.erase(recorded);
    }
    // try_emplace leaves an existing entry alone, so binding the same target again does not reset
    // its metadata state.
    surface_metas.try_emplace(address, meta);
    recorded = address;
}

ImageView& TextureCache::FindRenderTarget(Common::SlotId image_id, const ImageDesc& desc) {
    NoteGpuWrite(image_id);
    slot_images[image_id].usage |= IMAGE_USED_AS_RENDER_TARGET;
    UpdateImage(image_id);
    PublishAliasWrite(image_id);
    Image& image = slot_images[image_id];
    const ImageInfo::MetaInfo& meta = desc.info.meta_info;
    RecordSurfaceMeta(image.info.meta_info.cmask_address, meta.cmask_address,
                      MetaDataInfo{MetaType::CMask, ~0u});
    RecordSurfaceMeta(image.info.meta_info.fmask_address, meta.fmask_address,
                      MetaDataInfo{MetaType::FMask, ~0u});
    return image.FindView(desc.view_info, false);
}

// Sets the flag directly instead of calling NoteGpuWrite, so a depth target is not put into the
// download set here.
ImageView& TextureCache::FindDepthTarget(Common::SlotId image_id, const ImageDesc& desc) {
    {
        Image& image = slot_images[image_id];
        image.flags.Set(IMAGE_GPU_MODIFIED);
        image.usage |= IMAGE_USED_AS_DEPTH_TARGET;
    }
    UpdateImage(image_id);
    const ImageInfo& info = desc.info;
    {
        Image& image = slot_images[image_id];
        RecordSurfaceMeta(image.info.meta_info.htile_address, info.meta_info.htile_address,
                          MetaDataInfo{MetaType::HTile, image.info.meta_info.htile_clear_mask});
    }
    if (info.stencil_address != 0) {
        AttachStencilPlaceholder(image_id, desc);
    }
    // Looked up afresh, since the update and the stencil step ran after the earlier references
    // were taken.
    return slot_images[image_id].FindView(desc.view_info, false);
}

// The mutex covers both the map and the LRU list. A cached sampler keeps the border colour base of
// the call that created it.
vk::Sampler TextureCache::GetSampler(const AmdGpu::Sampler& sampler, u64 border_color_base,
                                     bool compare_enable, float lod_bias) {
    // The border colour table is left out of the key on purpose: one sampler per descriptor.
    const u64 key = SamplerKey(sampler, compare_enable, lod_bias);
    std::scoped_lock lock{sampler_mutex};
    auto it = samplers.find(key);
    if (it == samplers.end()) {
        it = samplers
                 .try_emplace(key, CachedSampler{Sampler{instance, sampler, border_color_base,
                                                         compare_enable, lod_bias}})
                 .first;
        it.value().lru_id = sampler_lru.Build(key);
    }
    // Touched on every call, hit or miss, so samplers in use stay recent in the LRU order.
    sampler_lru.Touch(it->second.lru_id, gc_tick);
    return it->second.sampler.Handle();
}

} // namespace VideoCore
