// One presenter frame slot: a host image of the output size in the swapchain's surface format that
// a flip is prepared into and later presented from. Video out passes it back and forth by pointer.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Allocation;

struct Frame {
    u32 width = 0;
    u32 height = 0;
    Allocation* allocation = nullptr;
    vk::Image image{}; // null until the slot is first used
    vk::ImageView image_view{};
    // Created signalled; reset right before the submission that signals it again.
    vk::Fence present_done{};
    // The master timeline semaphore of the scheduler that rendered the slot, and the tick after
    // which its contents are complete.
    vk::Semaphore ready_semaphore{};
    u64 ready_tick = 0;
    bool is_hdr = false; // the swapchain's HDR state when the image was made
    u8 id = 0;           // index among the presenter's slots
    vk::Format format = vk::Format::eUndefined;
};

} // namespace Vulkan
