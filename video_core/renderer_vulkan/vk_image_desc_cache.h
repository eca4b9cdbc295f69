// The image-descriptor cache of texture binding: a T# together with the shader's view of it maps to
// the texture cache's description and, while the texture cache registers no new image and frees
// none, to the image found for it, so that a repeated T# skips building its description and the
// lookup. 2048 sets of two ways, and a pool of 64 entries per binding call for keys whose two ways
// that call already uses.
#pragma once

#include <array>
#include <memory>

#include "common/types.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Shader {
struct ImageResource;
}

namespace Vulkan {

struct ImageDescEntry {
    static constexpr u64 NoGeneration = ~u64{0};
    static constexpr u32 NoFlags = ~u32{0};

    AmdGpu::Image sharp{};
    u32 flags = NoFlags; // written + 2 x depth + 4 x array + 8 x needs native
    VideoCore::TextureCache::ImageDesc desc{};
    // The registration generation at which `image_id` was found for `found_desc`.
    u64 generation = NoGeneration;
    Common::SlotId image_id{};
    VideoCore::TextureCache::ImageDesc found_desc{};
    u64 epoch = 0; // the binding call that last used the entry
    u64 stamp = 0;
    VideoCore::TextureCache::ViewMemo memo{};
};

class ImageDescCache {
public:
    static constexpr u32 Sets = 2048;
    static constexpr u32 OverflowEntries = 64;

    ImageDescCache();

    // A binding call begins: the overflow pool empties and entries used from now on are this
    // call's.
    void BeginCall();
    // The entry for `sharp` read through `resource`, its description rebuilt when it held another
    // (always with `rebuild`); null when the pool is exhausted and the caller takes the uncached
    // path.
    ImageDescEntry* Lookup(const AmdGpu::Image& sharp, const Shader::ImageResource& resource,
                           u64 key, bool rebuild);
    bool UsedThisCall(const ImageDescEntry& entry) const {
        return entry.epoch == epoch;
    }
    void MarkUsed(ImageDescEntry& entry) {
        entry.epoch = epoch;
    }
    u32 OverflowUsed() const {
        return overflow_used;
    }

    static u32 FlagsOf(const Shader::ImageResource& resource);

private:
    std::unique_ptr<std::array<std::array<ImageDescEntry, 2>, Sets>> sets;
    std::unique_ptr<std::array<ImageDescEntry, OverflowEntries>> overflow;
    u32 overflow_used = 0;
    u64 epoch = 1;
    u64 uses = 0;
};

} // namespace Vulkan
