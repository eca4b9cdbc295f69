// Eviction and deletion of images and samplers.
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {} // namespace VideoCore
