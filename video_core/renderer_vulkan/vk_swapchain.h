// The window's surface and the swapchain every finished frame is copied into: format and present
// mode chosen from what the surface offers, one view and two binary semaphores per image, acquire
// and present, and rebuilds when the window size, the vsync setting or the HDR state changes or the
// driver reports that the swapchain no longer matches the surface. It records and submits nothing
// itself.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Frontend {
class WindowSDL;
}

namespace Vulkan {

class Instance;

// HDR10 output: 10-bit colour with the ST 2084 transfer and BT.2020 primaries.
inline constexpr vk::SurfaceFormatKHR SURFACE_FORMAT_HDR{vk::Format::eA2B10G10R10UnormPack32,
                                                         vk::ColorSpaceKHR::eHdr10St2084EXT};

// The choices the swapchain makes from a surface's answers, as rules over plain values.
namespace SwapchainRules {

struct PresentModeChoice {
    vk::PresentModeKHR mode;
    const char* name; // as the VSync line prints it
};

// What an acquire or a present result asks of the caller.
enum class ResultAction {
    Continue, // nothing to do
    Recreate, // the swapchain no longer fits the surface
    Stop,     // a result the swapchain cannot survive
};

// The SDR format: R8G8B8A8_UNORM with sRGB non-linear when the first entry is UNDEFINED, else the
// first B8G8R8A8_UNORM or R8G8B8A8_UNORM entry in the driver's order with its colour space; none
// when no entry qualifies (an empty list included).
std::optional<vk::SurfaceFormatKHR> ChooseSdrFormat(std::span<const vk::SurfaceFormatKHR> formats);

// Whether HDR10 output can be offered: the surface lists SURFACE_FORMAT_HDR and the user allows it.
bool SupportsHdr(std::span<const vk::SurfaceFormatKHR> formats, bool hdr_allowed);

// FIFO with vsync; without, MAILBOX, else IMMEDIATE, else FIFO.
PresentModeChoice ChoosePresentMode(bool vsync, std::span<const vk::PresentModeKHR> offered);

// The surface's current extent; when the surface leaves it to the swapchain, the request limited to
// the maximum, then raised to the minimum.
vk::Extent2D ChooseExtent(const vk::SurfaceCapabilitiesKHR& caps, u32 width, u32 height);

// One more than the minimum, unless a maximum (non-zero) is smaller.
u32 ChooseImageCount(const vk::SurfaceCapabilitiesKHR& caps);

vk::SurfaceTransformFlagBitsKHR ChooseTransform(const vk::SurfaceCapabilitiesKHR& caps);
vk::CompositeAlphaFlagBitsKHR ChooseCompositeAlpha(const vk::SurfaceCapabilitiesKHR& caps);

ResultAction AcquireAction(vk::Result result);
ResultAction PresentAction(vk::Result result);

} // namespace SwapchainRules

class Swapchain {
public:
    // Makes the surface, chooses format and mode and creates the swapchain at the window's pixel
    // size.
    Swapchain(const Instance& instance, const Frontend::WindowSDL& window);
    ~Swapchain();

    Swapchain(const Swapchain&) = delete;
    Swapchain& operator=(const Swapchain&) = delete;

    // Rebuilds swapchain, views and semaphores for the requested size. Every rebuild waits for the
    // whole device first, which needs the one queue to itself: the first form takes
    // Scheduler::submit_mutex for the wait and the rebuild; the second is for a caller that holds
    // it already (after a present that asked for a rebuild).
    void Recreate(u32 width, u32 height);
    void Recreate(u32 width, u32 height, const std::unique_lock<std::mutex>& submit_lock);

    // True: the image at ImageIndex() may be drawn. False: the caller must recreate.
    bool AcquireNextImage();

    // Queues ImageIndex() for presentation and advances the frame index; false when a rebuild is
    // needed. The caller holds Scheduler::submit_mutex, which guards the queue.
    bool Present();

    // Applies a changed vsync setting (a rebuild); nothing when it is unchanged.
    void UpdateVsync();

    // Switches between SDR and HDR10 output (a rebuild); nothing when unchanged. The caller checks
    // SupportsHdr first.
    void SetHDR(bool enable);

    vk::SurfaceKHR GetSurface() const {
        return surface;
    }
    vk::SwapchainKHR GetHandle() const {
        return swapchain;
    }
    vk::SurfaceFormatKHR GetSurfaceFormat() const {
        return surface_format;
    }
    // The format and colour space the images have now (HDR10 while HDR output is on).
    vk::SurfaceFormatKHR GetImageFormat() const {
        return hdr_enabled ? SURFACE_FORMAT_HDR : surface_format;
    }
    vk::PresentModeKHR GetPresentMode() const {
        return present_mode;
    }
    vk::Extent2D GetExtent() const {
        return extent;
    }
    u32 GetWidth() const {
        return width;
    }
    u32 GetHeight() const {
        return height;
    }
    u32 GetImageCount() const {
        return image_count;
    }
    u32 GetImageIndex() const {
        return image_index;
    }
    u32 GetFrameIndex() const {
        return frame_index;
    }
    vk::Image GetImage(u32 index) const {
        return images[index];
    }
    vk::ImageView GetImageView(u32 index) const {
        return image_views[index];
    }
    // Signalled by the acquire of the current frame; the frame's submission waits on it.
    vk::Semaphore GetImageAcquiredSemaphore() const {
        return image_acquired[frame_index];
    }
    // Signalled by the frame's submission; the present waits on it.
    vk::Semaphore GetPresentReadySemaphore() const {
        return present_ready[image_index];
    }
    bool SupportsHdr() const {
        return supports_hdr;
    }
    bool IsHdrEnabled() const {
        return hdr_enabled;
    }

private:
    void FindPresentFormat();
    void FindPresentMode();
    // The steps below run with Scheduler::submit_mutex held.
    void RecreateLocked(u32 width, u32 height);
    void Create(u32 width, u32 height);
    void SetSurfaceProperties();
    void SetupImages();
    void RefreshSemaphores();
    void Destroy();
    void WaitIdleBeforeRebuild(const char* log_class, const char* warning) const;

    const Instance& instance;
    const Frontend::WindowSDL& window;
    vk::SwapchainKHR swapchain{};
    vk::SurfaceKHR surface{};
    vk::SurfaceFormatKHR surface_format{vk::Format::eUndefined, vk::ColorSpaceKHR{}};
    vk::PresentModeKHR present_mode{vk::PresentModeKHR::eFifo};
    bool vsync = true;
    vk::Extent2D extent{};
    vk::SurfaceTransformFlagBitsKHR transform{vk::SurfaceTransformFlagBitsKHR::eIdentity};
    vk::CompositeAlphaFlagBitsKHR composite_alpha{vk::CompositeAlphaFlagBitsKHR::eOpaque};
    std::vector<vk::Image> images;
    std::vector<vk::ImageView> image_views;
    std::vector<vk::Semaphore> image_acquired; // by frame index
    std::vector<vk::Semaphore> present_ready;  // by image index
    u32 width = 0;
    u32 height = 0;
    u32 image_count = 0;
    u32 image_index = 0;
    u32 frame_index = 0;
    bool needs_recreation = true;
    bool hdr_enabled = false;
    bool supports_hdr = false;
};

} // namespace Vulkan
