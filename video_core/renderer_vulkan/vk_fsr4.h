// The FSR 4 provider the temporal upscaler records an upscale with when the upscaler setting is
// fsr4 (the v07 INT8 model on the FSR 4 Vulkan context) or fsr411 (the replay of the FSR 4.1.1
// passes). Everything is built lazily on first use; the provider records commands only and waits
// for the GPU only when it needs a frame slot or a resource back.
#pragma once

#include <memory>

#include "common/types.h"
#include "fsr4/asset_file.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;
class Scheduler;

class Fsr4Upscaler {
public:
    static constexpr int DynamicPreset = 5;

    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        u32 width = 0, height = 0;
    };

    // One upscale of a jittered render-size frame. The four images are in GENERAL and were last used
    // by compute shaders; they are left so.
    struct Frame {
        VkCommandBuffer command_buffer = VK_NULL_HANDLE;
        Image color, depth, motion;
        Image output; // its size is the output size
        u32 render_width = 0, render_height = 0;
        s32 preset = 0; // 0 native .. 5 dynamic; clamped into that range
        f32 jitter_x = 0.0f, jitter_y = 0.0f; // render pixels
        f32 frame_time_ms = 0.0f;
        f32 camera_near = 0.0f, camera_far = 0.0f;
        f32 fov_y = 0.0f;
        f32 sharpness = 0.0f;
        bool sharpen = false;
        bool reset = false;
        bool auto_exposure = false;
    };

    Fsr4Upscaler(const Instance& instance, Scheduler& scheduler);
    ~Fsr4Upscaler();
    Fsr4Upscaler(const Fsr4Upscaler&) = delete;
    Fsr4Upscaler& operator=(const Fsr4Upscaler&) = delete;

    // Records one upscale; true when a complete upscale was recorded.
    bool Record(const Frame& frame);
    // Null when there is no problem; valid until the next Record.
    const char* Problem() const;
    // A problem that will not go away: the caller stops using this provider.
    bool Fatal() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Vulkan
