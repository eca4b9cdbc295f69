// What video out asks of the presenter, without Vulkan types: frames made from guest display
// buffers on the GPU thread and shown on the swap thread, the output's HDR and gamma, and the frame
// capture's flip hooks. The graphics driver's registration creates the one presenter: the Vulkan
// presenter for the window, a stand-in without one.
#pragma once

#include <memory>

#include "common/types.h"

namespace AmdGpu {
class Liverpool;
}
namespace Frontend {
class WindowSDL;
}
namespace Libraries::VideoOut {
struct BufferAttributeGroup;
}

namespace Vulkan {
// A presenter frame; video out only passes the pointers on.
struct Frame;
}

namespace VideoCore {

class PresenterInterface {
public:
    virtual ~PresenterInterface() = default;

    // The guest display buffer at `address`, described by the group's attribute, as a frame ready
    // to be presented. GPU thread; may wait while too many frames are in flight.
    virtual Vulkan::Frame* PrepareFrame(const Libraries::VideoOut::BufferAttributeGroup& group,
                                        u64 address) = 0;
    // A black frame, recorded on the present scheduler (true) or on the draw scheduler (false).
    virtual Vulkan::Frame* PrepareBlankFrame(bool on_present_scheduler) = 0;
    // The last presented frame, ready to be presented again; null when none was presented.
    virtual Vulkan::Frame* PrepareLastFrame() = 0;
    // Shows the frame in the window. Without `reuse` it becomes the last presented frame and goes
    // back to the free frames; with `reuse` it is kept.
    virtual void Present(Vulkan::Frame* frame, bool reuse) = 0;
    // Records `address` as a video-out buffer and creates or touches its image.
    virtual void RegisterVideoOutSurface(const Libraries::VideoOut::BufferAttributeGroup& group,
                                         u64 address) = 0;

    // The swapchain can output HDR10 (allowed by ORVEX_HDR and offered by the surface).
    virtual bool IsHdrSupported() const = 0;
    // Switches the swapchain's HDR10 output; a change recreates the swapchain.
    virtual void SetHDR(bool enable) = 0;
    // Post-processing values: the gamma (1.0 at start) and the HDR flag of the flipped frame.
    virtual void SetPostProcessGamma(float gamma) = 0;
    virtual void SetPostProcessHdr(u32 hdr) = 0;

    // Frame capture: per flip the presented address (0 for a blank flip), and each display buffer
    // once.
    virtual void OnFlip(u64 address) = 0;
    virtual void AddDisplayBuffer(u64 address) = 0;
};

// Without a window: frames are tokens, nothing is shown and the output offers no HDR.
std::unique_ptr<PresenterInterface> CreateStandinPresenter();
// The Vulkan presenter for the window, with the device (ORVEX_GPU_ID, ORVEX_VK_VALIDATION), the
// swapchain and the rasterizer bound to the command processor.
std::unique_ptr<PresenterInterface> CreatePresenter(Frontend::WindowSDL& window,
                                                    AmdGpu::Liverpool* liverpool);

} // namespace VideoCore
