// What the buffer cache asks of the texture cache: pending image readbacks over a range written
// back first, the metadata surfaces and images that alias a texel range, and the image contents
// re-tiled into a buffer. The texture cache implements it.
#pragma once

#include <atomic>
#include <optional>
#include <span>
#include <string_view>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

class Buffer;
class Image;

// Who asks for pending image readbacks over a range to be resolved.
enum class ReadbackSource : u8 {
    Unspecified = 0,
    BufferObtain = 1,
    BufferForImage = 2,
    BufferUpload = 3,
    CpuWrite = 4,
    CpuRead = 5,
    ImageDownload = 6,
    GpuPartialWrite = 7,
    ImageRefresh = 8,
    CacheCleanup = 9,
    ImageFree = 10,
};

// Kinds of the metadata surfaces of colour and depth targets.
enum class MetaDataType : u32 {
    CMask = 0,
    FMask = 1,
    HTile = 2,
};

// "CMask", "FMask", "HTile"; empty for any other value.
constexpr std::string_view MetaDataTypeName(MetaDataType type) {
    switch (type) {
    case MetaDataType::CMask:
        return "CMask";
    case MetaDataType::FMask:
        return "FMask";
    case MetaDataType::HTile:
        return "HTile";
    }
    return "";
}

class TextureCacheInterface {
public:
    virtual ~TextureCacheInterface() = default;

    // Writes pending image readbacks over the range into guest memory; true when one overlapped it.
    virtual bool ResolveReadbacks(u64 address, u64 size, bool on_gpu_thread,
                                  ReadbackSource source) = 0;
    // False while no readback is pending, when ResolveReadbacks has nothing to do.
    bool ReadbacksMayBePending() const {
        return readbacks_pending.load(std::memory_order_acquire);
    }
    // ResolveReadbacks, skipped with one load while no readback is pending.
    bool ResolveReadbacksIfPending(u64 address, u64 size, bool on_gpu_thread,
                                   ReadbackSource source) {
        return ReadbacksMayBePending() &&
               ResolveReadbacks(address, size, on_gpu_thread, source);
    }
    // The metadata surface registered at `address`, if any.
    virtual std::optional<MetaDataType> FindSurfaceMeta(u64 address) = 0;
    // Changes at every image registration and unregistration.
    virtual u64 RegistrationGeneration() const = 0;
    // An image covering the range, or null.
    virtual Image* FindImageFromRange(u64 address, u32 size, bool ensure_valid) = 0;
    // Marks the image used now.
    virtual void TouchImage(Image& image) = 0;
    // Records the image's contents of the listed levels into `buffer` at `offset`, in the guest's
    // tiling.
    virtual void TileImage(Image& image, std::span<const vk::BufferImageCopy> copies,
                           const Buffer& buffer, u64 offset) = 0;

protected:
    // Raised by the implementation before a readback is queued, lowered once none is left.
    std::atomic<bool> readbacks_pending{false};
};

} // namespace VideoCore
