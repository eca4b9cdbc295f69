// What the texture cache takes from the buffer cache: the stream buffer the tiling passes put
// their parameters in, and a GPU view of the guest bytes behind a surface to upload it from.
#pragma once

#include <utility>

#include "common/types.h"

namespace VideoCore {

class Buffer;
class BufferCache;
class StreamBuffer;

class ImageBufferSource {
public:
    virtual ~ImageBufferSource() = default;

    virtual StreamBuffer& GetStreamBuffer() = 0;
    // A buffer holding the current guest bytes of [address, address + size) and the offset of
    // `address` in it.
    virtual std::pair<const Buffer*, u64> ObtainBufferForImage(u64 address, u32 size) = 0;
};

// The buffer cache as the source.
class BufferCacheImageSource final : public ImageBufferSource {
public:
    explicit BufferCacheImageSource(BufferCache& buffer_cache_) : buffer_cache{buffer_cache_} {}

    StreamBuffer& GetStreamBuffer() override;
    std::pair<const Buffer*, u64> ObtainBufferForImage(u64 address, u32 size) override;

private:
    BufferCache& buffer_cache;
};

} // namespace VideoCore
