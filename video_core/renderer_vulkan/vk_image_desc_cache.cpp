/*
 * Maps an image sharp and its view flags to a ready-made description: `key` selects a set, both
 * ways are compared in full, and a miss rebuilds an entry in place. BeginCall opens a new epoch,
 * and an entry the caller has passed to MarkUsed in that epoch is not evicted before the next one.
 * Lookup itself only stamps entries for age, so the marking is the caller's part.
 */
#include "video_core/renderer_vulkan/vk_image_desc_cache.h"

#include <cstring>

#include "shader_recompiler/resource.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {

namespace {

bool Holds(const ImageDescEntry& entry, const AmdGpu::Image& sharp, u32 flags) {
    return entry.flags == flags && entry.sharp.dword == sharp.dword;
}

} // namespace

ImageDescCache::ImageDescCache()
    : sets{std::make_unique<std::array<std::array<ImageDescEntry, 2>, Sets>>()},
      overflow{std::make_unique<std::array<ImageDescEntry, OverflowEntries>>()} {}

// A written array image gives 1 + 4 = 5. The highest sum is 15, so an empty entry's NoFlags
// matches no request.
u32 ImageDescCache::FlagsOf(const Shader::ImageResource& resource) {
    return u32{resource.is_written != 0} + 2 * u32{resource.is_depth != 0} +
           4 * u32{resource.is_array != 0} + 8 * u32{resource.needs_native()};
}

void ImageDescCache::BeginCall() {
    ++epoch;
    overflow_used = 0;
}

ImageDescEntry* ImageDescCache::Lookup(const AmdGpu::Image& sharp,
                                       const Shader::ImageResource& resource, u64 key,
                                       bool rebuild) {
    const u32 flags = FlagsOf(resource);
    std::array<ImageDescEntry, 2>& ways = (*sets)[key % Sets];
    ImageDescEntry* entry = nullptr;
    if (!rebuild) {
        if (Holds(ways[0], sharp, flags)) {
            entry = &ways[0];
        } else if (Holds(ways[1], sharp, flags)) {
            entry = &ways[1];
        }
    }
    if (entry == nullptr) {
        // The older way goes, unless this call uses it; with both in use, the call's pool.
        u32 victim = ways[1].stamp < ways[0].stamp ? 1 : 0;
        if (UsedThisCall(ways[victim])) {
            victim ^= 1;
        }
        if (!UsedThisCall(ways[victim])) {
            entry = &ways[victim];
        } else if (overflow_used < OverflowEntries) {
            entry = &(*overflow)[overflow_used++];
            *entry = ImageDescEntry{};
        } else {
            return nullptr;
        }
    }
    // A hit is stamped as well, so the next miss in this set evicts the way used longer ago.
    entry->stamp = ++uses;
    if (!rebuild && Holds(*entry, sharp, flags)) {
        return entry;
    }
    entry->desc = {VideoCore::ImageInfo{sharp, resource}, VideoCore::ImageViewInfo{sharp, resource},
                   resource.is_written != 0 ? VideoCore::TextureCache::BindingType::Storage
                                            : VideoCore::TextureCache::BindingType::Texture};
    entry->sharp = sharp;
    entry->flags = flags;
    // Without this reset, the image found for the previous sharp would pass for this one's.
    entry->generation = ImageDescEntry::NoGeneration;
    entry->image_id = {};
    entry->memo = {};
    return entry;
}

} // namespace Vulkan
