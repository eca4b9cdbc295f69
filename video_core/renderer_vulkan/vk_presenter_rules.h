// The presenter's decisions as rules over plain values: where a frame lands in the swapchain image,
// the size of the next frame slots, the sharpening settings and what is published of them, the view
// format of a display buffer and the frames-ahead pacing.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Libraries::VideoOut {
enum class PixelFormat : u32;
}

namespace Vulkan {

// The source image, aspect-fitted and centred in the destination: full destination width when the
// source is wider than the destination, else full destination height.
vk::ImageBlit MakeImageBlitFit(int src_width, int src_height, int dst_width, int dst_height);

namespace PresenterRules {

// How a slot reaches the swapchain image: the aspect-fitted region, whether black bars must be
// cleared around it (not when it fills the image), and whether it is a plain copy (it fills the
// image at the slot's own size and in the slot's format, where a blit would give the same texels).
struct SwapchainFit {
    vk::ImageBlit region;
    bool clear = true;
    bool copy = false;
};
SwapchainFit FitIntoSwapchain(vk::Extent2D slot, vk::Format slot_format, vk::Extent2D swapchain,
                              vk::Format swapchain_format);

struct FrameSize {
    u32 width = 0;
    u32 height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The slot size for a window (or swapchain) of `width` x `height`: in title mode the output preset
// `output_res` (clamped to the four presets); otherwise the game image's aspect ratio fitted into
// the window; `current` when the window has no area.
FrameSize ExpectedFrameSize(FrameSize current, int width, int height, f32 image_aspect,
                            bool title_mode, int output_res);

// RCAS attenuation in stops for a strength in percent: 2.0 at 0, 0.0 at 100, and the default
// strength's 0.5 for anything outside 0..100.
f32 RcasAttenuation(int strength);

// Whether the shown image is sharpened: RCAS is on and the image reaches the slot unscaled, or is
// upscaled by FSR 1.
bool SharpeningApplied(bool use_rcas, bool fsr_enabled, vk::Extent2D source, vk::Extent2D slot);

// The format a display buffer is sampled as (alpha forced to one by the view); none for a pixel
// format the presenter cannot show.
std::optional<vk::Format> FrameViewFormat(Libraries::VideoOut::PixelFormat format);

// Whether shaders can write frame slots of a format with these features (optimal tiling), with no
// format named in the shader: the storage-image feature, and writes without a format from the
// format's own bit or the device-wide feature.
bool ShaderWritesFrames(vk::FormatFeatureFlags2 features, bool write_without_format);

// The usage of a slot's image: transfers both ways, sampling, colour attachment and, when shaders
// can write slots, storage.
vk::ImageUsageFlags FrameUsage(bool shader_writes);

// Frames-ahead pacing over the ticks of prepared frames still in flight.
class FramePacer {
public:
    // Notes the tick of a prepared frame. With `limit` below 1 nothing is kept and nothing waited
    // for. Otherwise, when more than `limit` ticks are kept, the oldest are dropped and `wait` is
    // called once, for the newest of them, so that at most `limit` frames stay unfinished.
    void Pace(u64 ready_tick, int limit, const std::function<void(u64 tick)>& wait);

    size_t Pending() const {
        return pending.size();
    }

private:
    std::deque<u64> pending;
};

} // namespace PresenterRules

} // namespace Vulkan
