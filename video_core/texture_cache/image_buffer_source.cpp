/*
 * Passes both requests on unchanged to the buffer cache, which is held by reference and so must
 * outlive this object.
 */
#include "video_core/texture_cache/image_buffer_source.h"

#include "video_core/buffer_cache/buffer_cache.h"

namespace VideoCore {

StreamBuffer& BufferCacheImageSource::GetStreamBuffer() {
    return buffer_cache.GetStreamBuffer();
}

std::pair<const Buffer*, u64> BufferCacheImageSource::ObtainBufferForImage(u64 address, u32 size) {
    return buffer_cache.ObtainBufferForImage(address, size);
}

} // namespace VideoCore
