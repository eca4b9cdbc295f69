// Readbacks of GPU-written images into guest memory and image downloads.
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

// Images are read back only when the GPU thread downloads them: no readback is ever left pending.
bool TextureCache::ResolveReadbacks(u64, u64, bool, ReadbackSource) {
    return false;
}

void TextureCache::CancelReadbacks(u64, u64) {}

void TextureCache::DownloadImageMemory(Common::SlotId, bool) {}

} // namespace VideoCore
