/*
 * Hashes a key's raw bytes, matching the bytewise comparison of operator==.
 */
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Vulkan {

u64 HashKey(const GraphicsPipelineKey& key) {
    return XXH3_64bits(&key, sizeof(key));
}

} // namespace Vulkan
