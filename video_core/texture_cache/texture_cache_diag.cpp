// What the texture cache reports while the performance diagnostics are on, and image dumps.
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

void TextureCache::ReportImageCreates() {}

} // namespace VideoCore
