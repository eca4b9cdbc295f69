// Host images for guest surfaces: the Vulkan images behind one surface (one backing per sample
// count), their recorded barrier state, and the barriers that bring them into a new layout.
#pragma once

#include <deque>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan {
class Instance;
class Allocation;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// The pending image barriers of the transfer runtime.
using ImageBarrierList = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

// State flags of an image.
enum ImageFlagBits : u32 {
    // Bits 0 to 2: the image must be refreshed from guest memory before its next use.
    IMAGE_CPU_DIRTY = 1u << 0,
    IMAGE_GPU_DIRTY = 1u << 1,
    IMAGE_MAYBE_CPU_DIRTY = 1u << 2,
    IMAGE_REFRESH_MASK = IMAGE_CPU_DIRTY | IMAGE_GPU_DIRTY | IMAGE_MAYBE_CPU_DIRTY,
    // Bit 3: the GPU has written the image.
    IMAGE_GPU_MODIFIED = 1u << 3,
};

// A Vulkan image with its own device memory. Destroy (and the destructor) hand both to the
// deferred releases of the scheduler whose work uses the image: they are freed once the GPU has
// completed the tick being recorded. The owner is destroyed before that scheduler.
class UniqueImage {
public:
    UniqueImage() = default;
    UniqueImage(VmaAllocator allocator, Vulkan::Scheduler& scheduler);
    ~UniqueImage();

    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;

    // Creates the image and its memory; a failure stops the process.
    void Create(const vk::ImageCreateInfo& create_info);
    void Destroy();

    vk::Image image;
    vk::ImageCreateInfo image_ci{};

private:
    VmaAllocator allocator = nullptr;
    Vulkan::Scheduler* scheduler = nullptr;
    Vulkan::Allocation* allocation = nullptr;
};

struct ImageState {
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;

    bool operator==(const ImageState&) const = default;
};

class Image {
public:
    struct BackingImage {
        UniqueImage image;
        u32 num_samples = 1; // the guest count it stands for
        ImageState state;
        // One state per (level, layer), level-major; empty while the whole image shares `state`.
        std::vector<ImageState> subresource_states;
    };

    // Creates the first backing at the description's sample count. `scheduler` is the one whose
    // recorded work uses the image; the image is destroyed before it.
    Image(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler, const ImageInfo& info);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Appends the barriers that bring the current backing (or `range` of it) from its recorded state
    // into `layout` for `dst_access` at `dst_stages`, and records that as its new state. Records no
    // command.
    void GetBarriers(ImageBarrierList& barriers, vk::ImageLayout layout, vk::AccessFlags2 dst_access,
                     vk::PipelineStageFlags2 dst_stages,
                     std::optional<SubresourceRange> range = std::nullopt);

    // Makes a Vulkan image for a backing from `create_info` and names it.
    UniqueImage CreateBackingImage(const vk::ImageCreateInfo& create_info, u32 num_samples,
                                   bool is_extra_backing) const;

    vk::Image GetImage() const {
        return backing->image.image;
    }
    // The recorded state of one subresource of the current backing.
    ImageState GetSubresourceState(u32 mip, u32 layer) const;

    const Vulkan::Instance* instance;
    Vulkan::Scheduler* scheduler;
    ImageInfo info;
    u32 flags = IMAGE_CPU_DIRTY;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    std::deque<BackingImage> backing_images;
    BackingImage* backing = nullptr;
};

} // namespace VideoCore
