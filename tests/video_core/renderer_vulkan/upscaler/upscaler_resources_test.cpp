// The temporal upscaler's resources and its calls into the providers: when the resources are made
// again and what that prints, the FSR 3.1 device, create and dispatch records of both paths, the
// view cache's evictions, the FSR 4 frame with the notices it publishes, the DLSS feature and
// frame, and the fall-backs of failing providers. Real images on the software driver; fake
// providers keep the records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/video_core/renderer_vulkan/upscaler/upscaler_fixture.h"

namespace {

using UpscalerTest::Size;
using Fsr3Path = Vulkan::TemporalUpscaler::Fsr3Path;

// 33 sets two bits, 1 and 32, and the tests expect them together or not at all: a context for HDR
// scene colour carries 33, one for a tonemapped frame carries 0.
constexpr u32 HDR_AND_AUTO_EXPOSURE = 33;

// Base of all the tests here. They write the upscaler's members directly to set up a state, call
// one step of it, and then read the records that the fake providers kept. The helpers hide the
// console capture, so a test can check the return value and the printed text of the same call.
class UpscalerResourcesTest : public UpscalerTest::UpscalerFixture {
protected:
    void SetUp() override {
        UpscalerFixture::SetUp();
        Make();
    }

    // EnsureResources; `printed` receives its output.
    bool Ensure(Size render, Size output, bool hdr, std::string* printed = nullptr) {
        // Only one stdout capture may be open at a time, so the capture is closed before anything
        // can return. Calls to this helper and to the dispatch helpers must not be nested, and an
        // assertion that returns early must not be put between the two capture calls.
        testing::internal::CaptureStdout();
        const bool made = upscaler->EnsureResources(render[0], render[1], output[0], output[1], hdr);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = out;
        }
        return made;
    }

    // A camera block the camera motion accepts: near 1, far 100, a vertical field of view of
    // 2 atan(1 / 1.5).
    void TakeCamera() {
        // Zero-filled first, so only the entries written below differ from 0.
        std::array<f32, 216> block{};
        block[0] = 3000.0f;
        block[1] = 1.0f / 3000.0f;
        block[4] = 1920.0f;
        block[5] = 1080.0f;
        block[52] = 1.2f;
        block[57] = 1.5f;
        const f32 far_plane = 100.0f;
        const f32 near_plane = 1.0f;
        // The two entries give a depth of 0 at the near plane and 1 at the far plane. With 1 and
        // 100, block[62] is 100 / 99 = 1.0101 and block[63] is -1.0101; at distance 100 the depth
        // is 1.0101 - 1.0101 / 100 = 1. The near plane comes back as -block[63] / block[62].
        // Changing one entry without the other moves both planes that the tests expect.
        block[62] = far_plane / (far_plane - near_plane);
        block[63] = -near_plane * block[62];
        camera->OnConstants(block.data());
    }

    // A dispatch of the path with a colour and a depth image of the given size.
    bool Dispatch(Fsr3Path path, Size input, std::string* printed = nullptr) {
        const Vulkan::TemporalUpscaler::Fsr3Image color{
            colour_image, vk::Format::eR16G16B16A16Sfloat, input[0], input[1],
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eColorAttachment};
        // 7x7 is a size no test expects in a record. The depth has to be described at the render
        // size or at the colour's size, so if its own size were passed on, the width and height
        // checks would fail.
        const Vulkan::TemporalUpscaler::Fsr3Image depth{
            depth_image, vk::Format::eD32SfloatS8Uint, 7, 7,
            vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eDepthStencilAttachment};
        testing::internal::CaptureStdout();
        // Both paths get the UI image, but only the scaled one is expected to write to it. 12.5 is
        // the frame time in milliseconds that has to arrive unchanged in frameTimeDelta.
        const bool ok = upscaler->DispatchFsr3(path, command_buffer, color, depth, ui_image, 12.5f);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = out;
        }
        return ok;
    }

    // Handles the fakes only carry.
    const vk::Image colour_image{reinterpret_cast<VkImage>(0x1000)};
    // The handle values all differ, so a record that swaps two images fails its comparison. They
    // name no real Vulkan objects and must never reach the driver.
    const vk::Image depth_image{reinterpret_cast<VkImage>(0x2000)};
    const vk::Image ui_image{reinterpret_cast<VkImage>(0x3000)};
    const vk::CommandBuffer command_buffer{reinterpret_cast<VkCommandBuffer>(0x4000)};
};

// Walks one upscaler through a first request, an identical one, a change of colour range and a
// change of size. The fakes count contexts made and destroyed, which shows both needless remakes
// and leaks.
TEST_F(UpscalerResourcesTest, Fsr3ResourcesAreMadeOnceForTheirSizesAndColourRange) {
    // The printed figure counts a megabyte as 1,000,000 bytes: 123,456,789 bytes is 123.46, shown
    // as 123.5. Dividing by 1,048,576 would give 117.7 and fail the comparison.
    providers.memory_bytes = 123'456'789;
    std::string printed;
    ASSERT_TRUE(Ensure({2560, 1440}, {3840, 2160}, true, &printed));
    EXPECT_EQ(printed,
              "Upscaler: FSR 3 context 2560x1440 -> 3840x2160 (HDR scene color), 123.5 MB\n");
    EXPECT_TRUE(upscaler->resources_valid);
    // New images hold no earlier frame, so the first dispatch after a remake has to tell the
    // provider to drop its history.
    EXPECT_TRUE(upscaler->reset_history);
    EXPECT_EQ(providers.contexts_alive, 1);

    // The device record.
    ASSERT_EQ(providers.device_infos.size(), 1u);
    const FfxVkPortableDeviceInfo& device = providers.device_infos[0];
    // The size is a literal and not a sizeof, so a change to the record's layout fails here
    // instead of moving the expectation along with it.
    EXPECT_EQ(device.structSize, 104u);
    EXPECT_EQ(device.instance, static_cast<VkInstance>(instance->GetInstance()));
    EXPECT_EQ(device.physicalDevice, static_cast<VkPhysicalDevice>(instance->GetPhysicalDevice()));
    EXPECT_EQ(device.device, static_cast<VkDevice>(instance->GetDevice()));
    EXPECT_EQ(device.getDeviceProcAddr, VULKAN_HPP_DEFAULT_DISPATCHER.vkGetDeviceProcAddr);
    EXPECT_EQ(device.allocator, nullptr);
    EXPECT_EQ(device.queue, static_cast<VkQueue>(instance->GetGraphicsQueue()));
    EXPECT_EQ(device.queueFamilyIndex, instance->GetQueueFamilyIndex());
    // These two follow what the device reports, so the expected value depends on the driver
    // running the test. synchronization2 below is expected to be 1 without any such query.
    EXPECT_EQ(device.shaderFloat16Int8, instance->GetVk12Features().shaderFloat16 ? 1u : 0u);
    EXPECT_EQ(device.subgroupSizeControl, instance->GetVk13Features().subgroupSizeControl ? 1u : 0u);
    EXPECT_EQ(device.synchronization2, 1u);
    // The six fields are flags, so a sum of 0 means that none of them is set. If this fails, the
    // sum does not tell which one it was.
    EXPECT_EQ(device.amdDeviceCoherentMemory + device.extensionWord4 + device.amdBufferMarker +
                  device.debugUtils + device.descriptorIndexing + device.accelerationStructure,
              0u);
    EXPECT_EQ(device.requiredValue, 1u);
    // The create record, validated and then used.
    ASSERT_EQ(providers.created_infos.size(), 1u);
    // The braces copy both records into a temporary list that lives as long as the loop. Running
    // the same checks on both shows that the record validated is the one the context is then made
    // from.
    for (const FfxVkPortableUpscaleCreateInfo& info :
         {providers.validated_create_infos[0], providers.created_infos[0]}) {
        EXPECT_EQ(info.structSize, 24u);
        EXPECT_EQ(info.flags, HDR_AND_AUTO_EXPOSURE);
        EXPECT_EQ(info.maxRenderSize.width, 2560u);
        EXPECT_EQ(info.maxRenderSize.height, 1440u);
        EXPECT_EQ(info.displaySize.width, 3840u);
        EXPECT_EQ(info.displaySize.height, 2160u);
    }
    // The images at their sizes and formats.
    const auto extent = [](const Vulkan::TemporalUpscaler::OwnedImage& owned) {
        return Size{owned.image.image_ci.extent.width, owned.image.image_ci.extent.height};
    };
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the two sizes would split the macro's arguments. Motion and snapshot follow
    // the render size, the output image the output size.
    EXPECT_EQ(extent(upscaler->motion_image), (Size{2560, 1440}));
    EXPECT_EQ(upscaler->motion_image.image.image_ci.format, vk::Format::eR16G16Sfloat);
    EXPECT_EQ(extent(upscaler->output_image), (Size{3840, 2160}));
    EXPECT_EQ(upscaler->output_image.image.image_ci.format, vk::Format::eR16G16B16A16Sfloat);
    EXPECT_EQ(extent(upscaler->snapshot_image), (Size{2560, 1440}));
    EXPECT_EQ(upscaler->reactive_image.image.image_ci.format, vk::Format::eR8Unorm);
    EXPECT_TRUE(upscaler->motion_image.view && upscaler->output_image.view &&
                upscaler->snapshot_image.view && upscaler->reactive_image.view);
    EXPECT_FALSE(upscaler->history_images[0].image.image) << "history is TAA's only";

    // The same request keeps everything.
    upscaler->reset_history = false;
    // Both flags are given the opposite of what a remake leaves behind, which is reset_history
    // true and snapshot_taken false. If they are unchanged after the next call, the early exit was
    // taken; the image handle and the count of created contexts confirm it.
    upscaler->snapshot_taken = true;
    const vk::Image motion = upscaler->motion_image.image.image;
    ASSERT_TRUE(Ensure({2560, 1440}, {3840, 2160}, true, &printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(upscaler->motion_image.image.image, motion);
    EXPECT_FALSE(upscaler->reset_history);
    EXPECT_TRUE(upscaler->snapshot_taken);
    EXPECT_EQ(providers.created_infos.size(), 1u);

    // A tonemapped input, or another size, makes them again with a new context.
    ASSERT_TRUE(Ensure({2560, 1440}, {3840, 2160}, false, &printed));
    // Only the colour range changed, and that alone forces a remake because the flags are fixed
    // when the context is created.
    EXPECT_EQ(printed, "Upscaler: FSR 3 context 2560x1440 -> 3840x2160 (tonemapped frame), 123.5 MB\n");
    EXPECT_EQ(providers.created_infos.back().flags, 0u);
    EXPECT_TRUE(upscaler->reset_history);
    EXPECT_FALSE(upscaler->snapshot_taken);
    // Two contexts have been created by now and one destroyed, so the old one does not outlive its
    // replacement.
    EXPECT_EQ(providers.contexts_alive, 1);
    EXPECT_EQ(providers.contexts_destroyed, 1);
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, false, &printed));
    EXPECT_EQ(extent(upscaler->motion_image), (Size{1280, 720}));
    EXPECT_EQ(providers.contexts_destroyed, 2);
    // Destroyed by hand while the test is still running, so that the counters can be read after
    // the destructor.
    upscaler.reset();
    EXPECT_EQ(providers.contexts_alive, 0) << "the destructor destroys the context";
}

// Switches the provider setting at fixed sizes and checks which switches cost a remake. Three
// kinds of resources show up: those with an FSR 3.1 context, those shared by FSR 4 and DLSS, and
// those of TAA with its history images.
TEST_F(UpscalerResourcesTest, AChangeOfProviderKindRemakesTheResources) {
    providers.fsr4_capable = true;
    providers.dlss_present = true;
    // A reference to the live settings, so each write below takes effect on the next call. In
    // these tests 1 selects FSR 3.1, 2 FSR 4, 4 TAA and 5 DLSS; the first request relies on the
    // fixture starting out with FSR 3.1.
    OrvexSettings::Values& values = OrvexSettings::Get();
    std::string printed;
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(providers.contexts_alive, 1);
    const vk::Image fsr3_motion = upscaler->motion_image.image.image;

    // fsr3 to fsr4: the kind changed, so the context goes and the line is printed once.
    values.upscaler = 2;
    ASSERT_TRUE(upscaler->UseFsr4());
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "Upscaler: FSR 4 inputs 1280x720 -> 1920x1080\n");
    EXPECT_EQ(providers.contexts_alive, 0);
    EXPECT_EQ(providers.contexts_destroyed, 1);
    EXPECT_EQ(providers.created_infos.size(), 1u) << "no FSR 3.1 context for FSR 4";
    // One flag stands for both providers, and that is why the switch to DLSS further down keeps
    // the images.
    EXPECT_TRUE(upscaler->resources_fsr4_or_dlss);
    EXPECT_NE(upscaler->motion_image.image.image, fsr3_motion);
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "");

    // fsr4 and dlss count as one kind.
    const vk::Image fsr4_motion = upscaler->motion_image.image.image;
    // Cleared by hand, because the remake for FSR 4 set it. If it is still false after the switch
    // to DLSS, no remake took place.
    upscaler->reset_history = false;
    values.upscaler = 5;
    ASSERT_TRUE(upscaler->UseDlss());
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(upscaler->motion_image.image.image, fsr4_motion);
    EXPECT_FALSE(upscaler->reset_history);
    values.upscaler = 2;
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "");

    // TAA needs the render size to be the output size; then it has its two history images.
    values.upscaler = 4;
    // The size check comes before any release. 1280x720 differs from 1920x1080, so the call is
    // refused and the FSR 4 images stay in place, ready for a switch back.
    EXPECT_FALSE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "TAA: remove ORVEX_RENDER_RES to use native-resolution TAA\n");
    EXPECT_EQ(upscaler->motion_image.image.image, fsr4_motion) << "nothing was touched";
    // Render and output size are equal here, which TAA accepts. The line it prints has no memory
    // figure, as no FSR context is made.
    ASSERT_TRUE(Ensure({1920, 1080}, {1920, 1080}, false, &printed));
    EXPECT_EQ(printed, "TAA: context 1920x1080 -> 1920x1080 (tonemapped frame), no FSR model\n");
    EXPECT_TRUE(upscaler->resources_taa);
    for (const auto& history : upscaler->history_images) {
        EXPECT_TRUE(history.image.image && history.view);
        EXPECT_EQ(history.image.image_ci.format, vk::Format::eR32G32B32A32Sfloat);
    }
    // The two history images take turns, so a remake has to start from a known one.
    EXPECT_EQ(upscaler->history_index, 0u);
    // Going back to FSR 3.1 has to undo what TAA added and bring back what FSR 4 had dropped: the
    // history images go and a context exists again.
    values.upscaler = 1;
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_FALSE(upscaler->history_images[0].image.image);
    EXPECT_EQ(providers.contexts_alive, 1);
}

// Covers the two points where making the FSR 3.1 context can stop: validation of the create
// record, then creation itself. After either one resources_valid stays false, so the next call
// with the same sizes tries again instead of taking the early exit.
TEST_F(UpscalerResourcesTest, AnInvalidCreateRecordOrAFailedContextMakesNothing) {
    std::string printed;
    providers.create_issues = FFX_VK_PORTABLE_ISSUE_OUTPUT_SIZE_EXCEEDS_MAXIMUM;
    EXPECT_FALSE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "Upscaler: create info invalid: output size exceeds maximum\n");
    EXPECT_FALSE(upscaler->resources_valid);
    // An empty list shows that a record with issues is never passed on to context creation.
    EXPECT_TRUE(providers.created_infos.empty());
    // Every issue, from the lowest bit up.
    providers.create_issues = FFX_VK_PORTABLE_ISSUE_RESOURCE_USAGE | FFX_VK_PORTABLE_ISSUE_ZERO_EXTENT;
    EXPECT_FALSE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "Upscaler: create info invalid: zero extent resource usage\n");

    // With no issues left validation passes, so the failure below can only come from the creation
    // call.
    providers.create_issues = 0;
    providers.create_result = FFX_VK_PORTABLE_ERROR_UNSUPPORTED;
    EXPECT_FALSE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "Upscaler: FSR 3 context creation failed\n");
    EXPECT_EQ(upscaler->fsr3_context, nullptr);
    EXPECT_FALSE(upscaler->resources_valid);
    // Images are dropped along with the failed context. The upscaler ends up as if nothing had
    // been requested, with no images lacking a context to use them.
    EXPECT_FALSE(upscaler->motion_image.image.image);
}

// Passing null installs the real provider layer in place of the fakes. The reason for the refusal
// is printed on the first attempt only, while the failed creation is reported on each of the two.
// The expected text holds only in a build without the SDK.
TEST_F(UpscalerResourcesTest, WithoutTheSdkTheLayerRefusesTheContextAndSaysWhyOnce) {
    // The real layer of this build.
    Vulkan::InstallUpscalerProviders(nullptr);
    std::string printed;
    EXPECT_FALSE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "Upscaler: FSR 3.1 unavailable (built without the FidelityFX SDK)\n"
                       "Upscaler: FSR 3 context creation failed\n");
    EXPECT_FALSE(Ensure({1280, 720}, {1920, 1080}, true, &printed));
    EXPECT_EQ(printed, "Upscaler: FSR 3 context creation failed\n");
    EXPECT_FALSE(upscaler->resources_valid);
    // The fakes go back in before the fixture is torn down, so teardown and later tests run with
    // the providers they were set up with.
    Vulkan::InstallUpscalerProviders(&providers);
}

// The cache holds six views, keyed by image and format, and gives up the one unused for longest.
// The test follows the order of use step by step, so adding or moving a call to view() changes
// which eviction is expected.
TEST_F(UpscalerResourcesTest, TheViewCacheEvictsTheLeastRecentlyUsedKey) {
    std::vector<VideoCore::Image*> images;
    for (u32 i = 0; i < 8; ++i) {
        // The surfaces start 1 MiB apart, far more than 64x64 texels take up, so they do not
        // overlap and each gets an image of its own.
        images.push_back(&ImageOf(Use(Surface(i * TextureCacheTest::MiB, 64, 64))));
    }
    const auto view = [&](u32 i, vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        return upscaler->CachedView(*images[i], format, vk::ImageAspectFlagBits::eColor);
    };
    // Searches the entries directly. Asking through CachedView would count as a use, and would
    // make the view again if it was gone, so it could not show an eviction.
    const auto cached = [&](vk::ImageView v) {
        return std::any_of(upscaler->view_cache.begin(), upscaler->view_cache.end(),
                           [v](const auto& entry) { return entry.view == v; });
    };
    std::vector<vk::ImageView> views;
    for (u32 i = 0; i < 6; ++i) {
        views.push_back(view(i));
        EXPECT_TRUE(views.back());
    }
    // Hits return the same view.
    EXPECT_EQ(view(0), views[0]);
    // From oldest to newest the order is now 1, 2, 4, 5, 0, 3, which is why the next new key
    // pushes out image 1 and not image 0.
    EXPECT_EQ(view(3), views[3]);
    // A seventh key evicts the least recent one, image 1 (image 0 was used again).
    const vk::ImageView seventh = view(6);
    EXPECT_FALSE(cached(views[1]));
    for (u32 i : {0u, 2u, 3u, 4u, 5u}) {
        EXPECT_TRUE(cached(views[i])) << i;
    }
    EXPECT_TRUE(cached(seventh));
    // Another format of the same image is another key.
    const vk::ImageView integer = view(0, vk::Format::eR8G8B8A8Uint);
    EXPECT_NE(integer, views[0]);
    EXPECT_FALSE(cached(views[2]));
    // A view used every frame stays while at most five others are in use.
    for (int frame = 0; frame < 20; ++frame) {
        EXPECT_EQ(view(7), view(7));
        const vk::ImageView kept = view(7);
        // Five others plus image 7 fill the six entries exactly. The window slides by one image
        // per frame, so frame 3 uses images 3, 4, 5, 6 and 0, and most frames evict something. A
        // sixth other image would make image 7 the oldest and push it out.
        for (u32 i = 0; i < 5; ++i) {
            view((frame + i) % 7);
        }
        EXPECT_EQ(view(7), kept) << frame;
    }
    Finish();
}

// Checks the record of the native path field by field, then dispatches again with other settings
// to see which fields follow them. The images come from the Ensure call, so it has to run before
// the dispatch.
TEST_F(UpscalerResourcesTest, TheNativeDispatchRecordFillsEveryField) {
    OrvexSettings::Values& values = OrvexSettings::Get();
    // Above the limit, to show the cut to 1 in the record; the second dispatch uses 0.4, which
    // passes through unchanged.
    values.sharpness = 1.7f;
    FrameStart();
    TakeCamera();
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true));
    upscaler->jitter_offset = {0.25f, -0.125f};
    upscaler->reset_history = true;
    upscaler->dispatch_counter = 41;

    // The colour is passed as 1920x1080, yet the record has to say 1280x720: this path describes
    // colour and depth at the render size given to EnsureResources and ignores the size that comes
    // with the image.
    ASSERT_TRUE(Dispatch(Fsr3Path::Native, {1920, 1080}));
    ASSERT_EQ(providers.recorded_dispatches.size(), 1u);
    const FfxVkPortableUpscaleDispatchInfo& info = providers.recorded_dispatches[0];
    EXPECT_EQ(info.structSize, 432u);
    EXPECT_EQ(info.commandBuffer, static_cast<VkCommandBuffer>(command_buffer));
    // Colour and depth at the render size.
    EXPECT_EQ(info.color.structSize, 48u);
    EXPECT_EQ(info.color.image, static_cast<VkImage>(colour_image));
    EXPECT_EQ(info.color.format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(info.color.width, 1280u);
    EXPECT_EQ(info.color.height, 720u);
    EXPECT_EQ(info.color.mipLevels, 1u);
    EXPECT_EQ(info.color.arrayLayers, 1u);
    EXPECT_EQ(info.color.usage, static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_SAMPLED_BIT |
                                                               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
    EXPECT_EQ(info.color.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(info.color.state, FFX_VK_PORTABLE_STATE_GENERIC_READ);
    EXPECT_EQ(info.depth.image, static_cast<VkImage>(depth_image));
    EXPECT_EQ(info.depth.format, VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(info.depth.width, 1280u);
    EXPECT_EQ(info.depth.height, 720u);
    // The format also has a stencil part, but only the depth aspect is named.
    EXPECT_EQ(info.depth.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(info.depth.state, FFX_VK_PORTABLE_STATE_GENERIC_READ);
    EXPECT_EQ(info.motionVectors.image, static_cast<VkImage>(upscaler->motion_image.image.image));
    EXPECT_EQ(info.motionVectors.format, VK_FORMAT_R16G16_SFLOAT);
    EXPECT_EQ(info.motionVectors.width, 1280u);
    EXPECT_EQ(info.motionVectors.usage, static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_SAMPLED_BIT |
                                                                       VK_IMAGE_USAGE_STORAGE_BIT));
    EXPECT_EQ(info.motionVectors.state, FFX_VK_PORTABLE_STATE_GENERIC_READ);
    // The optional inputs are empty records.
    for (const FfxVkPortableImage* empty :
         {&info.exposure, &info.reactiveMask, &info.transparencyAndCompositionMask}) {
        // An absent input still carries its structSize; the null image is what marks it as absent.
        EXPECT_EQ(empty->structSize, 48u);
        EXPECT_EQ(empty->image, VK_NULL_HANDLE);
        EXPECT_EQ(empty->width, 0u);
    }
    // The native path writes to the upscaler's own output image. Its usage includes transfer
    // source, which a later copy out of it requires.
    EXPECT_EQ(info.output.image, static_cast<VkImage>(upscaler->output_image.image.image));
    EXPECT_EQ(info.output.format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(info.output.width, 1920u);
    EXPECT_EQ(info.output.height, 1080u);
    EXPECT_EQ(info.output.usage,
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT));
    EXPECT_EQ(info.output.state, FFX_VK_PORTABLE_STATE_STORAGE);
    EXPECT_FLOAT_EQ(info.jitterOffsetX, 0.25f);
    EXPECT_FLOAT_EQ(info.jitterOffsetY, -0.125f);
    EXPECT_FLOAT_EQ(info.motionVectorScaleX, 1.0f);
    EXPECT_FLOAT_EQ(info.motionVectorScaleY, 1.0f);
    EXPECT_EQ(info.renderSize.width, 1280u);
    EXPECT_EQ(info.renderSize.height, 720u);
    EXPECT_EQ(info.upscaleSize.width, 1920u);
    EXPECT_EQ(info.upscaleSize.height, 1080u);
    EXPECT_FLOAT_EQ(info.frameTimeDelta, 12.5f);
    EXPECT_FLOAT_EQ(info.preExposure, 1.0f);
    // The near plane is worked out from the projection entries of the camera block, so it is
    // compared with a tolerance. The far value below is 3000 although the camera's own far plane
    // is 100; that one is used in title mode only.
    EXPECT_NEAR(info.cameraNear, 1.0f, 1e-4);
    EXPECT_FLOAT_EQ(info.cameraFar, 3000.0f);
    // The angle is in radians: 2 atan(0.6667) is about 1.176, or 67 degrees.
    EXPECT_NEAR(info.cameraFovAngleVertical, 2.0f * std::atan(1.0f / 1.5f), 1e-5);
    EXPECT_FLOAT_EQ(info.viewSpaceToMetersFactor, 1.0f);
    EXPECT_FLOAT_EQ(info.sharpness, 1.0f) << "at most 1";
    EXPECT_EQ(info.enableSharpening, 1u);
    EXPECT_EQ(info.reset, 1u);
    EXPECT_EQ(info.frameCounter, 41u);
    // The record takes the counter's value before it is raised: 41 is sent and 42 is left for the
    // next dispatch.
    EXPECT_EQ(upscaler->dispatch_counter, 42u);
    // Validated against a create record of the native path.
    ASSERT_EQ(providers.dispatch_create_infos.size(), 1u);
    EXPECT_EQ(providers.dispatch_create_infos[0].flags, HDR_AND_AUTO_EXPOSURE);
    EXPECT_EQ(providers.dispatch_create_infos[0].maxRenderSize.width, 1280u);
    EXPECT_EQ(providers.dispatch_create_infos[0].displaySize.width, 1920u);

    // Mask bit 26 negates the jitter; a built reactive mask is handed over; sharpening off.
    runtime_disabled_optimizations.store(1ull << 26);
    // On the native path a built mask is enough. The scaled path also asks for the reactive
    // setting, as the next test shows.
    upscaler->reactive_built = true;
    upscaler->reset_history = false;
    values.sharpness = 0.4f;
    values.sharpen = false;
    ASSERT_TRUE(Dispatch(Fsr3Path::Native, {1920, 1080}));
    const FfxVkPortableUpscaleDispatchInfo& next = providers.recorded_dispatches[1];
    EXPECT_FLOAT_EQ(next.jitterOffsetX, -0.25f);
    EXPECT_FLOAT_EQ(next.jitterOffsetY, 0.125f);
    EXPECT_EQ(next.reactiveMask.image, static_cast<VkImage>(upscaler->reactive_image.image.image));
    EXPECT_EQ(next.reactiveMask.format, VK_FORMAT_R8_UNORM);
    EXPECT_EQ(next.reactiveMask.width, 1280u);
    EXPECT_EQ(next.reactiveMask.state, FFX_VK_PORTABLE_STATE_GENERIC_READ);
    EXPECT_FLOAT_EQ(next.sharpness, 0.4f);
    // With sharpening off only the switch becomes 0, while the sharpness value is still passed on.
    // The DLSS frame has no such switch and gets a sharpness of 0 instead.
    EXPECT_EQ(next.enableSharpening, 0u);
    EXPECT_EQ(next.reset, 0u);
    EXPECT_EQ(next.frameCounter, 42u);
}

// Checks where the scaled path differs from the native one: it takes the colour at its own size,
// writes straight to the UI image, and uses the reactive mask only when the setting allows it.
TEST_F(UpscalerResourcesTest, TheScaledDispatchRecordWritesTheUiImage) {
    OrvexSettings::Values& values = OrvexSettings::Get();
    TakeCamera();
    ASSERT_TRUE(Ensure({1280, 720}, {2560, 1440}, false));
    upscaler->jitter_offset = {-0.375f, 0.0625f};
    // The mask counts as built from the start, so its absence from the first record is due to the
    // setting alone.
    upscaler->reactive_built = true;

    // Render, colour and output sizes are all different here, 1280, 1600 and 2560 wide, so each
    // width in the record shows which of them it was taken from.
    ASSERT_TRUE(Dispatch(Fsr3Path::Scaled, {1600, 900}));
    const FfxVkPortableUpscaleDispatchInfo& info = providers.recorded_dispatches.at(0);
    // Colour at its own size, and the depth described at the colour's size.
    EXPECT_EQ(info.color.width, 1600u);
    EXPECT_EQ(info.color.height, 900u);
    EXPECT_EQ(info.depth.width, 1600u);
    EXPECT_EQ(info.depth.height, 900u);
    EXPECT_EQ(info.motionVectors.width, 1280u);
    EXPECT_EQ(info.motionVectors.height, 720u);
    EXPECT_EQ(info.output.image, static_cast<VkImage>(ui_image));
    EXPECT_EQ(info.output.format, VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(info.output.width, 2560u);
    EXPECT_EQ(info.output.height, 1440u);
    EXPECT_EQ(info.output.usage,
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
    EXPECT_EQ(info.output.state, FFX_VK_PORTABLE_STATE_STORAGE);
    EXPECT_EQ(info.reactiveMask.image, VK_NULL_HANDLE) << "the reactive setting is off";
    EXPECT_FLOAT_EQ(info.jitterOffsetX, -0.375f);
    EXPECT_FLOAT_EQ(info.cameraFar, 3000.0f) << "outside title mode";
    // The test leaves the sharpness setting alone, so this is the value the settings start with.
    EXPECT_FLOAT_EQ(info.sharpness, 0.3f);
    EXPECT_EQ(info.renderSize.width, 1280u);
    EXPECT_EQ(info.upscaleSize.width, 2560u);
    EXPECT_EQ(providers.dispatch_create_infos.at(0).flags, 0u);

    // In title mode the camera's far plane; the reactive mask once the setting is on.
    values.is_brasmere = true;
    values.reactive = true;
    ASSERT_TRUE(Dispatch(Fsr3Path::Scaled, {1600, 900}));
    const FfxVkPortableUpscaleDispatchInfo& title = providers.recorded_dispatches.at(1);
    // Getting 100 back from 100 / 99 involves the small difference between that ratio and 1, which
    // loses digits in 32-bit floats. Hence a wider tolerance than for the near plane.
    EXPECT_NEAR(title.cameraFar, 100.0f, 0.01f);
    EXPECT_EQ(title.reactiveMask.image, static_cast<VkImage>(upscaler->reactive_image.image.image));
    EXPECT_EQ(title.frameCounter, info.frameCounter + 1);
}

// The native path remembers which issues it has reported, and the scaled path does not. Both set
// `failed` and return false whether or not anything is printed.
TEST_F(UpscalerResourcesTest, InvalidDispatchesAreToldOnceNativeAndEveryTimeScaled) {
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true));
    providers.dispatch_issues =
        FFX_VK_PORTABLE_ISSUE_NULL_HANDLE | FFX_VK_PORTABLE_ISSUE_FRAME_TIME;
    std::string printed;
    EXPECT_FALSE(Dispatch(Fsr3Path::Native, {1920, 1080}, &printed));
    EXPECT_EQ(printed, "Upscaler: dispatch invalid: null handle frame time\n");
    EXPECT_TRUE(upscaler->failed);
    // Validation comes before recording, so a dispatch with issues never reaches the command
    // buffer.
    EXPECT_TRUE(providers.recorded_dispatches.empty());
    // A preset change clears `failed`; the same issues again are not told again.
    OrvexSettings::Get().preset = 2;
    FrameStart();
    EXPECT_FALSE(upscaler->failed);
    ASSERT_TRUE(Ensure({1280, 720}, {1920, 1080}, true));
    EXPECT_FALSE(Dispatch(Fsr3Path::Native, {1920, 1080}, &printed));
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(upscaler->failed);

    for (int i = 0; i < 2; ++i) {
        // Cleared by hand so that the check at the end of the loop proves this very call set it
        // again.
        upscaler->failed = false;
        EXPECT_FALSE(Dispatch(Fsr3Path::Scaled, {1920, 1080}, &printed));
        EXPECT_EQ(printed, "Upscaler: scaled dispatch invalid: null handle frame time\n");
        EXPECT_TRUE(upscaler->failed);
    }

    // A recording the layer refuses.
    providers.dispatch_issues = 0;
    // Validation passes now and the recording itself fails. That has its own message, which is
    // printed on the native path even though its invalid dispatch was already reported.
    providers.record_result = FFX_VK_PORTABLE_ERROR_BACKEND;
    upscaler->failed = false;
    EXPECT_FALSE(Dispatch(Fsr3Path::Native, {1920, 1080}, &printed));
    EXPECT_EQ(printed, "Upscaler: FSR 3 dispatch failed\n");
    EXPECT_TRUE(upscaler->failed);
    upscaler->failed = false;
    EXPECT_FALSE(Dispatch(Fsr3Path::Scaled, {1920, 1080}, &printed));
    EXPECT_EQ(printed, "Upscaler: FSR 3 scaled dispatch failed\n");
    EXPECT_TRUE(upscaler->failed);
}

// Adds FSR 4 to the base fixture and calls RecordFsr4 directly, so the tests choose the sizes for
// each frame and need not run a whole upscale.
class UpscalerFsr4Test : public UpscalerResourcesTest {
protected:
    void SetUp() override {
        UpscalerResourcesTest::SetUp();
        providers.fsr4_capable = true;
        OrvexSettings::Get().upscaler = 2;
        // Starts a frame once the provider is both available and selected, so that the frame sees
        // FSR 4 as its provider. The camera is taken after that, as the frame record is checked
        // for its planes and field of view.
        FrameStart();
        TakeCamera();
    }

    bool Record(Size render, Size output, std::string* printed = nullptr) {
        // Small made-up handles, different for each image and view, so a swap shows up in the
        // record. Colour and depth both have the render size.
        const Vulkan::Fsr4Upscaler::Image color{reinterpret_cast<VkImage>(0x10),
                                                reinterpret_cast<VkImageView>(0x11), render[0],
                                                render[1]};
        const Vulkan::Fsr4Upscaler::Image depth{reinterpret_cast<VkImage>(0x20),
                                                reinterpret_cast<VkImageView>(0x21), render[0],
                                                render[1]};
        testing::internal::CaptureStdout();
        const bool ok = upscaler->RecordFsr4(command_buffer, color, depth, render[0], render[1],
                                             output[0], output[1], 9.0f);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = out;
        }
        return ok;
    }
};

TEST_F(UpscalerFsr4Test, TheFrameCarriesTheInputsTheCameraAndTheSettings) {
    OrvexSettings::Values& values = OrvexSettings::Get();
    values.preset = 3;
    // The preset is taken over when a frame starts, so this call is needed between changing the
    // setting and recording.
    FrameStart();
    ASSERT_TRUE(Ensure({960, 540}, {1920, 1080}, true));
    upscaler->jitter_offset = {0.25f, -0.375f};
    upscaler->reset_history = true;
    values.sharpness = 2.0f;
    values.fsr4_auto_exposure = false;
    ASSERT_TRUE(Record({960, 540}, {1920, 1080}));
    ASSERT_EQ(providers.fsr4_frames.size(), 1u);
    const Vulkan::Fsr4Upscaler::Frame& frame = providers.fsr4_frames[0];
    EXPECT_EQ(frame.command_buffer, static_cast<VkCommandBuffer>(command_buffer));
    EXPECT_EQ(frame.color.image, reinterpret_cast<VkImage>(0x10));
    EXPECT_EQ(frame.color.view, reinterpret_cast<VkImageView>(0x11));
    EXPECT_EQ(frame.depth.image, reinterpret_cast<VkImage>(0x20));
    EXPECT_EQ(frame.depth.width, 960u);
    EXPECT_EQ(frame.motion.image, static_cast<VkImage>(upscaler->motion_image.image.image));
    EXPECT_EQ(frame.motion.view, static_cast<VkImageView>(*upscaler->motion_image.view));
    EXPECT_EQ(frame.motion.width, 960u);
    EXPECT_EQ(frame.motion.height, 540u);
    EXPECT_EQ(frame.output.image, static_cast<VkImage>(upscaler->output_image.image.image));
    EXPECT_EQ(frame.output.view, static_cast<VkImageView>(*upscaler->output_image.view));
    EXPECT_EQ(frame.output.width, 1920u);
    EXPECT_EQ(frame.output.height, 1080u);
    EXPECT_EQ(frame.render_width, 960u);
    EXPECT_EQ(frame.render_height, 540u);
    EXPECT_EQ(frame.preset, 3) << "the frame's preset outside title mode";
    EXPECT_FLOAT_EQ(frame.jitter_x, 0.25f);
    EXPECT_FLOAT_EQ(frame.jitter_y, -0.375f);
    EXPECT_FLOAT_EQ(frame.frame_time_ms, 9.0f);
    EXPECT_NEAR(frame.camera_near, 1.0f, 1e-4);
    EXPECT_FLOAT_EQ(frame.camera_far, 3000.0f);
    EXPECT_NEAR(frame.fov_y, 2.0f * std::atan(1.0f / 1.5f), 1e-5);
    EXPECT_FLOAT_EQ(frame.sharpness, 1.0f);
    EXPECT_TRUE(frame.sharpen);
    EXPECT_TRUE(frame.reset);
    EXPECT_FALSE(frame.auto_exposure);

    // The jitter's sign: negated when exactly one of the setting and mask bit 26 asks for it.
    struct Sign {
        bool invert;
        u64 mask;
        f32 x;
    };
    // All four combinations, starting from a jitter of 0.25. When both ask for it the two
    // negations cancel and 0.25 comes out again. The last case leaves both off for the title-mode
    // part below. No frame is started in between, so both are read at each recording.
    for (const Sign& s : {Sign{true, 0, -0.25f}, Sign{false, 1ull << 26, -0.25f},
                          Sign{true, 1ull << 26, 0.25f}, Sign{false, 0, 0.25f}}) {
        values.fsr4_invert_jitter = s.invert;
        runtime_disabled_optimizations.store(s.mask);
        ASSERT_TRUE(Record({960, 540}, {1920, 1080}));
        EXPECT_FLOAT_EQ(providers.fsr4_frames.back().jitter_x, s.x) << s.invert << " " << s.mask;
    }

    // Title mode picks the preset from the sizes and takes the camera's far plane.
    values.is_brasmere = true;
    struct Title {
        Size render, output;
        int preset;
    };
    // The scales are 1 for preset 0, 2 for preset 3 and 1.5 for preset 5. The last case is 2
    // across but only 1.5 down and has to give 5, so a doubled width is not enough for preset 3.
    // The preset setting is still 3, so the results 0 and 5 show that title mode ignores it.
    for (const Title& t : {Title{{1920, 1080}, {1920, 1080}, 0}, Title{{960, 540}, {1920, 1080}, 3},
                           Title{{1280, 720}, {1920, 1080}, 5}, Title{{960, 720}, {1920, 1080}, 5}}) {
        ASSERT_TRUE(Record(t.render, t.output));
        EXPECT_EQ(providers.fsr4_frames.back().preset, t.preset) << t.render[0] << "x" << t.render[1];
        EXPECT_NEAR(providers.fsr4_frames.back().camera_far, 100.0f, 0.01f);
    }
}

// A notice is published as a bare pointer that a reader may load now and read later, so its text
// must stay in place and unchanged after newer notices replace it. The test keeps old pointers and
// reads them again at the end.
TEST_F(UpscalerFsr4Test, PublishedNoticesStayReadable) {
    ASSERT_TRUE(Ensure({1920, 1080}, {1920, 1080}, true));
    std::atomic<const char*>& notice = OrvexSettings::Get().upscaler_notice;

    // A text repeated every frame is published once.
    providers.fsr4_problems = {"model files missing"};
    ASSERT_TRUE(Record({1920, 1080}, {1920, 1080}));
    const char* first = notice.load();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "model files missing");
    ASSERT_TRUE(Record({1920, 1080}, {1920, 1080}));
    // The same pointer and not just equal text: a repeated problem must not make a new copy on
    // each frame.
    EXPECT_EQ(notice.load(), first);

    // Two texts alternating: every pointer ever published still reads as its text, long after
    // the provider overwrote its own buffer and far more than eight publications later.
    providers.fsr4_problems = {"first problem", "second problem"};
    providers.fsr4_frames.clear();
    std::vector<std::pair<const char*, std::string>> published;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(Record({1920, 1080}, {1920, 1080}));
        // The expected text is kept as a string of its own beside the pointer, so a later
        // overwrite of the published bytes cannot change both.
        published.emplace_back(notice.load(), i % 2 == 0 ? "first problem" : "second problem");
    }
    for (const auto& [pointer, text] : published) {
        // Checked first, since building a std::string from a null pointer is undefined. The
        // comparison waits until all 40 frames are recorded, because a buffer used again by a
        // later notice would still look right within the loop.
        ASSERT_NE(pointer, nullptr);
        EXPECT_EQ(std::string{pointer}, text);
    }
    EXPECT_STREQ(first, "model files missing");

    // No problem clears the notice; the same text after a provider switch cleared it shows again.
    providers.fsr4_problems.clear();
    ASSERT_TRUE(Record({1920, 1080}, {1920, 1080}));
    EXPECT_EQ(notice.load(), nullptr);
    providers.fsr4_problems = {"model files missing"};
    ASSERT_TRUE(Record({1920, 1080}, {1920, 1080}));
    // The text gets its earlier pointer back even after the two others were published 40 times in
    // between, so a known text is found again and not stored anew.
    EXPECT_EQ(notice.load(), first);
    OrvexSettings::Get().upscaler = 3;
    FrameStart();
    EXPECT_EQ(notice.load(), nullptr);
    // RecordFsr4 is called directly, whatever the setting now says. The text equals the last one
    // published, but the notice was cleared since, so comparing with the last text alone would
    // wrongly leave it empty.
    ASSERT_TRUE(Record({1920, 1080}, {1920, 1080}));
    EXPECT_EQ(notice.load(), first);
}

// Two kinds of failure: one leaves FSR 4 selected for the next frame, the other gives it up and
// selects FSR 3.1.
TEST_F(UpscalerFsr4Test, AFatalProblemFallsBackToFsr3) {
    ASSERT_TRUE(Ensure({1920, 1080}, {1920, 1080}, true));
    std::string printed;
    // A problem that may pass only returns false.
    providers.fsr4_result = false;
    providers.fsr4_problems = {"no free provider frame (-2)"};
    // Cleared so that the two halves can be told apart: a passing problem leaves it false, and the
    // fall-back sets it, because FSR 3.1 has no history of its own to continue from.
    upscaler->reset_history = false;
    EXPECT_FALSE(Record({1920, 1080}, {1920, 1080}, &printed));
    EXPECT_EQ(printed, "");
    EXPECT_EQ(OrvexSettings::Get().upscaler, 2);
    EXPECT_FALSE(upscaler->fsr4_failed);
    EXPECT_FALSE(upscaler->reset_history);

    providers.fsr4_fatal = true;
    providers.fsr4_problems = {"the GPU lacks INT8 dot product / compute derivative support"};
    EXPECT_FALSE(Record({1920, 1080}, {1920, 1080}, &printed));
    EXPECT_EQ(printed, "Upscaler: falling back to FSR 3.1\n");
    EXPECT_EQ(OrvexSettings::Get().upscaler, 1);
    EXPECT_TRUE(upscaler->fsr4_failed);
    EXPECT_TRUE(upscaler->reset_history);
    EXPECT_FALSE(upscaler->UseFsr4());
    // The reason stays published after the switch, so it can still be shown once FSR 3.1 has taken
    // over. Only the fall-back itself is printed.
    EXPECT_STREQ(OrvexSettings::Get().upscaler_notice.load(),
                 "the GPU lacks INT8 dot product / compute derivative support");
}

// The same arrangement for DLSS. No camera is taken here, as these tests check no camera values in
// the DLSS frame.
class UpscalerDlssTest : public UpscalerResourcesTest {
protected:
    void SetUp() override {
        UpscalerResourcesTest::SetUp();
        providers.dlss_present = true;
        OrvexSettings::Get().upscaler = 5;
        FrameStart();
    }

    // Unlike the FSR 4 helper this passes the colour range too, because it is part of what the
    // feature is made for. The resources also carry their format and aspect.
    bool Record(Size render, Size output, bool hdr, std::string* printed = nullptr) {
        const Vulkan::Dlss::Resource color{reinterpret_cast<VkImage>(0x10),
                                           reinterpret_cast<VkImageView>(0x11),
                                           VK_FORMAT_R16G16B16A16_SFLOAT, VK_IMAGE_ASPECT_COLOR_BIT,
                                           render[0], render[1]};
        const Vulkan::Dlss::Resource depth{reinterpret_cast<VkImage>(0x20),
                                           reinterpret_cast<VkImageView>(0x21),
                                           VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT,
                                           render[0], render[1]};
        testing::internal::CaptureStdout();
        const bool ok = upscaler->RecordDlss(command_buffer, color, depth, render[0], render[1],
                                             output[0], output[1], 14.0f, hdr);
        const std::string out = testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = out;
        }
        return ok;
    }
};

// Records three frames: the first makes the feature, the second reuses it, and the third replaces
// it because the colour range changed.
TEST_F(UpscalerDlssTest, TheFeatureIsMadeForItsSizesAndTheFrameCarriesTheInputs) {
    ASSERT_TRUE(upscaler->UseDlss());
    ASSERT_TRUE(Ensure({960, 540}, {1920, 1080}, true));
    upscaler->jitter_offset = {0.125f, 0.25f};
    // Cleared after EnsureResources set it, so the later check shows that making the feature sets
    // it again.
    upscaler->reset_history = false;
    OrvexSettings::Get().sharpness = 0.6f;
    ASSERT_TRUE(Record({960, 540}, {1920, 1080}, true));
    // The first frame makes the feature, after the released one, and starts a new history.
    ASSERT_EQ(providers.dlss_created.size(), 1u);
    // The scale is 1920 / 960 = 2. The expected quality comes from the same function the upscaler
    // can use, so this checks the scale and not which quality belongs to it.
    const Vulkan::Dlss::FeatureDesc expected{960, 540, 1920, 1080, Vulkan::Dlss::QualityForScale(2.0f),
                                             true};
    EXPECT_EQ(providers.dlss_created[0], expected);
    // The release is called before creation even when there is no feature yet, so the count is one
    // ahead of what was really replaced.
    EXPECT_EQ(providers.dlss_released, 1);
    EXPECT_TRUE(upscaler->reset_history);
    ASSERT_EQ(providers.dlss_frames.size(), 1u);
    const Vulkan::Dlss::Frame& frame = providers.dlss_frames[0];
    EXPECT_EQ(frame.color.image, reinterpret_cast<VkImage>(0x10));
    EXPECT_EQ(frame.color.format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(frame.depth.view, reinterpret_cast<VkImageView>(0x21));
    EXPECT_EQ(frame.depth.aspect_mask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_DEPTH_BIT));
    EXPECT_EQ(frame.motion_vectors.image, static_cast<VkImage>(upscaler->motion_image.image.image));
    EXPECT_EQ(frame.motion_vectors.view, static_cast<VkImageView>(*upscaler->motion_image.view));
    EXPECT_EQ(frame.motion_vectors.format, VK_FORMAT_R16G16_SFLOAT);
    EXPECT_EQ(frame.motion_vectors.aspect_mask,
              static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(frame.motion_vectors.width, 960u);
    EXPECT_EQ(frame.motion_vectors.height, 540u);
    EXPECT_EQ(frame.output.image, static_cast<VkImage>(upscaler->output_image.image.image));
    EXPECT_EQ(frame.output.format, VK_FORMAT_R16G16B16A16_SFLOAT);
    EXPECT_EQ(frame.output.width, 1920u);
    EXPECT_EQ(frame.output.height, 1080u);
    EXPECT_FLOAT_EQ(frame.jitter_x, 0.125f);
    EXPECT_FLOAT_EQ(frame.jitter_y, 0.25f);
    // The reset reaches the very frame that made the feature, so creation has to come before the
    // frame record is filled in.
    EXPECT_TRUE(frame.reset);
    EXPECT_FLOAT_EQ(frame.frame_time, 14.0f);
    EXPECT_FLOAT_EQ(frame.sharpness, 0.6f);

    // The same sizes keep the feature; sharpening off sends 0; bit 26 negates the jitter.
    upscaler->reset_history = false;
    OrvexSettings::Get().sharpen = false;
    runtime_disabled_optimizations.store(1ull << 26);
    ASSERT_TRUE(Record({960, 540}, {1920, 1080}, true));
    EXPECT_EQ(providers.dlss_created.size(), 1u);
    EXPECT_FALSE(upscaler->reset_history);
    EXPECT_FLOAT_EQ(providers.dlss_frames.back().sharpness, 0.0f);
    EXPECT_FLOAT_EQ(providers.dlss_frames.back().jitter_x, -0.125f);
    EXPECT_FALSE(providers.dlss_frames.back().reset);
    // Another colour range is another feature.
    ASSERT_TRUE(Record({960, 540}, {1920, 1080}, false));
    ASSERT_EQ(providers.dlss_created.size(), 2u);
    EXPECT_FALSE(providers.dlss_created[1].hdr);
    EXPECT_EQ(providers.dlss_released, 2);
    EXPECT_TRUE(upscaler->reset_history);
}

// Either step may fail, creation or evaluation, and both have to end the same way: one message,
// the setting back at 1, and DLSS blocked by dlss_failed.
TEST_F(UpscalerDlssTest, AFailureFallsBackToFsr3ForTheRun) {
    ASSERT_TRUE(Ensure({960, 540}, {1920, 1080}, true));
    struct Case {
        bool create_ok, evaluate_ok;
    };
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.create_ok ? "evaluation fails" : "creation fails");
        // The fall-back of the previous round changed the setting and set dlss_failed, so both are
        // put back along with the history flag. Without this the second case would start from the
        // state the first one left.
        OrvexSettings::Get().upscaler = 5;
        upscaler->dlss_failed = false;
        upscaler->reset_history = false;
        providers.dlss_create_ok = c.create_ok;
        providers.dlss_evaluate_ok = c.evaluate_ok;
        std::string printed;
        EXPECT_FALSE(Record({960, 540}, {1920, 1080}, true, &printed));
        EXPECT_EQ(printed, "Upscaler: DLSS failed; falling back to FSR 3.1\n");
        EXPECT_EQ(OrvexSettings::Get().upscaler, 1);
        EXPECT_TRUE(upscaler->dlss_failed);
        EXPECT_TRUE(upscaler->reset_history);
        EXPECT_FALSE(upscaler->UseDlss());
        // The list is not emptied between the rounds, so the creation failure has to come first:
        // it leaves no frame behind. The second round then adds one, as the fake keeps the frame
        // even when it reports a failed evaluation.
        EXPECT_EQ(providers.dlss_frames.empty(), !c.create_ok) << "no evaluation without a feature";
    }
}

// The time of the last run is set by hand before each measurement, so the cases need no sleeping
// and do not depend on each other.
TEST_F(UpscalerResourcesTest, TheFrameTimeIsTheTimeSinceTheLastRun) {
    EXPECT_FLOAT_EQ(upscaler->FrameTime(), 16.6f) << "no earlier run";
    upscaler->last_run_time = std::chrono::steady_clock::now() - std::chrono::milliseconds{50};
    const f32 ms = upscaler->FrameTime();
    // The steady clock never runs backwards, so at least 50 ms have passed. The upper bound leaves
    // room for a slow machine.
    EXPECT_GE(ms, 50.0f);
    EXPECT_LT(ms, 200.0f);
    upscaler->last_run_time = std::chrono::steady_clock::now() - std::chrono::milliseconds{250};
    EXPECT_FLOAT_EQ(upscaler->FrameTime(), 16.6f) << "a pause is not a frame";
    // A last run in the future gives a negative time, which must not reach a provider; the default
    // of 16.6 ms is used instead.
    upscaler->last_run_time = std::chrono::steady_clock::now() + std::chrono::seconds{1};
    EXPECT_FLOAT_EQ(upscaler->FrameTime(), 16.6f);
}

} // namespace
