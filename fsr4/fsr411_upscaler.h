// The FSR 4.1.1 runner: replays the 29 compute passes of a captured upscale from asset files (one
// SPIR-V module per pass and an initializer), binding each pass's resources by the names the
// modules give them, through push descriptors. A plain Vulkan component: a physical device, a
// device and an asset root are all it needs.
#pragma once

#ifndef VK_NO_PROTOTYPES
#define VK_NO_PROTOTYPES
#endif
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vulkan/vulkan_core.h>

namespace Fsr411 {

// One image of a frame; only the views and the output's size are used.
struct Image {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    uint32_t width = 0, height = 0;
};

// One replay request. The four images are in GENERAL and were last used by compute shaders.
struct Frame {
    VkCommandBuffer command_buffer = VK_NULL_HANDLE;
    Image color, depth, motion, output;
    uint32_t render_width = 0, render_height = 0;
    bool ultra_performance = false; // the "_m1" model variant
    float jitter_x = 0.0f, jitter_y = 0.0f; // render pixels
    float motion_scale_x = 1.0f, motion_scale_y = 1.0f;
    float pre_exposure = 1.0f; // 0 or less counts as 1.0
    float sharpness = 0.0f;
    bool sharpen = false;
    bool reset = false;
    bool auto_exposure = false;
};

class Upscaler {
public:
    Upscaler(VkPhysicalDevice physical_device, VkDevice device, std::string root);
    ~Upscaler();
    Upscaler(const Upscaler&) = delete;
    Upscaler& operator=(const Upscaler&) = delete;

    // Records one frame into its command buffer; false with Error() saying why. The caller keeps at
    // most 8 recorded frames in flight.
    bool Record(const Frame& frame);
    const std::string& Error() const;
    // Whether recording `frame` would build a new replay set (destroying the current one first), so
    // an owner can wait for its frames in flight before handing over a command buffer.
    bool Rebuilds(const Frame& frame) const;
    // The replay set and output size, e.g. "t1080_m0 output 1920x1080".
    std::string Describe() const;
    // Called before a created set is destroyed (a rebuild or the destructor): must return once no
    // recorded frame still uses it.
    void SetGpuWait(std::function<void()> wait);

    struct Impl;
    // The runner's state, for tests that look at the replay set's objects.
    Impl& State() {
        return *impl;
    }

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Fsr411
