/*
 * Gives texture cache tests a runtime and scheduler on the shared Vulkan instance, images to work
 * on, and a way to see their contents. A test makes an image from an ImageInfo, fills it through a
 * staging buffer, runs the operation under test and reads every sample back with a compute shader
 * that writes into a host-visible buffer. Work is only recorded until Finish submits it and waits,
 * so each function that owns temporary Vulkan objects calls Finish before they go. The fixture
 * owns the images and hands out raw pointers that stay valid until TearDown.
 */
#include "tests/video_core/texture_cache/host_image_fixture.h"

#include <cstring>

#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace HostImageTest {

namespace {

// There are two shaders because SPIR-V gives single-sampled and multisampled images different
// types; ReadSamples picks one by the sample count of the backing.
constexpr u32 READ_SAMPLES_COMP[] = {
#include "read_samples.comp.inc"
};
constexpr u32 READ_SAMPLES_MS_COMP[] = {
#include "read_samples_ms.comp.inc"
};

// Push constants of the readback shaders. Order and types have to match the block declared there:
// three 32-bit values, 12 bytes.
struct ReadbackSize {
    u32 width, height, samples;
};

} // namespace

VideoCore::ImageInfo ColorInfo(vk::Format format, u32 width, u32 height, u32 samples) {
    VideoCore::ImageInfo info{};
    info.pixel_format = format;
    info.size = VideoCore::Extent3D{width, height, 1};
    info.pitch = width;
    info.num_samples = samples;
    info.num_fragments = samples;
    info.guest_address = 0x10000;
    // Counts 16 bytes per pixel, the size of an RGBA32F texel, whatever the format and sample
    // count: a 4x4 image gets 256.
    info.guest_size = width * height * 16;
    return info;
}

VideoCore::ImageInfo DepthInfo(vk::Format format, u32 width, u32 height, u32 samples) {
    VideoCore::ImageInfo info = ColorInfo(format, width, height, samples);
    info.props.is_depth = true;
    // Set for the combined formats only; D32Sfloat, for one, gives false.
    info.props.has_stencil = format == vk::Format::eD32SfloatS8Uint ||
                             format == vk::Format::eD24UnormS8Uint ||
                             format == vk::Format::eD16UnormS8Uint;
    return info;
}

void HostImageFixture::SetUp() {
    instance = &SchedulerTest::SharedInstance();
    // The runtime is built on the scheduler, so the scheduler comes first here and goes last in
    // TearDown.
    scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
    runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
}

void HostImageFixture::TearDown() {
    // Nothing may be destroyed while the GPU still uses it. After the wait the images go before
    // the runtime they were created with, and the scheduler goes last.
    Finish();
    images.clear();
    readback_pipeline.reset();
    readback_layout.reset();
    readback_set_layout.reset();
    runtime.reset();
    scheduler.reset();
}

void HostImageFixture::Finish() {
    // Barriers still held back by the runtime have to be recorded before the scheduler submits, or
    // they would miss this submission.
    runtime->FlushBarriers();
    scheduler->Finish();
}

VideoCore::Image* HostImageFixture::MakeImage(const VideoCore::ImageInfo& info) {
    // The vector holds owning pointers, so its growth does not move the images and pointers
    // returned earlier stay valid.
    return images
        .emplace_back(std::make_unique<VideoCore::Image>(*instance, *runtime, views, info))
        .get();
}

void HostImageFixture::FillRgba32f(VideoCore::Image* image,
                                   const std::function<Texel(u32 x, u32 y)>& texel) {
    const u32 width = image->info.size.width;
    const u32 height = image->info.size.height;
    VideoCore::Buffer staging{*instance, *scheduler, 0, u64{width} * height * sizeof(Texel),
                              VideoCore::MemoryType::HostCached, "fill"};
    // Texels are written row after row without padding: in an image 4 wide, x = 1, y = 2 lands at
    // index 9. The image has to have a 16-byte colour format for this to match.
    auto* texels = reinterpret_cast<Texel*>(staging.MappedData());
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            texels[y * width + x] = texel(x, y);
        }
    }
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{image->info.size.width, image->info.size.height, 1};
    runtime->UploadImage(image, &staging, {&region, 1});
    // Waits for the upload, as the staging buffer is destroyed on return.
    Finish();
}

// Creates just the two layouts, which fit both shaders and are kept for later reads. The pipeline
// itself is made in ReadSamples.
void HostImageFixture::CreateReadbackPipeline() {
    const vk::Device device = instance->GetDevice();
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eSampledImage, 1,
                                       vk::ShaderStageFlagBits::eCompute},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute},
    };
    // With push descriptors the bindings are written straight into the command buffer, so no
    // descriptor pool or set is needed.
    readback_set_layout = Vulkan::Check(device.createDescriptorSetLayoutUnique(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));
    const vk::PushConstantRange push{vk::ShaderStageFlagBits::eCompute, 0, sizeof(ReadbackSize)};
    const vk::DescriptorSetLayout set_layout = *readback_set_layout;
    readback_layout = Vulkan::Check(device.createPipelineLayoutUnique({{}, set_layout, push}));
}

std::vector<Texel> HostImageFixture::ReadSamples(VideoCore::Image* image,
                                                 vk::ImageAspectFlagBits aspect) {
    if (!readback_layout) {
        CreateReadbackPipeline();
    }
    const vk::Device device = instance->GetDevice();
    // Size, format and sample count come from the current backing and not from the ImageInfo, so
    // after a change of backing the result has as many samples as the image really has then.
    const vk::ImageCreateInfo& image_ci = image->backing->image.image_ci;
    const bool multisampled = image_ci.samples != vk::SampleCountFlagBits::e1;
    // The Vulkan sample flags have the count as their value, e4 being 4, so the cast gives the
    // number of samples.
    const u32 samples = static_cast<u32>(image_ci.samples);
    const ReadbackSize size{image_ci.extent.width, image_ci.extent.height, samples};

    const vk::ShaderModule module = multisampled ? Vulkan::CompileSPV(READ_SAMPLES_MS_COMP, device)
                                                 : Vulkan::CompileSPV(READ_SAMPLES_COMP, device);
    const vk::ComputePipelineCreateInfo pipeline_info{
        {}, {{}, vk::ShaderStageFlagBits::eCompute, module, "main"}, *readback_layout};
    // Replaces the pipeline of the previous call. That one is no longer in use, because each call
    // waits for the GPU before it returns.
    readback_pipeline = Vulkan::Check(device.createComputePipelineUnique({}, pipeline_info));
    device.destroyShaderModule(module);

    const vk::ImageViewUsageCreateInfo view_usage{vk::ImageUsageFlagBits::eSampled};
    // The view covers one aspect of level 0 and layer 0. Other levels and layers are not read.
    const vk::ImageView view = Vulkan::Check(device.createImageView(vk::ImageViewCreateInfo{
        {}, image->GetImage(), vk::ImageViewType::e2D, image_ci.format, {},
        vk::ImageSubresourceRange{aspect, 0, 1, 0, 1}, &view_usage}));
    // A 4x4 image with 4 samples needs 4 * 4 * 4 * 16 = 1024 bytes.
    const u64 bytes = u64{size.width} * size.height * samples * sizeof(Texel);
    SchedulerTest::HostBuffer output{*instance, bytes, vk::BufferUsageFlagBits::eStorageBuffer};

    // Neither a dispatch nor a layout transition may be recorded inside a rendering pass, so an
    // open one is ended first.
    scheduler->EndRendering();
    runtime->Transit(image, vk::ImageLayout::eShaderReadOnlyOptimal,
                     vk::PipelineStageFlagBits2::eComputeShader, vk::AccessFlagBits2::eShaderRead);
    runtime->FlushBarriers();
    // Captures handles and sizes by value, since the commands may be recorded after this
    // statement. The objects behind the handles live until Finish below.
    scheduler->Record([pipeline = *readback_pipeline, layout = *readback_layout, view,
                       buffer = output.Handle(), size, bytes](vk::CommandBuffer cmdbuf) {
        const vk::DescriptorImageInfo image_info{{}, view, vk::ImageLayout::eShaderReadOnlyOptimal};
        const vk::DescriptorBufferInfo buffer_info{buffer, 0, bytes};
        const std::array writes{
            vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eSampledImage, &image_info},
            vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr,
                                   &buffer_info},
        };
        cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
        cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, layout, 0, writes);
        cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eCompute, 0, sizeof(size), &size);
        // One workgroup whatever the image size; the shader learns the extent and sample count
        // from the push constants.
        cmdbuf.dispatch(1, 1, 1);
        // Makes the shader's writes visible to the CPU. Waiting for the submission alone does not
        // guarantee that for the memcpy below.
        const vk::MemoryBarrier2 to_host{vk::PipelineStageFlagBits2::eComputeShader,
                                         vk::AccessFlagBits2::eShaderWrite,
                                         vk::PipelineStageFlagBits2::eHost,
                                         vk::AccessFlagBits2::eHostRead};
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, to_host, {}, {}});
    });
    Finish();
    device.destroyImageView(view);

    std::vector<Texel> texels(bytes / sizeof(Texel));
    std::memcpy(texels.data(), const_cast<const u32*>(output.Words()), bytes);
    return texels;
}

} // namespace HostImageTest
