// The multisample blits on the validated software device (4 samples, the most it offers), through
// the transfer runtime's copies where it has one and straight through the helper otherwise; every
// sample is read back by a compute pass.
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "tests/video_core/texture_cache/host_image_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"
#include "video_core/texture_cache/blit_helper.h"

#include "embedded_shaders/fs_tri_vert.h"

namespace HostImageTest {
namespace {

// The included text expands to the SPIR-V words of the fragment shader that DrawSampleColors
// compiles at run time.
constexpr u32 SAMPLE_COLORS_FRAG[] = {
#include "sample_colors.frag.inc"
};

constexpr vk::Format RGBA32F = vk::Format::eR32G32B32A32Sfloat;
// Width and height of the test images in pixels. At 4 samples an image reads back as 4 * 4 * 4 =
// 64 texels, the size the tests assert before they index into the result.
constexpr u32 SIZE = 4;

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Adds a blit helper to the host image fixture, along with ways to write an image (by drawing or
// by upload) and to read it back. The runtime gets only a raw pointer to the helper, so the
// fixture has to keep the helper alive while the runtime may still blit.
class MsBlitTest : public HostImageFixture {
protected:
    void SetUp() override {
        // The base comes first because it creates the instance, scheduler and runtime that the
        // next lines dereference.
        HostImageFixture::SetUp();
        helper = std::make_unique<VideoCore::BlitHelper>(*instance, *scheduler);
        runtime->SetBlitHelper(helper.get());
    }
    void TearDown() override {
        // The GPU has to be idle before the helper is destroyed, since recorded commands may still
        // use its pipelines. The base destroys the images, runtime and scheduler afterwards.
        Finish();
        helper.reset();
        HostImageFixture::TearDown();
    }

    // Depth samples of a colour image of `texel` reinterpreted as a 4-sample depth image.
    std::vector<float> ColourToDepth(Texel texel) {
        VideoCore::Image* src = MakeImage(ColorInfo(RGBA32F, SIZE, SIZE));
        FillRgba32f(src, [&](u32, u32) { return texel; });
        VideoCore::Image* dst = MakeImage(DepthInfo(vk::Format::eD32Sfloat, SIZE, SIZE, 4));
        EXPECT_EQ(dst->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
        // Goes through the runtime instead of calling the helper directly, so the pass gets its
        // image layouts from the runtime and not from the test.
        runtime->CopyColorAndDepth(src, dst);
        std::vector<float> depths;
        // The readback returns depth in the red channel. The four samples of a pixel follow each
        // other, so the result holds SIZE * SIZE * 4 floats, with pixel i / 4 and sample i % 4 at
        // index i.
        for (const Texel& sample : ReadSamples(dst, vk::ImageAspectFlagBits::eDepth)) {
            depths.push_back(sample.r);
        }
        return depths;
    }

    // Draws a colour into every sample of the image that tells samples and pixels apart.
    void DrawSampleColors(VideoCore::Image* image) {
        // Builds a throwaway pipeline on each call, because format and sample count come from the
        // backing the image has at that moment.
        const vk::Device device = instance->GetDevice();
        const vk::ShaderModule vertex = Vulkan::CompileSPV(FS_TRI_VERT, device);
        const vk::ShaderModule fragment = Vulkan::CompileSPV(SAMPLE_COLORS_FRAG, device);
        // The layout is empty, as the pipeline is given neither descriptors nor push constants.
        const vk::UniquePipelineLayout layout = Vulkan::Check(device.createPipelineLayoutUnique({}));
        const std::array stages{
            vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eVertex, vertex, "main"},
            vk::PipelineShaderStageCreateInfo{{}, vk::ShaderStageFlagBits::eFragment, fragment, "main"},
        };
        const vk::PipelineVertexInputStateCreateInfo vertex_input{};
        const vk::PipelineInputAssemblyStateCreateInfo assembly{{}, vk::PrimitiveTopology::eTriangleList};
        // Viewport and scissor counts stay zero here, as Vulkan requires when both are set with
        // their counts as dynamic state. The recorded commands supply one of each.
        const vk::PipelineViewportStateCreateInfo viewport_state{};
        vk::PipelineRasterizationStateCreateInfo rasterization{};
        // Line width is not dynamic in this pipeline, and the zero left by value initialisation is
        // not a valid static width.
        rasterization.lineWidth = 1.0f;
        // The rasterization sample count has to match that of the attachment, so it is read from
        // the backing instead of being fixed at 4.
        const vk::PipelineMultisampleStateCreateInfo multisample{
            {}, image->backing->image.image_ci.samples};
        const vk::PipelineDepthStencilStateCreateInfo depth_stencil{};
        vk::PipelineColorBlendAttachmentState attachment{};
        // A value-initialised mask is zero, which would discard all colour output.
        attachment.colorWriteMask = vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eG |
                                    vk::ColorComponentFlagBits::eB | vk::ColorComponentFlagBits::eA;
        const vk::PipelineColorBlendStateCreateInfo blend{{}, VK_FALSE, {}, attachment};
        const std::array dynamic_states{vk::DynamicState::eViewportWithCount,
                                        vk::DynamicState::eScissorWithCount};
        const vk::PipelineDynamicStateCreateInfo dynamic{{}, dynamic_states};
        const vk::Format format = image->backing->image.image_ci.format;
        // Dynamic rendering: this struct, chained into the pipeline info below, takes the place of
        // a render pass. It keeps a pointer to the format, which is why the format is a named
        // local.
        const vk::PipelineRenderingCreateInfo rendering{0, format};
        const vk::GraphicsPipelineCreateInfo info{
            {}, stages, &vertex_input, &assembly, nullptr, &viewport_state, &rasterization,
            &multisample, &depth_stencil, &blend, &dynamic, *layout, {}, 0, {}, 0, &rendering};
        const vk::UniquePipeline pipeline =
            Vulkan::Check(device.createGraphicsPipelineUnique({}, info));
        // Shader modules are needed only while the pipeline is being created, so they can go
        // before the draw is recorded.
        device.destroyShaderModule(vertex);
        device.destroyShaderModule(fragment);

        // Narrows the view to attachment use; without this struct the view would inherit every
        // usage of the image.
        const vk::ImageViewUsageCreateInfo usage{vk::ImageUsageFlagBits::eColorAttachment};
        const vk::ImageView view = Vulkan::Check(device.createImageView(
            {{}, image->GetImage(), vk::ImageViewType::e2D, format, {},
             vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}, &usage}));
        // The layout change has to be recorded before rendering begins, as an image layout
        // transition is not allowed inside a dynamic rendering pass. Transit is therefore followed
        // by FlushBarriers ahead of BeginRendering.
        runtime->Transit(image, vk::ImageLayout::eColorAttachmentOptimal,
                         Stage::eColorAttachmentOutput, Access::eColorAttachmentWrite);
        runtime->FlushBarriers();
        Vulkan::RenderState state{};
        state.num_color_attachments = 1;
        state.colors[0].image_view = view;
        state.colors[0].image_layout = vk::ImageLayout::eColorAttachmentOptimal;
        state.width = SIZE;
        state.height = SIZE;
        state.num_layers = 1;
        scheduler->BeginRendering(state);
        // The lambda captures the raw pipeline handle. The owning handle stays in this function
        // until after Finish, so the commands never refer to a destroyed pipeline.
        scheduler->Record([pipeline = *pipeline](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, pipeline);
            cmdbuf.setViewportWithCount(vk::Viewport{0.0f, 0.0f, SIZE, SIZE, 0.0f, 1.0f});
            cmdbuf.setScissorWithCount(vk::Rect2D{{0, 0}, {SIZE, SIZE}});
            // Three vertices without any vertex buffer, in line with the empty vertex input state
            // above.
            cmdbuf.draw(3, 1, 0, 0);
        });
        scheduler->EndRendering();
        // Waits for the draw, because the view is destroyed next and the pipeline when the
        // function returns.
        Finish();
        device.destroyImageView(view);
    }

    // Uploads RGBA32F texels into the rectangle of level 0 at `offset` through a buffer.
    void UploadRect(VideoCore::Image* image, vk::Offset3D offset, vk::Extent3D extent,
                    const std::function<Texel(u32 x, u32 y)>& texel) {
        VideoCore::Buffer staging{*instance, *scheduler, 0,
                                  u64{extent.width} * extent.height * sizeof(Texel),
                                  VideoCore::MemoryType::HostCached, "upload"};
        auto* texels = reinterpret_cast<Texel*>(staging.MappedData());
        for (u32 y = 0; y < extent.height; ++y) {
            for (u32 x = 0; x < extent.width; ++x) {
                // The callback gets image coordinates, while the buffer is packed from the corner
                // of the rectangle. With offset (1, 1) and a 2x2 extent, buffer index 3 holds
                // texel(2, 2).
                texels[y * extent.width + x] = texel(offset.x + x, offset.y + y);
            }
        }
        vk::BufferImageCopy region{};
        // The image's own aspect mask lets the same function address depth images too. Row length
        // and image height stay zero, which means tightly packed rows.
        region.imageSubresource = {image->aspect_mask, 0, 0, 1};
        region.imageOffset = offset;
        region.imageExtent = extent;
        runtime->UploadImage(image, &staging, {&region, 1});
        // The staging buffer dies at the end of this function, so the copy has to be complete by
        // then.
        Finish();
    }

    // Level 0 of an RGBA32F image downloaded through a buffer that starts out filled with `fill`.
    std::vector<Texel> Download(VideoCore::Image* image, Texel fill = {}) {
        const u32 texel_count = image->info.size.width * image->info.size.height;
        VideoCore::Buffer readback{*instance, *scheduler, 0, u64{texel_count} * sizeof(Texel),
                                   VideoCore::MemoryType::HostCached, "download"};
        // The buffer is filled before the copy so that a download which is left out can be
        // recognised: the caller then gets the fill value back for every texel.
        std::vector<Texel> texels(texel_count, fill);
        std::memcpy(readback.MappedData(), texels.data(), texels.size() * sizeof(Texel));
        vk::BufferImageCopy region{};
        region.imageSubresource = {image->aspect_mask, 0, 0, 1};
        region.imageExtent = vk::Extent3D{image->info.size.width, image->info.size.height, 1};
        runtime->DownloadImage(image, &readback, {&region, 1});
        // The mapped memory holds the image only once the copy has run, so the wait comes before
        // the second memcpy.
        Finish();
        std::memcpy(texels.data(), readback.MappedData(), texels.size() * sizeof(Texel));
        return texels;
    }

    std::unique_ptr<VideoCore::BlitHelper> helper;
};

// The colour drawn by DrawSampleColors.
Texel SampleColor(u32 sample, u32 x, u32 y) {
    // Red tells the samples apart, green the columns and blue the rows. SampleColor(3, 2, 1) is
    // {0.5, 0.125, 0.0625, 1}. Dividing such small integers by 8 and 16 is exact in a float, so
    // results can be compared without a tolerance.
    return {static_cast<float>(sample + 1) / 8.0f, static_cast<float>(x) / 16.0f,
            static_cast<float>(y) / 16.0f, 1.0f};
}

// Compares exactly, which is right for values that floats hold exactly and that pass through
// 32-bit float images unchanged.
void ExpectTexel(const Texel& actual, const Texel& expected) {
    EXPECT_EQ(actual.r, expected.r);
    EXPECT_EQ(actual.g, expected.g);
    EXPECT_EQ(actual.b, expected.b);
    EXPECT_EQ(actual.a, expected.a);
}

TEST_F(MsBlitTest, ColourChannelsBecomeDepthSamples) {
    // Each channel has its own value, so a swapped or repeated channel shows up. Index 6 is pixel
    // 1, sample 2, and has to hold the blue value 0.75.
    const std::vector<float> depths = ColourToDepth({0.25f, 0.5f, 0.75f, 1.0f});
    ASSERT_EQ(depths.size(), SIZE * SIZE * 4);
    const std::array<float, 4> expected{0.25f, 0.5f, 0.75f, 1.0f};
    for (size_t i = 0; i < depths.size(); ++i) {
        ASSERT_EQ(depths[i], expected[i % 4]) << "pixel " << i / 4 << " sample " << i % 4;
    }
    EXPECT_EQ(helper->NumColorToMsDepthPipelines(), 1u);
}

// Run once as it is and once with the lighting test's "msdepth" switch, which picks the module
// that gives zero channels of later samples the value of sample 0.
TEST_F(MsBlitTest, ZeroChannelsFollowTheChosenModule) {
    // Reads the switch of the running process, so one test body serves both runs and only the
    // expected values differ.
    const bool fallback =
        (Vulkan::LightingTest::Current() & Vulkan::LightingTest::MsDepth) != 0;
    const std::vector<float> depths = ColourToDepth({0.25f, 0.0f, 0.75f, 0.0f});
    ASSERT_EQ(depths.size(), SIZE * SIZE * 4);
    // Green and alpha are zero, which concerns samples 1 and 3. With the fallback they take the
    // 0.25 of sample 0; without it they stay 0. Blue is not zero and is 0.75 either way.
    const std::array<float, 4> expected = fallback ? std::array{0.25f, 0.25f, 0.75f, 0.25f}
                                                   : std::array{0.25f, 0.0f, 0.75f, 0.0f};
    for (size_t i = 0; i < depths.size(); ++i) {
        ASSERT_EQ(depths[i], expected[i % 4]) << "pixel " << i / 4 << " sample " << i % 4;
    }
}

TEST_F(MsBlitTest, SingleSampleSourceFillsEverySample) {
    VideoCore::Image* image = MakeImage(ColorInfo(RGBA32F, SIZE, SIZE));
    // Sample index 7 gives red 1.0, a value that none of the four samples drawn by
    // DrawSampleColors has.
    FillRgba32f(image, [](u32 x, u32 y) { return SampleColor(7, x, y); });
    // The backing changes from 1 to 4 samples, and the contents are expected to come along.
    runtime->SetBackingSamples(image, 4, true);
    ASSERT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    const std::vector<Texel> samples = ReadSamples(image);
    ASSERT_EQ(samples.size(), SIZE * SIZE * 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        // Index 23 is sample 3 of pixel 5, that is x = 1, y = 1. The expected colour does not
        // depend on the sample.
        const u32 pixel = static_cast<u32>(i / 4);
        ExpectTexel(samples[i], SampleColor(7, pixel % SIZE, pixel / SIZE));
    }
}

TEST_F(MsBlitTest, MultisampledSourceGivesSampleZeroToOneSample) {
    VideoCore::Image* image = MakeImage(ColorInfo(RGBA32F, SIZE, SIZE, 4));
    DrawSampleColors(image);
    const std::vector<Texel> drawn = ReadSamples(image);
    ASSERT_EQ(drawn.size(), SIZE * SIZE * 4);
    // Checks the drawing itself first: index 3 is sample 3 of pixel (0, 0), with red 0.5. If all
    // samples were alike, the comparison with sample 0 below would prove nothing.
    ExpectTexel(drawn[3], SampleColor(3, 0, 0));

    runtime->SetBackingSamples(image, 1, true);
    ASSERT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e1);
    const std::vector<Texel> copied = ReadSamples(image);
    ASSERT_EQ(copied.size(), SIZE * SIZE);
    for (u32 i = 0; i < copied.size(); ++i) {
        SCOPED_TRACE(i);
        // Red has to be exactly 0.125. An averaging resolve would give (0.125 + 0.25 + 0.375 +
        // 0.5) / 4 = 0.3125 and fail.
        ExpectTexel(copied[i], SampleColor(0, i % SIZE, i / SIZE));
    }
}

// Buffer copies take single-sampled images only: a multisampled image takes an upload in its
// single-sampled backing, then every sample of the uploaded pixels takes the data. A partial
// upload keeps the rest of the image as its first samples hold it.
TEST_F(MsBlitTest, BufferUploadIntoAMultisampledImageFillsEverySample) {
    // Sample index 6 gives red 0.875, while the drawn samples range from 0.125 to 0.5, so uploaded
    // and drawn texels cannot be confused.
    const auto uploaded = [](u32 x, u32 y) { return SampleColor(6, x, y); };
    struct Case {
        const char* name;
        vk::Offset3D offset;
        vk::Extent3D extent;
    };
    // The inner square covers x and y from 1 to 2 and leaves a border of 12 pixels, which shows
    // what a partial upload does to the rest.
    const Case cases[] = {
        {"whole level", {0, 0, 0}, {SIZE, SIZE, 1}},
        {"inner square", {1, 1, 0}, {2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoCore::Image* image = MakeImage(ColorInfo(RGBA32F, SIZE, SIZE, 4));
        DrawSampleColors(image);
        UploadRect(image, c.offset, c.extent, uploaded);
        // The upload may pass through a single-sampled backing, but the current one afterwards has
        // to be multisampled again.
        ASSERT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
        const std::vector<Texel> samples = ReadSamples(image);
        ASSERT_EQ(samples.size(), SIZE * SIZE * 4);
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(i);
            const u32 x = static_cast<u32>(i / 4) % SIZE;
            const u32 y = static_cast<u32>(i / 4) / SIZE;
            const u32 left = static_cast<u32>(c.offset.x);
            const u32 top = static_cast<u32>(c.offset.y);
            const bool inside = x >= left && x < left + c.extent.width && y >= top &&
                                y < top + c.extent.height;
            if (inside) {
                ExpectTexel(samples[i], uploaded(x, y));
            } else if (i % 4 == 0) {
                // Outside the rectangle only sample 0 is compared; the other three samples of
                // those pixels are deliberately left open.
                ExpectTexel(samples[i], SampleColor(0, x, y));
            }
        }
    }
}

// A download reads each pixel's first sample, and afterwards the backing that was current holds
// the contents as before: the image's own, or the single-sampled one it was last drawn at.
TEST_F(MsBlitTest, BufferDownloadOfAMultisampledImageReadsTheFirstSample) {
    VideoCore::Image* image = MakeImage(ColorInfo(RGBA32F, SIZE, SIZE, 4));
    DrawSampleColors(image);
    // Sixteen texels, one per pixel, each with the red 0.125 of sample 0.
    const std::vector<Texel> first = Download(image);
    for (u32 i = 0; i < first.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectTexel(first[i], SampleColor(0, i % SIZE, i / SIZE));
    }
    ASSERT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    const std::vector<Texel> samples = ReadSamples(image);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const u32 pixel = static_cast<u32>(i / 4);
        // Here the sample index counts: all four samples have to keep their own colour, so the
        // download must not have written its single-sampled copy back over them.
        ExpectTexel(samples[i], SampleColor(static_cast<u32>(i % 4), pixel % SIZE, pixel / SIZE));
    }

    // Drawn again at one sample: the download and what follows it see that drawing.
    runtime->SetBackingSamples(image, 1, false);
    // The blue of 0.75 cannot come from the earlier drawing, whose blue is at most 3 / 16, so
    // stale contents would be noticed.
    runtime->ClearImage(image, VideoCore::SubresourceRange{0, 0, 1, 1},
                        vk::ClearValue{vk::ClearColorValue{std::array{0.5f, 0.25f, 0.75f, 1.0f}}});
    const Texel cleared{0.5f, 0.25f, 0.75f, 1.0f};
    for (const Texel& texel : Download(image)) {
        ExpectTexel(texel, cleared);
    }
    // ReadSamples follows the current backing, which has one sample now, so this loop sees one
    // texel per pixel.
    for (const Texel& sample : ReadSamples(image)) {
        ExpectTexel(sample, cleared);
    }
}

// Samples of depth images and of images with more than one layer do not go through the
// single-sampled backing: their buffer copies are left out, and the buffer and image keep
// what they held.
TEST_F(MsBlitTest, BufferCopiesOfMultisampledImagesThePassCannotTakeAreLeftOut) {
    VideoCore::ImageInfo layered = ColorInfo(RGBA32F, SIZE, SIZE, 4);
    layered.type = AmdGpu::ImageType::Color2DArray;
    layered.resources.layers = 2;
    const VideoCore::ImageInfo depth = DepthInfo(vk::Format::eD32Sfloat, SIZE, SIZE, 4);
    // Differs from the uploaded SampleColor(1, x, y) in red, blue and alpha, so it survives in the
    // result only if the download wrote nothing to the buffer.
    const Texel marker{0.125f, 0.25f, 0.375f, 0.5f};
    for (const VideoCore::ImageInfo& info : {layered, depth}) {
        SCOPED_TRACE(info.props.is_depth ? "depth" : "two layers");
        VideoCore::Image* image = MakeImage(info);
        ASSERT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
        UploadRect(image, {}, {SIZE, SIZE, 1}, [](u32 x, u32 y) { return SampleColor(1, x, y); });
        for (const Texel& texel : Download(image, marker)) {
            ExpectTexel(texel, marker);
        }
        // The image still uses its first and only backing, so neither copy created a
        // single-sampled one on the way.
        EXPECT_EQ(image->backing, &image->backing_images.front());
        EXPECT_EQ(image->backing_images.size(), 1u);
    }
}

TEST_F(MsBlitTest, OnePipelinePerKeyAndDynamicStateCommittedAgain) {
    Vulkan::DynamicState& dynamic = scheduler->GetDynamicState();
    // Marks every item clean, so that a later check for dirty items shows what was marked since
    // then.
    const auto clear_dynamic = [&] {
        for (size_t item = 0; item < Vulkan::DynamicState::NUM_ITEMS; ++item) {
            dynamic.ClearDirty(item);
        }
    };
    const auto all_dirty = [&] {
        for (size_t item = 0; item < Vulkan::DynamicState::NUM_ITEMS; ++item) {
            if (!dynamic.IsDirty(item)) {
                return false;
            }
        }
        return true;
    };
    // Passes straight through the helper: both images brought into the layouts it expects.
    const auto copy = [&](u32 src_samples, u32 dst_samples, vk::Format format) {
        VideoCore::Image* src = MakeImage(ColorInfo(format, SIZE, SIZE, src_samples));
        VideoCore::Image* dst = MakeImage(ColorInfo(format, SIZE, SIZE, dst_samples));
        runtime->Transit(src, vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                         Access::eShaderRead);
        runtime->Transit(dst, vk::ImageLayout::eColorAttachmentOptimal,
                         Stage::eColorAttachmentOutput,
                         Access::eColorAttachmentRead | Access::eColorAttachmentWrite);
        runtime->FlushBarriers();
        clear_dynamic();
        // The arguments behind the pipeline key are the destination sample count, the format and
        // whether the source is multisampled. The last is a flag, not a count.
        helper->CopyBetweenMsImages(SIZE, SIZE, dst_samples, format, src_samples > 1,
                                    src->GetImage(), dst->GetImage());
        // Checked before Finish, so the dirty state seen here comes from the blit and not from the
        // submission.
        EXPECT_TRUE(all_dirty()) << "the next draw sets its dynamic state again";
        Finish();
    };
    copy(1, 4, RGBA32F);
    EXPECT_EQ(helper->NumMsCopyPipelines(), 1u);
    copy(1, 4, RGBA32F);
    EXPECT_EQ(helper->NumMsCopyPipelines(), 1u) << "the same key reuses its pipeline";
    copy(4, 4, RGBA32F);
    EXPECT_EQ(helper->NumMsCopyPipelines(), 2u) << "a multisampled source is another key";
    copy(1, 4, vk::Format::eR8G8B8A8Unorm);
    EXPECT_EQ(helper->NumMsCopyPipelines(), 3u) << "another format is another key";
    copy(4, 1, RGBA32F);
    // The destination count is part of the key too: a multisampled source into 1 sample does not
    // share the pipeline of the 4 to 4 copy.
    EXPECT_EQ(helper->NumMsCopyPipelines(), 4u);
    EXPECT_EQ(helper->NumColorToMsDepthPipelines(), 0u);

    // The copies above left all items dirty, so they are cleaned before the depth pass is looked
    // at.
    clear_dynamic();
    ColourToDepth({0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_TRUE(all_dirty());
    ColourToDepth({1.0f, 1.0f, 1.0f, 1.0f});
    // Two depth passes with different colours share one pipeline, and the count of colour copy
    // pipelines stays at 4: the two kinds are kept apart.
    EXPECT_EQ(helper->NumColorToMsDepthPipelines(), 1u);
    EXPECT_EQ(helper->NumMsCopyPipelines(), 4u);
}

// Needs no fixture, as the device is created in a child process. The blit is expected to stop that
// process, which would otherwise take the test runner down with it.
TEST(MsBlitStops, SampleCountsOtherThanPowersOfTwoBelow32) {
    // One value between two powers of two, one below the range and one just above it.
    for (const char* samples : {"3", "0", "32"}) {
        SCOPED_TRACE(samples);
        // The environment variable makes the Vulkan loader use the software driver, so the result
        // does not depend on the GPUs of the machine.
        const auto result = orvex::test::RunChild(
            HOST_IMAGES_PROBE_PATH, {"blit-samples", samples},
            {.env = {{"VK_ICD_FILENAMES", VulkanTest::LAVAPIPE_ICD}}, .timeout_seconds = 240});
        EXPECT_EQ(result.exit_code, 23) << result.out << result.err;
        // The message has to name the rejected count, so a stop for some other reason does not
        // pass even with the same exit code.
        const std::string reason = std::string{"Unreachable code!\nUnknown samples count = "} + samples;
        EXPECT_NE(result.err.find(reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("STOP: GPU library assertion failed (see GPU log above)"),
                  std::string::npos);
        EXPECT_EQ(result.out.find("returned"), std::string::npos);
    }
}

} // namespace
} // namespace HostImageTest
