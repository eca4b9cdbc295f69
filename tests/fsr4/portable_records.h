// Valid records of the portable FSR 3 layer that tests change one field at a time.
#pragma once

#include "fsr4/ffx_vk_portable.h"

namespace Fsr3Test {

// Makes a non-null handle out of a plain number. No image stands behind it, so it suits records
// that are only inspected as data and must not reach a real Vulkan call.
inline VkImage FakeHandle(uintptr_t value) {
    return reinterpret_cast<VkImage>(value);
}

// Fills a record of one mip level and one layer. State and aspect default to a sampled colour
// image; nothing is derived from the format, so a depth image needs its aspect passed in. The
// arguments are stored unchecked, which lets a test ask for a faulty image too, such as a width of
// 0 or an undefined format.
inline FfxVkPortableImage Image(VkImage image, VkFormat format, uint32_t width, uint32_t height,
                                VkImageUsageFlags usage, FfxVkPortableImageState state = FFX_VK_PORTABLE_STATE_SHADER_READ,
                                VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT) {
    FfxVkPortableImage record{};
    record.structSize = sizeof record;
    record.image = image;
    record.format = format;
    record.width = width;
    record.height = height;
    record.mipLevels = 1;
    record.arrayLayers = 1;
    record.usage = usage;
    record.aspectMask = aspect;
    record.state = state;
    return record;
}

// An optional image that is not given: the handle stays null but structSize is set. A fully zeroed
// record would not do, because the validator reports a slot of size 0 as a struct size issue.
inline FfxVkPortableImage EmptySlot() {
    FfxVkPortableImage record{};
    record.structSize = sizeof record;
    return record;
}

// The defaults upscale by 1.5 on each axis (1280 to 1920, 720 to 1080). Render size comes before
// display size and all the parameters share one type, so swapped sizes still compile.
inline FfxVkPortableUpscaleCreateInfo UpscaleCreateInfo(uint32_t render_w = 1280, uint32_t render_h = 720,
                                                        uint32_t display_w = 1920, uint32_t display_h = 1080,
                                                        uint32_t flags = 0) {
    FfxVkPortableUpscaleCreateInfo info{};
    info.structSize = sizeof info;
    info.flags = flags;
    info.maxRenderSize = {render_w, render_h};
    info.displaySize = {display_w, display_h};
    return info;
}

// A dispatch at the create info's sizes whose images are the given handles (fake ones serve
// validation; tests on the device pass real ones).
struct UpscaleImages {
    VkImage color = FakeHandle(0x10), depth = FakeHandle(0x20), motion = FakeHandle(0x30),
            output = FakeHandle(0x40);
};

// Takes its sizes from the create info, so the dispatch runs exactly at the maximum: one more
// pixel of render or upscale size is already an issue. Build it from a valid create info, then
// change a single field.
inline FfxVkPortableUpscaleDispatchInfo UpscaleDispatch(const FfxVkPortableUpscaleCreateInfo& create,
                                                        VkCommandBuffer command_buffer,
                                                        const UpscaleImages& images = {}) {
    const uint32_t rw = create.maxRenderSize.width, rh = create.maxRenderSize.height;
    const uint32_t dw = create.displaySize.width, dh = create.displaySize.height;
    constexpr VkImageUsageFlags sampled = VK_IMAGE_USAGE_SAMPLED_BIT;
    FfxVkPortableUpscaleDispatchInfo d{};
    d.structSize = sizeof d;
    d.commandBuffer = command_buffer;
    d.color = Image(images.color, VK_FORMAT_R16G16B16A16_SFLOAT, rw, rh, sampled);
    // The aspect has to be spelled out here, since Image defaults to colour.
    d.depth = Image(images.depth, VK_FORMAT_D32_SFLOAT, rw, rh, sampled, FFX_VK_PORTABLE_STATE_SHADER_READ,
                    VK_IMAGE_ASPECT_DEPTH_BIT);
    d.motionVectors = Image(images.motion, VK_FORMAT_R16G16_SFLOAT, rw, rh, sampled);
    d.exposure = EmptySlot();
    d.reactiveMask = EmptySlot();
    d.transparencyAndCompositionMask = EmptySlot();
    // The output is the one image at display size and the one that is written, hence storage usage
    // and storage state where the inputs are sampled.
    d.output = Image(images.output, VK_FORMAT_R16G16B16A16_SFLOAT, dw, dh, VK_IMAGE_USAGE_STORAGE_BIT,
                     FFX_VK_PORTABLE_STATE_STORAGE);
    d.jitterOffsetX = 0.25f;
    d.jitterOffsetY = -0.25f;
    // The scale equals the render size, 1280 by 720 with the default create info.
    d.motionVectorScaleX = float(rw);
    d.motionVectorScaleY = float(rh);
    d.renderSize = {rw, rh};
    d.upscaleSize = {dw, dh};
    d.frameTimeDelta = 16.6f;
    d.preExposure = 1.0f;
    // Near below far, and a field of view between 0 and pi, keep the camera check quiet unless a
    // test changes them.
    d.cameraNear = 0.1f;
    d.cameraFar = 3000.0f;
    d.cameraFovAngleVertical = 1.0f;
    d.viewSpaceToMetersFactor = 1.0f;
    d.sharpness = 0.5f;
    d.enableSharpening = 1;
    d.frameCounter = 1;
    return d;
}

// The sizes are fixed and only the flags vary, as the tests use those to switch the depth
// convention. Tests that need other sizes change the returned record.
inline FfxVkPortableFrameGenerationCreateInfo FrameGenerationCreateInfo(uint32_t flags = 0) {
    FfxVkPortableFrameGenerationCreateInfo info{};
    info.structSize = sizeof info;
    info.flags = flags;
    info.maxRenderSize = {1280, 720};
    info.displaySize = {1920, 1080};
    info.interpolationSourceFormat = VK_FORMAT_R8G8B8A8_UNORM;
    info.outputFormat = VK_FORMAT_R8G8B8A8_UNORM;
    return info;
}

struct FrameGenerationImages {
    // Source and present share the value 0x70, so by default they name the same image. The other
    // handles differ from each other and from those of UpscaleImages.
    VkImage depth = FakeHandle(0x50), motion = FakeHandle(0x60), source = FakeHandle(0x70),
            present = FakeHandle(0x70), output = FakeHandle(0x80);
};

// Both bits matter for a source: an image that is only sampled is reported as a resource usage
// issue.
constexpr VkImageUsageFlags FG_SOURCE_USAGE = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
constexpr VkImageUsageFlags FG_OUTPUT_USAGE = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT;

// Describes the render-size inputs of a frame. Pass the same frame_id here and to
// FrameGenerationDispatch when both records belong to one frame.
inline FfxVkPortableFrameGenerationPrepareInfo FrameGenerationPrepare(
    const FfxVkPortableFrameGenerationCreateInfo& create, VkCommandBuffer command_buffer, uint64_t frame_id,
    const FrameGenerationImages& images = {}) {
    const uint32_t rw = create.maxRenderSize.width, rh = create.maxRenderSize.height;
    FfxVkPortableFrameGenerationPrepareInfo p{};
    p.structSize = sizeof p;
    p.commandBuffer = command_buffer;
    p.depth = Image(images.depth, VK_FORMAT_D32_SFLOAT, rw, rh, VK_IMAGE_USAGE_SAMPLED_BIT,
                    FFX_VK_PORTABLE_STATE_SHADER_READ, VK_IMAGE_ASPECT_DEPTH_BIT);
    p.motionVectors = Image(images.motion, VK_FORMAT_R16G16_SFLOAT, rw, rh, VK_IMAGE_USAGE_SAMPLED_BIT);
    p.renderSize = {rw, rh};
    p.jitterOffsetX = 0.5f;
    p.jitterOffsetY = 0.5f;
    p.motionVectorScaleX = float(rw);
    p.motionVectorScaleY = float(rh);
    p.frameTimeDelta = 16.6f;
    p.cameraNear = 0.1f;
    p.cameraFar = 3000.0f;
    p.cameraFovAngleVertical = 1.0f;
    p.viewSpaceToMetersFactor = 1.0f;
    p.minLuminance = 0.0f;
    p.maxLuminance = 1000.0f;
    p.backBufferTransferFunction = FFX_VK_PORTABLE_TRANSFER_SRGB;
    // The axes form an orthonormal basis: right is x, up is y, forward is z. The components not
    // set stay 0 from the braces above.
    p.cameraForward[2] = 1.0f;
    p.cameraUp[1] = 1.0f;
    p.cameraRight[0] = 1.0f;
    p.frameID = frame_id;
    return p;
}

// Gives the same record that FrameGenerationDispatch stores as presentColor for this image: source
// format, display size, source usage.
inline FfxVkPortableImage FrameGenerationSource(const FfxVkPortableFrameGenerationCreateInfo& create,
                                                VkImage image) {
    return Image(image, create.interpolationSourceFormat, create.displaySize.width, create.displaySize.height,
                 FG_SOURCE_USAGE);
}

inline FfxVkPortableFrameGenerationDispatchInfo FrameGenerationDispatch(
    const FfxVkPortableFrameGenerationCreateInfo& create, VkCommandBuffer command_buffer, uint64_t frame_id,
    const FrameGenerationImages& images = {}) {
    const uint32_t dw = create.displaySize.width, dh = create.displaySize.height;
    FfxVkPortableFrameGenerationDispatchInfo d{};
    d.structSize = sizeof d;
    d.commandBuffer = command_buffer;
    d.presentColor = Image(images.present, create.interpolationSourceFormat, dw, dh, FG_SOURCE_USAGE);
    d.hudlessColor = EmptySlot();
    d.distortionField = EmptySlot();
    d.output = Image(images.output, create.outputFormat, dw, dh, FG_OUTPUT_USAGE, FFX_VK_PORTABLE_STATE_STORAGE);
    d.displaySize = {dw, dh};
    // The rectangle covers the whole display, so it has no slack: moving it by one pixel without
    // shrinking it takes it past the edge.
    d.interpolationRect = {0, 0, dw, dh};
    d.frameTimeDelta = 16.6f;
    d.cameraNear = 0.1f;
    d.cameraFar = 3000.0f;
    d.cameraFovAngleVertical = 1.0f;
    d.viewSpaceToMetersFactor = 1.0f;
    d.minLuminance = 0.0f;
    d.maxLuminance = 1000.0f;
    d.backBufferTransferFunction = FFX_VK_PORTABLE_TRANSFER_SRGB;
    d.frameID = frame_id;
    return d;
}

} // namespace Fsr3Test
