/*
 * Turns per-pixel CPU functions into Vulkan images, records pass commands and converts images back
 * to floats. MakeImage and Read go through a host buffer in opposite directions, and both take the
 * texel layout from Channels and ChannelBytes, so the two sides agree on every offset. All
 * commands go through the one scheduler that SetUp creates. MakeImage, Run and Read each end in
 * Finish, so their host buffers can be released on return and the next call starts with the
 * earlier work complete.
 */
#include "tests/video_core/renderer_vulkan/upscaler_passes/pass_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/number_utils.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace UpscalerPassTest {

namespace {

// Mip 0 of layer 0, shared by the image view and the layout transitions so both cover the same
// texels.
constexpr vk::ImageSubresourceRange COLOR_LEVEL_0{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};

// Unlisted formats count as one channel, which is how R32F and R8 get their answer. A new
// multi-channel format needs a case here, or its staging buffer comes out too small for the copy.
u32 Channels(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
    case vk::Format::eR16G16B16A16Sfloat:
    case vk::Format::eR8G8B8A8Unorm:
        return 4;
    case vk::Format::eR16G16Sfloat:
        return 2;
    default:
        return 1;
    }
}

// Encode and Decode choose the conversion from this width alone: 4 means float, 2 half float, 1
// unorm. An integer format of the same width would therefore be converted wrongly.
u32 ChannelBytes(vk::Format format) {
    switch (format) {
    case vk::Format::eR32G32B32A32Sfloat:
    case vk::Format::eR32Sfloat:
        return 4;
    case vk::Format::eR16G16B16A16Sfloat:
    case vk::Format::eR16G16Sfloat:
        return 2;
    default:
        return 1;
    }
}

// Writes one channel, not a whole texel. For unorm the value is clamped first and then rounded to
// nearest, so 0.25 becomes 63.75 and is stored as 64.
void Encode(vk::Format format, float value, u8* out) {
    switch (ChannelBytes(format)) {
    case 4:
        std::memcpy(out, &value, 4);
        break;
    case 2: {
        const u16 half = NumberUtils::F32ToF16(value);
        std::memcpy(out, &half, 2);
        break;
    }
    default:
        *out = static_cast<u8>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }
}

float Decode(vk::Format format, const u8* in) {
    switch (ChannelBytes(format)) {
    case 4: {
        float value;
        std::memcpy(&value, in, 4);
        return value;
    }
    case 2: {
        u16 half;
        std::memcpy(&half, in, 2);
        return NumberUtils::Uf16ToF32(half);
    }
    default:
        return static_cast<float>(*in) / 255.0f;
    }
}

vk::BufferImageCopy Level0Copy(u32 width, u32 height) {
    // Row length and image height stay zero, which Vulkan reads as tightly packed rows. The
    // offsets computed in MakeImage and Read depend on that.
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{width, height, 1};
    return region;
}

// The host stage and host read access are in the destination because waiting for a submission does
// not by itself make GPU writes visible to the mapped memory that Read copies from.
void FullBarrier(vk::CommandBuffer cmd) {
    const vk::MemoryBarrier2 all{vk::PipelineStageFlagBits2::eAllCommands,
                                 vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                 vk::PipelineStageFlagBits2::eAllCommands | vk::PipelineStageFlagBits2::eHost,
                                 vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite |
                                     vk::AccessFlagBits2::eHostRead};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, all, {}, {}});
}

// A layout change ordered after everything before it and before everything after it.
void Transition(vk::CommandBuffer cmd, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    constexpr vk::AccessFlags2 any = vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite;
    // The ignored queue families mean no ownership transfer, only the layout change and its
    // ordering.
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          any,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          any,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          COLOR_LEVEL_0};
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barrier});
}

} // namespace

// The instance is shared and not owned here, while the scheduler and passes are new for each test.
// The instance comes first because Device() reads it.
void PassFixture::SetUp() {
    instance = &SchedulerTest::SharedInstance();
    scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
    passes = std::make_unique<Vulkan::UpscalerPasses>();
    passes->Create(Device());
}

void PassFixture::TearDown() {
    // Waits first, so no submitted command still uses the pipelines that the next line destroys.
    scheduler->Finish();
    passes.reset();
    scheduler.reset();
}

vk::Device PassFixture::Device() const {
    return instance->GetDevice();
}

vk::CommandBuffer PassFixture::Cmd() {
    return scheduler->CommandBuffer();
}

// `record` is called before this returns and the work has finished by then, so it may capture
// locals by reference.
void PassFixture::Run(const std::function<void(vk::CommandBuffer)>& record) {
    FullBarrier(Cmd());
    record(Cmd());
    FullBarrier(Cmd());
    scheduler->Finish();
}

// Calls `texel` once per pixel, row by row. Channels the format lacks are dropped, so R8 keeps
// only the first.
TestImage PassFixture::MakeImage(vk::Format format, u32 width, u32 height,
                                 const std::function<Texel(u32 x, u32 y)>& texel) {
    TestImage made{VideoCore::UniqueImage{Device(), instance->GetAllocator(), *scheduler}, {},
                   format, width, height};
    // Sampled and storage usage let the same image serve as a pass input or output; the transfer
    // usages are for the upload here and for Read.
    made.image.Create(vk::ImageCreateInfo{
        {}, vk::ImageType::e2D, format, vk::Extent3D{width, height, 1}, 1, 1,
        vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
        vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
            vk::ImageUsageFlagBits::eTransferDst | vk::ImageUsageFlagBits::eTransferSrc});
    made.view = Vulkan::Check(Device().createImageViewUnique(vk::ImageViewCreateInfo{
        {}, made.image.image, vk::ImageViewType::e2D, format, {}, COLOR_LEVEL_0}));

    const u32 channels = Channels(format);
    const u32 bytes = ChannelBytes(format);
    SchedulerTest::HostBuffer staging{*instance, u64{width} * height * channels * bytes};
    auto* out = reinterpret_cast<u8*>(const_cast<u32*>(staging.Words()));
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            const Texel t = texel(x, y);
            for (u32 c = 0; c < channels; ++c) {
                // For a 16-wide RGBA16F image, x = 3, y = 2, channel 1 lands at ((2 * 16 + 3) * 4
                // + 1) * 2 = byte 282.
                Encode(format, t[c], out + ((u64{y} * width + x) * channels + c) * bytes);
            }
        }
    }
    const vk::CommandBuffer cmd = Cmd();
    Transition(cmd, made.image.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
    cmd.copyBufferToImage(staging.Handle(), made.image.image, vk::ImageLayout::eTransferDstOptimal,
                          Level0Copy(width, height));
    Transition(cmd, made.image.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral);
    FullBarrier(cmd);
    // The copy reads `staging`, which is destroyed on return, so it has to complete here.
    scheduler->Finish();
    return made;
}

// Expects the image in GENERAL and puts it back there, so it can be read again or bound to another
// pass.
std::vector<Texel> PassFixture::Read(const TestImage& image) {
    const u32 channels = Channels(image.format);
    const u32 bytes = ChannelBytes(image.format);
    const u64 size = u64{image.width} * image.height * channels * bytes;
    SchedulerTest::HostBuffer output{*instance, size};
    const vk::CommandBuffer cmd = Cmd();
    Transition(cmd, image.image.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
    cmd.copyImageToBuffer(image.image.image, vk::ImageLayout::eTransferSrcOptimal, output.Handle(),
                          Level0Copy(image.width, image.height));
    Transition(cmd, image.image.image, vk::ImageLayout::eTransferSrcOptimal, vk::ImageLayout::eGeneral);
    FullBarrier(cmd);
    scheduler->Finish();
    std::vector<u8> raw(size);
    std::memcpy(raw.data(), const_cast<const u32*>(output.Words()), size);
    // Channels the format lacks keep these defaults: an R32F depth d reads as (d, 0, 0, 1).
    std::vector<Texel> texels(u64{image.width} * image.height, Texel{0.0f, 0.0f, 0.0f, 1.0f});
    for (u64 i = 0; i < texels.size(); ++i) {
        for (u32 c = 0; c < channels; ++c) {
            texels[i][c] = Decode(image.format, raw.data() + (i * channels + c) * bytes);
        }
    }
    return texels;
}

} // namespace UpscalerPassTest
