// Object motion: per-vertex screen motion of the game's moving geometry. Tracked draws store each
// vertex's clip position into a position buffer and read last frame's, and their fragments write the
// difference into an eighth colour attachment, the motion image, which camera motion reads.
#pragma once

#include <array>
#include <functional>
#include <type_traits>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_motion_history.h"
#include "video_core/texture_cache/image.h"

namespace Vulkan {

class Allocation;
class Instance;
class Scheduler;
struct RenderState;

namespace Motion {

// A barrier on mip 0, layer 0 of `aspects` after all earlier commands and their memory accesses.
vk::ImageMemoryBarrier2 ImageBarrier(vk::Image image, vk::ImageAspectFlags aspects, vk::ImageLayout from,
                                     vk::ImageLayout to, vk::PipelineStageFlags2 dst_stage,
                                     vk::AccessFlags2 dst_access);
void RecordImageBarrier(vk::CommandBuffer cmdbuf, const vk::ImageMemoryBarrier2& barrier);

} // namespace Motion

class ObjectMotion {
public:
    // Vertices tracked per frame; the position buffer holds two frames of them.
    static constexpr u32 vertices_per_frame = 4'194'304;
    // Parameter entries a frame may hand out; four frames' quarters form the ring.
    static constexpr u32 draws_per_frame = 8'192;
    static constexpr u32 ring_quarters = 4;
    // Colour attachment the motion image takes in a motion pass.
    static constexpr u32 attachment = 7;

    ObjectMotion(const Instance& instance, Scheduler& scheduler);
    ~ObjectMotion();

    ObjectMotion(const ObjectMotion&) = delete;
    ObjectMotion& operator=(const ObjectMotion&) = delete;

    // The buffers exist and the settings want motion with an upscaler to use it.
    bool Enabled() const;
    // Ends the frame's bookkeeping; once per frame, at its display pass.
    void OnFrameStart();

    // Whether guest index bytes may be read; the rasterizer passes its mapped-range query.
    using MappedCheck = std::function<bool(u64 address, u64 size)>;
    void SetMappedCheck(MappedCheck check) {
        is_mapped = std::move(check);
    }

    // The vertices an indexed draw references. `fetch` returns Motion::IndexRangeCache::IndexData or
    // the index bytes' host pointer, and is called only when the indices must be read again; an
    // unmapped list gives {0, 0}.
    template <typename Fetch>
    Motion::IndexRangeCache::Result IndexRange(const Motion::IndexRangeCache::Key& key, Fetch&& fetch) {
        const u64 bytes = u64{key.count} * key.index_size;
        const bool mapped = is_mapped && is_mapped(key.address, bytes);
        // A fetch may return the index bytes alone; the key then describes them.
        const auto data = [&]() -> Motion::IndexRangeCache::IndexData {
            if constexpr (std::is_convertible_v<decltype(fetch()), const void*>) {
                return {fetch(), key.index_size, key.count, key.base_vertex, key.primitive_restart, bytes};
            } else {
                return fetch();
            }
        };
        return index_ranges.Lookup(key, frame, mapped, data);
    }

    // The draw's parameter entry for its push data, 0 for none.
    u32 PrepareDraw(const Motion::Draw& draw);

    // Makes the motion image exactly this size.
    void EnsureImage(u32 width, u32 height);
    // Places the motion image as colour attachment 7 of a pass whose pipeline writes motion.
    void Attach(RenderState& state, u32 width, u32 height);
    // Makes the motion image readable by a compute shader recorded into `cmdbuf`; `valid` tells
    // whether it holds this frame's motion at the reader's size.
    vk::ImageView PrepareRead(vk::CommandBuffer cmdbuf, u32 width, u32 height, bool& valid);

    bool Available() const {
        return available;
    }
    u64 Frame() const {
        return frame;
    }
    Motion::History& GetHistory() {
        return history;
    }
    Motion::IndexRangeCache& GetIndexRanges() {
        return index_ranges;
    }
    // The parameter entries as the GPU reads them (8 words each); null while unavailable.
    const u32* Parameters() const {
        return params;
    }
    vk::Image MotionImage() const {
        return image.image;
    }
    vk::ImageView MotionView() const {
        return image_view;
    }
    u32 ImageWidth() const {
        return image_width;
    }
    u32 ImageHeight() const {
        return image_height;
    }
    // Attached to a pass this frame.
    bool Attached() const {
        return attached;
    }
    vk::ImageLayout MotionImageLayout() const {
        return image_layout;
    }

private:
    bool CreateBuffers();
    void PrintStatistics() const;
    void ResetStatistics();
    void DestroyImage();

    const Instance& instance;
    Scheduler& scheduler;
    bool available = false;
    Motion::History history{vertices_per_frame};
    Motion::IndexRangeCache index_ranges;
    std::array<u64, ring_quarters> ring_ticks{};
    vk::Buffer params_buffer;
    Allocation* params_allocation = nullptr;
    u32* params = nullptr;
    vk::Buffer positions_buffer;
    Allocation* positions_allocation = nullptr;
    u64 frame = 0;
    u32 draw_slots = 0;
    VideoCore::UniqueImage image;
    vk::ImageView image_view;
    u32 image_width = 0;
    u32 image_height = 0;
    bool attached = false;
    vk::ImageLayout image_layout = vk::ImageLayout::eUndefined;
    MappedCheck is_mapped;
};

} // namespace Vulkan
