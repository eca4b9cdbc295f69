/*
 * Works out the sizes, formats and usage of frame slots, how a slot lands in the swapchain image,
 * and how far the CPU may run ahead of the GPU. Nothing here records commands: the functions turn
 * sizes, settings and format features into values for the caller to act on. The aspect fit feeds
 * the choice between copy and blit, and the shader-write test yields the kind of answer the usage
 * flags take. Only the pacer keeps state between calls, a queue of ticks.
 */
#include "video_core/renderer_vulkan/vk_presenter_rules.h"

#include <algorithm>
#include <cmath>

#include "core/libraries/videoout/buffer.h"
#include "ui/orvex_settings.h"

namespace Vulkan {

// The relatively wider shape keeps the full width and gets bars above and below, otherwise bars go
// left and right. A 200x100 source in a 100x100 target becomes 100x50 at y = 25.
vk::ImageBlit MakeImageBlitFit(int src_width, int src_height, int dst_width, int dst_height) {
    const f32 src_aspect =
        static_cast<f32>(std::max(src_width, 1)) / static_cast<f32>(std::max(src_height, 1));
    const f32 dst_aspect =
        static_cast<f32>(std::max(dst_width, 1)) / static_cast<f32>(std::max(dst_height, 1));
    s32 width = dst_width;
    s32 height = dst_height;
    // A fitted side shorter than a pixel is one pixel: the image never vanishes from the blit.
    if (src_aspect > dst_aspect) {
        height = std::clamp(static_cast<s32>(static_cast<f32>(dst_width) / src_aspect), 1,
                            std::max(dst_height, 1));
    } else {
        width = std::clamp(static_cast<s32>(static_cast<f32>(dst_height) * src_aspect), 1,
                           std::max(dst_width, 1));
    }
    // An odd remainder leaves the extra pixel on the right or bottom: 5 spare pixels put 2 before
    // the image and 3 after.
    const s32 x = static_cast<s32>(static_cast<u32>(dst_width - width) / 2);
    const s32 y = static_cast<s32>(static_cast<u32>(dst_height - height) / 2);
    const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    return vk::ImageBlit{layers,
                         {vk::Offset3D{0, 0, 0}, vk::Offset3D{src_width, src_height, 1}},
                         layers,
                         {vk::Offset3D{x, y, 0}, vk::Offset3D{x + width, y + height, 1}}};
}

namespace PresenterRules {

SwapchainFit FitIntoSwapchain(vk::Extent2D slot, vk::Format slot_format, vk::Extent2D swapchain,
                              vk::Format swapchain_format) {
    SwapchainFit fit;
    fit.region = MakeImageBlitFit(static_cast<int>(slot.width), static_cast<int>(slot.height),
                                  static_cast<int>(swapchain.width), static_cast<int>(swapchain.height));
    const vk::Offset3D whole{static_cast<s32>(swapchain.width), static_cast<s32>(swapchain.height), 1};
    const bool fills = fit.region.dstOffsets[0] == vk::Offset3D{0, 0, 0} && fit.region.dstOffsets[1] == whole;
    fit.clear = !fills;
    // A copy neither scales nor converts, so size and format must both match; anything else needs
    // the blit.
    fit.copy = fills && fit.region.srcOffsets[1] == whole && slot_format == swapchain_format;
    return fit;
}

FrameSize ExpectedFrameSize(FrameSize current, int width, int height, f32 image_aspect,
                            bool title_mode, int output_res) {
    if (title_mode) {
        const int preset = std::clamp(output_res, 0, 3);
        // Title mode is settled before the window is looked at, so a window without area still
        // yields the preset.
        return {static_cast<u32>(OrvexSettings::OutputWidths[preset]),
                static_cast<u32>(OrvexSettings::OutputHeights[preset])};
    }
    if (width <= 0 || height <= 0) {
        return current;
    }
    FrameSize size{static_cast<u32>(width), static_cast<u32>(height)};
    // An aspect no image has keeps the window's own shape.
    if (!(image_aspect > 0.0f) || !std::isfinite(image_aspect)) {
        // The negated comparison also catches NaN, which compares false with everything.
        return size;
    }
    // A slot side shorter than a pixel is one pixel: a slot of no area cannot be made.
    if (static_cast<f32>(width) / static_cast<f32>(height) > image_aspect) {
        // With aspect 1.5, a 1000x500 window gives 750x500, and a 500x500 one takes the other
        // branch and gives 500x333.
        size.width = std::max(1u, static_cast<u32>(image_aspect * static_cast<f32>(height)));
    } else {
        size.height = std::max(1u, static_cast<u32>(static_cast<f32>(width) / image_aspect));
    }
    return size;
}

// Attenuation runs against strength: 0 gives 2.0, 75 gives 0.5, 100 gives 0. Out-of-range values
// count as 75 rather than being clamped, so 101 also gives 0.5.
f32 RcasAttenuation(int strength) {
    const int percent = strength >= 0 && strength <= 100 ? strength : 75;
    return 2.0f * (1.0f - static_cast<f32>(percent) / 100.0f);
}

bool SharpeningApplied(bool use_rcas, bool fsr_enabled, vk::Extent2D source, vk::Extent2D slot) {
    const bool unscaled = source == slot;
    // Both sides must grow: 1280x1080 into 1920x1080 is neither unscaled nor upscaled, so it gets
    // no sharpening.
    const bool upscaled = source.width < slot.width && source.height < slot.height && fsr_enabled;
    return use_rcas && (unscaled || upscaled);
}

std::optional<vk::Format> FrameViewFormat(Libraries::VideoOut::PixelFormat format) {
    using Libraries::VideoOut::PixelFormat;
    switch (format) {
    case PixelFormat::A8R8G8B8Srgb:
        return vk::Format::eB8G8R8A8Srgb;
    case PixelFormat::A8B8G8R8Srgb:
        return vk::Format::eR8G8B8A8Srgb;
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        // Vulkan has no sRGB variant of this packed format, so a read through the view returns the
        // encoded values unconverted.
        return vk::Format::eA2R10G10B10UnormPack32;
    default:
        return std::nullopt;
    }
}

void FramePacer::Pace(u64 ready_tick, int limit, const std::function<void(u64 tick)>& wait) {
    if (limit < 1) {
        // Forgetting old ticks keeps a limit switched on later from waiting on them.
        pending.clear();
        return;
    }
    pending.push_back(ready_tick);
    const size_t kept = static_cast<size_t>(limit);
    if (pending.size() <= kept) {
        return;
    }
    u64 newest_dropped = 0;
    while (pending.size() > kept) {
        newest_dropped = pending.front();
        pending.pop_front();
    }
    // One wait covers all dropped ticks provided they were passed in rising order. With limit 2
    // and ticks 10, 11, 12, the third call waits for 10 and keeps 11 and 12.
    wait(newest_dropped);
}

bool ShaderWritesFrames(vk::FormatFeatureFlags2 features, bool write_without_format) {
    using Feature = vk::FormatFeatureFlagBits2;
    return (features & Feature::eStorageImage) &&
           (write_without_format || (features & Feature::eStorageWriteWithoutFormat));
}

vk::ImageUsageFlags FrameUsage(bool shader_writes) {
    using Usage = vk::ImageUsageFlagBits;
    vk::ImageUsageFlags usage =
        Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled | Usage::eColorAttachment;
    if (shader_writes) {
        // Storage usage is valid only for formats that support it, hence the condition.
        usage |= Usage::eStorage;
    }
    return usage;
}

} // namespace PresenterRules

} // namespace Vulkan
