// Host images for guest surfaces: the Vulkan images behind one surface (one backing per sample
// count) with the views made on each, their recorded barrier state, and the barriers that bring
// them into a new layout.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/slot_vector.h"
#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_memory_allocator_seam.h"
#include "video_core/renderer_vulkan/vk_transfer_helpers.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/image_view.h"

namespace Vulkan {
class Instance;
class Allocation;
class Runtime;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

// The pending image barriers of the transfer runtime.
using ImageBarrierList = boost::container::small_vector<vk::ImageMemoryBarrier2, 32>;

// State flags of an image.
enum ImageFlagBits : u32 {
    // Bits 0 to 2: the image must be refreshed from guest memory before its next use. A possible
    // CPU write is settled by comparing hashes; a GPU-dirty (or new) image uploads every level.
    IMAGE_MAYBE_CPU_DIRTY = 1u << 0,
    IMAGE_CPU_DIRTY = 1u << 1,
    IMAGE_GPU_DIRTY = 1u << 2,
    IMAGE_REFRESH_MASK = IMAGE_CPU_DIRTY | IMAGE_GPU_DIRTY | IMAGE_MAYBE_CPU_DIRTY,
    // Bit 3: the GPU has written the image.
    IMAGE_GPU_MODIFIED = 1u << 3,
    // Bit 4: a display buffer video out registered.
    IMAGE_VIDEO_OUT = 1u << 4,
    // In the texture cache's page table.
    IMAGE_REGISTERED = 1u << 6,
    // Marked while a lookup or an invalidation walks its candidates.
    IMAGE_PICKED = 1u << 7,
    // Another image at the same address has an alias-copy-compatible layout.
    IMAGE_ALIASED = 1u << 8,
};

// The state flags as one atomic word. The GPU thread marks images (Picked, GpuModified) without
// the cache mutex while fault handlers on guest threads set dirty bits under it, so every change
// is a single read-modify-write and no mark is lost to another thread's update.
class ImageFlags {
public:
    ImageFlags(u32 value = IMAGE_REFRESH_MASK) noexcept : word{value} {}
    ImageFlags(const ImageFlags& other) noexcept : word{other.Load()} {}
    ImageFlags& operator=(const ImageFlags& other) noexcept {
        word.store(other.Load(), std::memory_order_relaxed);
        return *this;
    }
    ImageFlags& operator=(u32 value) noexcept {
        word.store(value, std::memory_order_relaxed);
        return *this;
    }

    operator u32() const noexcept {
        return Load();
    }
    u32 Load() const noexcept {
        return word.load(std::memory_order_relaxed);
    }
    // Both return the flags as they were before the change.
    u32 Set(u32 bits) noexcept {
        return word.fetch_or(bits, std::memory_order_relaxed);
    }
    u32 Clear(u32 bits) noexcept {
        return word.fetch_and(~bits, std::memory_order_relaxed);
    }
    ImageFlags& operator|=(u32 bits) noexcept {
        Set(bits);
        return *this;
    }
    ImageFlags& operator&=(u32 mask) noexcept {
        word.fetch_and(mask, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<u32> word;
};

// A u64 field of an image that fault handlers on guest threads change under the cache mutex while
// the GPU thread reads or writes it without (the watch bounds its lock-free up-to-date check
// reads, the alias order its storage writes stamp): each access is one whole atomic load or store.
class SharedWord {
public:
    SharedWord(u64 value_ = 0) noexcept : value{value_} {}
    SharedWord(const SharedWord& other) noexcept : value{other.Load()} {}
    SharedWord& operator=(const SharedWord& other) noexcept {
        return *this = other.Load();
    }
    SharedWord& operator=(u64 new_value) noexcept {
        value.store(new_value, std::memory_order_relaxed);
        return *this;
    }

    operator u64() const noexcept {
        return Load();
    }
    u64 Load() const noexcept {
        return value.load(std::memory_order_relaxed);
    }

private:
    std::atomic<u64> value;
};

// Binding marks kept by draw submission and the lookups.
enum ImageBindingBits : u32 {
    IMAGE_IS_BOUND = 1u << 0,
    IMAGE_IS_TARGET = 1u << 1,
    IMAGE_NEEDS_REBIND = 1u << 2,
    // Bound before in the same draw and now written as a storage image: every binding of it uses
    // the general layout, and a colour target of the draw cannot be one.
    IMAGE_WRITTEN_AS_STORAGE = 1u << 3,
};

// Uses an image was bound for.
enum ImageUsageBits : u32 {
    IMAGE_USED_AS_TEXTURE = 1u << 0,
    IMAGE_USED_AS_STORAGE = 1u << 1,
    IMAGE_USED_AS_RENDER_TARGET = 1u << 2,
    IMAGE_USED_AS_DEPTH_TARGET = 1u << 3,
};

// 1D, 2D or 3D; cube and multisampled-array types are not image types of host images.
using Vulkan::ConvertImageType;

// A Vulkan image with its own device memory. Destroy (and the destructor) hand both to the
// deferred releases of the scheduler whose work uses the image: they are freed once the GPU has
// completed the tick being recorded. The owner is destroyed before that scheduler.
class UniqueImage {
public:
    UniqueImage() = default;
    UniqueImage(vk::Device device, VmaAllocator allocator, Vulkan::Scheduler& scheduler);
    ~UniqueImage();

    UniqueImage(const UniqueImage&) = delete;
    UniqueImage& operator=(const UniqueImage&) = delete;
    UniqueImage(UniqueImage&& other) noexcept;
    UniqueImage& operator=(UniqueImage&& other) noexcept;

    // Creates the image and its memory within the memory budget; a failure stops the process.
    void Create(const vk::ImageCreateInfo& create_info);
    void Destroy();

    vk::Device device;
    VmaAllocator allocator = nullptr;
    Vulkan::Allocation* allocation = nullptr;
    vk::Image image;
    // Kept for siblings with another sample count.
    vk::ImageCreateInfo image_ci{};
    u64 allocation_size = 0;

private:
    Vulkan::Scheduler* scheduler = nullptr;
};

struct ImageState {
    vk::PipelineStageFlags2 stage = vk::PipelineStageFlagBits2::eAllCommands;
    vk::AccessFlags2 access = vk::AccessFlagBits2::eNone;
    vk::ImageLayout layout = vk::ImageLayout::eUndefined;

    bool operator==(const ImageState&) const = default;
};

class Image {
public:
    using State = ImageState;

    struct BackingImage {
        UniqueImage image;
        State state;
        // One state per (level, layer), level-major; empty while the whole image shares `state`.
        std::vector<State> subresource_states;
        // The views made on this backing and their slots, in the order they were made.
        boost::container::small_vector<ImageViewInfo, 4> view_infos;
        boost::container::small_vector<Common::SlotId, 4> view_ids;
        u32 last_view = 0; // the entry the last lookup matched
        u32 num_samples = 1; // the guest count it stands for
    };

    // Makes the first backing at the description's sample count; a description without a format,
    // or one beyond the device's limits for its format (with a Warning), makes no host object. Views go into `slot_image_views`, which the texture cache owns.
    Image(const Vulkan::Instance& instance, Vulkan::Runtime& runtime,
          Common::SlotVector<ImageView>& slot_image_views, const ImageInfo& info);
    ~Image();

    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    // The image slots move their images when they grow; the backings keep their addresses.
    Image(Image&&) noexcept = default;

    // The view of the current backing for `view_info`, made on first use. With `ensure_samples` a
    // backing of another sample count is switched back to the image's own (contents copied) first.
    ImageView& FindView(const ImageViewInfo& view_info, bool ensure_samples = true);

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
        return backing != nullptr ? backing->image.image : vk::Image{};
    }
    // The recorded state of one subresource of the current backing.
    State GetSubresourceState(u32 mip, u32 layer) const;

    // The uid of the last image made; the first image gets 1.
    static inline std::atomic<u64> global_image_uid{0};

    ImageFlags flags{IMAGE_REFRESH_MASK};
    u32 binding = 0;
    u32 usage = 0;
    bool has_scene_proxy = false;
    SharedWord track_addr = 0; // 0: untracked
    SharedWord track_addr_end = 0;
    u64 cpu_addr = 0;
    u64 cpu_addr_end = 0;
    BackingImage* backing = nullptr;
    u64 lru_tick = ~u64{0};
    u64 tick_accessed_last = 0;
    u32 depth_image = ~0u; // slot of the depth image a stencil placeholder stands for
    u64 depth_image_uid = 0;
    u64 uid = 0;
    SharedWord alias_sequence = 0;
    ImageInfo info;
    const Vulkan::Instance* instance;
    Vulkan::Runtime* runtime;
    Common::SlotVector<ImageView>* slot_image_views;
    vk::ImageAspectFlags aspect_mask = vk::ImageAspectFlagBits::eColor;
    vk::SampleCountFlags supported_samples = vk::SampleCountFlagBits::e1;
    vk::ImageUsageFlags usage_flags{};
    vk::FormatFeatureFlags2 format_features{};
    std::deque<BackingImage> backing_images;
    boost::container::small_vector<u64, ImageInfo::MAX_MIPS> mip_hashes;
    u64 lru_id = 0;
    u64 hash = 0;

private:
    void Create();
    // The sample counts the device allows for the image, dropping Storage from the usage when the
    // format cannot be stored to. The device's limits for the image, when it gave them.
    std::optional<vk::ImageFormatProperties> QuerySupportedSamples(vk::Format host_format,
                                                                   vk::ImageType type,
                                                                   vk::ImageCreateFlags create_flags);
};

// The format features an image with `usage` needs.
vk::FormatFeatureFlags2 FormatFeaturesFor(vk::ImageUsageFlags usage);

} // namespace VideoCore
