// CPU and GPU writes over the guest memory of images.
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

void TextureCache::ApplyBackingWrites() {}

} // namespace VideoCore
