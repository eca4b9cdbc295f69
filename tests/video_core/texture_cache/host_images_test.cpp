// Host images on the validated software device: what an image is made with, the barriers that
// bring it into a layout, and the views found and made on it.
#include <gtest/gtest.h>

#include "tests/video_core/texture_cache/host_image_fixture.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace HostImageTest {
namespace {

using Layout = vk::ImageLayout;
using Access = vk::AccessFlagBits2;
using Stage = vk::PipelineStageFlagBits2;
using VideoCore::Image;
using VideoCore::ImageBarrierList;
using VideoCore::SubresourceRange;

// Makes images through the fixture, then compares their fields and their current backing with what
// the description or the device calls for. The storage test asks the device itself through
// AskDevice, and both barrier tests check their lists through ExpectBarriers. Within a barrier or
// view test the order of calls matters: each GetBarriers or FindView call changes the layout
// state, backing or last match that the next one starts from.
class HostImagesTest : public HostImageFixture {};

TEST_F(HostImagesTest, AnUndefinedFormatMakesNoHostObject) {
    // Made before the empty image so that its uid and that of `next` enclose it: if the empty
    // image took a uid, `next` would be two above this one, not one.
    Image* made = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Unorm, 8, 8));
    Image* empty = MakeImage(ColorInfo(vk::Format::eUndefined, 8, 8));
    EXPECT_EQ(empty->uid, 0u);
    EXPECT_TRUE(empty->backing_images.empty());
    EXPECT_EQ(empty->backing, nullptr);
    EXPECT_FALSE(empty->GetImage());
    EXPECT_EQ(empty->flags, 0x7u);
    EXPECT_EQ(empty->cpu_addr, 0x10000u);
    // The guest range is kept although there is no backing: 8 * 8 * 16 is 1024 bytes, so the range
    // ends at 0x10400.
    EXPECT_EQ(empty->cpu_addr_end, 0x10000u + 8 * 8 * 16);

    Image* next = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Unorm, 8, 8));
    EXPECT_NE(made->uid, 0u);
    EXPECT_EQ(next->uid, made->uid + 1) << "the empty image takes no uid";
    EXPECT_TRUE(next->GetImage());
}

TEST_F(HostImagesTest, UsageAspectAndSamplesByKind) {
    using Usage = vk::ImageUsageFlagBits;
    VideoCore::ImageInfo color_info = ColorInfo(vk::Format::eR8G8B8A8Unorm, 16, 16);
    // Set before the image is made, since both the mip chain and the list of per-level hashes take
    // their length from it.
    color_info.resources.levels = 3;
    Image* color = MakeImage(color_info);
    EXPECT_TRUE(color->usage_flags & Usage::eStorage);
    EXPECT_TRUE(color->usage_flags & Usage::eColorAttachment);
    EXPECT_FALSE(color->usage_flags & Usage::eDepthStencilAttachment);
    EXPECT_EQ(color->aspect_mask, vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor});
    EXPECT_TRUE(color->format_features & vk::FormatFeatureFlagBits2::eColorAttachment);
    EXPECT_EQ(color->mip_hashes.size(), 3u);
    const vk::ImageCreateInfo& ci = color->backing->image.image_ci;
    EXPECT_TRUE(ci.flags & vk::ImageCreateFlagBits::eMutableFormat);
    EXPECT_TRUE(ci.flags & vk::ImageCreateFlagBits::eExtendedUsage);
    EXPECT_EQ(ci.mipLevels, 3u);
    EXPECT_GT(color->backing->image.allocation_size, 0u);

    Image* depth = MakeImage(DepthInfo(vk::Format::eD32SfloatS8Uint, 16, 16));
    // Compared as a whole, not bit by bit, so a depth image that gained Storage or colour
    // attachment usage fails too.
    EXPECT_EQ(depth->usage_flags, Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                                      Usage::eDepthStencilAttachment);
    EXPECT_EQ(depth->aspect_mask, vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil);
    EXPECT_TRUE(depth->format_features & vk::FormatFeatureFlagBits2::eDepthStencilAttachment);
    Image* depth_only = MakeImage(DepthInfo(vk::Format::eD32Sfloat, 16, 16));
    EXPECT_EQ(depth_only->aspect_mask, vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth});

    VideoCore::ImageInfo block_info = ColorInfo(vk::Format::eBc1RgbaUnormBlock, 16, 16);
    block_info.props.is_block = true;
    Image* block = MakeImage(block_info);
    // The exact set again: a block-compressed image keeps Storage but is never a colour
    // attachment.
    EXPECT_EQ(block->usage_flags, Usage::eTransferSrc | Usage::eTransferDst | Usage::eSampled |
                                      Usage::eStorage);

    VideoCore::ImageInfo volume_info = ColorInfo(vk::Format::eR8G8B8A8Unorm, 8, 8);
    volume_info.type = AmdGpu::ImageType::Color3D;
    volume_info.props.is_volume = true;
    volume_info.size.depth = 4;
    Image* volume = MakeImage(volume_info);
    // Vulkan needs this flag before 2D or 2D array views can be made on the slices of a 3D image.
    EXPECT_TRUE(volume->backing->image.image_ci.flags & vk::ImageCreateFlagBits::e2DArrayCompatible);
    EXPECT_EQ(volume->backing->image.image_ci.extent.depth, 4u);

    Image* four = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Unorm, 16, 16, 4));
    // `supported_samples` is a mask of all counts the device takes, so one bit is tested; the
    // create info names the single count in use.
    EXPECT_TRUE(four->supported_samples & vk::SampleCountFlagBits::e4);
    EXPECT_EQ(four->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
}

// What the device answers for a colour image of `format` with and without Storage, asked with
// the flags host images are made with.
struct StorageAnswer {
    vk::Result with_storage;
    vk::Result without_storage;
    vk::SampleCountFlags samples_with;
    vk::SampleCountFlags samples_without;
};

// Takes format, type and flags from the image as it was made, so both answers are for the same
// kind of image and differ only in the Storage bit.
StorageAnswer AskDevice(const Vulkan::Instance& instance, const vk::ImageCreateInfo& made) {
    const auto query = [&](vk::ImageUsageFlags usage, vk::SampleCountFlags& samples) {
        const vk::PhysicalDeviceImageFormatInfo2 info{made.format, made.imageType,
                                                      vk::ImageTiling::eOptimal, usage, made.flags};
        vk::ImageFormatProperties2 properties{};
        // The pointer overload hands back the result as a value, so an unsupported format can be
        // told apart here and doesn't throw.
        const vk::Result result = instance.GetPhysicalDevice().getImageFormatProperties2(&info, &properties);
        samples = properties.imageFormatProperties.sampleCounts;
        return result;
    };
    // Storage is added first and stripped for the second query, so both questions are the same
    // whether or not the image kept it.
    const vk::ImageUsageFlags usage = made.usage | vk::ImageUsageFlagBits::eStorage;
    StorageAnswer answer{};
    answer.with_storage = query(usage, answer.samples_with);
    answer.without_storage =
        query(usage & ~vk::ImageUsageFlagBits::eStorage, answer.samples_without);
    return answer;
}

// Every colour format of the device's table that it samples and renders: Storage is kept where the
// device takes it, else dropped, and the sample counts are those of the usage the image keeps.
TEST_F(HostImagesTest, StorageOnlyWhereTheDeviceTakesIt) {
    int checked = 0;
    for (const auto& entry : Vulkan::LiverpoolToVK::SurfaceFormats()) {
        // Both features must be present, hence the comparison with the whole mask below: a format
        // that can be sampled but not rendered is skipped.
        const vk::FormatFeatureFlags2 needed = vk::FormatFeatureFlagBits2::eColorAttachment |
                                               vk::FormatFeatureFlagBits2::eSampledImage;
        // An undefined format has to be skipped before anything is made, because its image has a
        // null `backing`, which the loop body dereferences.
        if (entry.vk_format == vk::Format::eUndefined ||
            (instance->GetFormatFeatureFlags(entry.vk_format) & needed) != needed ||
            Vulkan::FormatAspectMask(entry.vk_format) !=
                vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor}) {
            continue;
        }
        SCOPED_TRACE(vk::to_string(entry.vk_format));
        Image* image = MakeImage(ColorInfo(entry.vk_format, 16, 16));
        const vk::ImageCreateInfo& made = image->backing->image.image_ci;
        const StorageAnswer answer = AskDevice(*instance, made);
        EXPECT_EQ(made.usage, image->usage_flags);
        if (answer.with_storage == vk::Result::eSuccess) {
            EXPECT_TRUE(image->usage_flags & vk::ImageUsageFlagBits::eStorage);
            // The counts are read only after their own query succeeded; those of a failed query
            // mean nothing.
            EXPECT_EQ(image->supported_samples, answer.samples_with);
        } else {
            // Only "format not supported" counts as the device refusing Storage. Another error,
            // such as running out of memory, ends the test instead of passing for a refusal.
            ASSERT_EQ(answer.with_storage, vk::Result::eErrorFormatNotSupported);
            ASSERT_EQ(answer.without_storage, vk::Result::eSuccess);
            EXPECT_FALSE(image->usage_flags & vk::ImageUsageFlagBits::eStorage);
            EXPECT_EQ(image->supported_samples, answer.samples_without);
        }
        EXPECT_TRUE(image->usage_flags & vk::ImageUsageFlagBits::eColorAttachment);
        ++checked;
        // Frees this format's image before the next is made. `image` and `made` dangle from here
        // on, so this has to stay the last step of the loop body.
        images.clear();
    }
    // Without this the test would pass having checked nothing if the filter skipped the whole
    // table.
    EXPECT_GT(checked, 0) << "no colour format in the device's table";
}

// ---- Barriers ----

struct Expected {
    // Holds the source side and the range of a barrier. The new layout isn't compared; the tests
    // look at the image's state after the call instead.
    Layout old_layout;
    vk::AccessFlags2 src_access;
    u32 level, level_count, layer, layer_count;
};

// Compares by position, so the order of the barriers is part of what is expected, not just their
// set.
void ExpectBarriers(const ImageBarrierList& barriers, const std::vector<Expected>& expected,
                    const Image& image) {
    // Keeps the indexing below in bounds. A failed ASSERT returns from this helper only, and the
    // calling test goes on.
    ASSERT_EQ(barriers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const vk::ImageMemoryBarrier2& b = barriers[i];
        EXPECT_EQ(b.oldLayout, expected[i].old_layout);
        EXPECT_EQ(b.srcAccessMask, expected[i].src_access);
        EXPECT_EQ(b.subresourceRange.baseMipLevel, expected[i].level);
        EXPECT_EQ(b.subresourceRange.levelCount, expected[i].level_count);
        EXPECT_EQ(b.subresourceRange.baseArrayLayer, expected[i].layer);
        EXPECT_EQ(b.subresourceRange.layerCount, expected[i].layer_count);
        EXPECT_EQ(b.image, image.GetImage());
        EXPECT_EQ(b.subresourceRange.aspectMask, image.aspect_mask);
        // Ignored on both sides means that the barrier transfers no ownership between queue
        // families.
        EXPECT_EQ(b.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
        EXPECT_EQ(b.dstQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    }
}

TEST_F(HostImagesTest, WholeImageBarriersOnlyWhereNeeded) {
    Image* image = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Unorm, 8, 8));
    // While the image has one state for all its subresources, its barrier covers them with the
    // "remaining" constants, not with explicit counts.
    constexpr u32 ALL_LEVELS = VK_REMAINING_MIP_LEVELS;
    constexpr u32 ALL_LAYERS = VK_REMAINING_ARRAY_LAYERS;
    struct Step {
        const char* name;
        Layout layout;
        vk::AccessFlags2 access;
        std::vector<Expected> barriers;
    };
    // The steps share one image, so each old layout and source access is what the step before
    // left. Repeating a read in the same layout needs no barrier, but repeating a write does,
    // since the second write must wait for the first even though the layout stays.
    const std::vector<Step> steps = {
        {"first read", Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
         {{Layout::eUndefined, Access::eNone, 0, ALL_LEVELS, 0, ALL_LAYERS}}},
        {"same read again", Layout::eShaderReadOnlyOptimal, Access::eShaderRead, {}},
        {"transfer write", Layout::eTransferDstOptimal, Access::eTransferWrite,
         {{Layout::eShaderReadOnlyOptimal, Access::eShaderRead, 0, ALL_LEVELS, 0, ALL_LAYERS}}},
        {"the same write again", Layout::eTransferDstOptimal, Access::eTransferWrite,
         {{Layout::eTransferDstOptimal, Access::eTransferWrite, 0, ALL_LEVELS, 0, ALL_LAYERS}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ImageBarrierList barriers;
        image->GetBarriers(barriers, step.layout, step.access, Stage::eAllCommands);
        ExpectBarriers(barriers, step.barriers, *image);
        // Checked after steps without a barrier as well: the recorded state must match the request
        // either way, as the next step's source comes from it.
        EXPECT_EQ(image->backing->state.layout, step.layout);
        EXPECT_EQ(image->backing->state.access, step.access);
    }
}

TEST_F(HostImagesTest, PartialBarriersSplitAndWholeOnesMerge) {
    VideoCore::ImageInfo info = ColorInfo(vk::Format::eR8G8B8A8Unorm, 16, 16);
    info.resources.levels = 4;
    info.resources.layers = 4;
    Image* image = MakeImage(info);
    ImageBarrierList barriers;
    // The range starts at level 1, layer 2 and spans one level and two layers, so it yields one
    // barrier for (1, 2) and one for (1, 3).
    image->GetBarriers(barriers, Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
                       Stage::eFragmentShader, SubresourceRange{1, 2, 1, 2});
    ExpectBarriers(barriers, {{Layout::eUndefined, Access::eNone, 1, 1, 2, 1},
                              {Layout::eUndefined, Access::eNone, 1, 1, 3, 1}},
                   *image);
    // The first partial request splits the single state into one per subresource: 4 levels by 4
    // layers make 16.
    ASSERT_EQ(image->backing->subresource_states.size(), 16u);
    EXPECT_EQ(image->GetSubresourceState(1, 2).layout, Layout::eShaderReadOnlyOptimal);
    EXPECT_EQ(image->GetSubresourceState(1, 1).layout, Layout::eUndefined);

    // A range covering every level and layer is the whole image.
    barriers.clear();
    // The states still differ when this call starts, so it emits one barrier per subresource: 16
    // less the two already in this layout with this access leaves 14. Only then do the states
    // merge into one.
    image->GetBarriers(barriers, Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
                       Stage::eFragmentShader, SubresourceRange{0, 0, 4, 4});
    ASSERT_EQ(barriers.size(), 14u) << "the two subresources already read need none";
    for (const auto& barrier : barriers) {
        EXPECT_EQ(barrier.oldLayout, Layout::eUndefined);
        EXPECT_EQ(barrier.subresourceRange.levelCount, 1u);
        EXPECT_EQ(barrier.subresourceRange.layerCount, 1u);
        EXPECT_FALSE(barrier.subresourceRange.baseMipLevel == 1 &&
                     barrier.subresourceRange.baseArrayLayer >= 2);
    }
    EXPECT_EQ(barriers.front().subresourceRange.baseMipLevel, 0u) << "levels outer, layers inner";
    EXPECT_EQ(barriers[1].subresourceRange.baseArrayLayer, 1u);
    EXPECT_TRUE(image->backing->subresource_states.empty()) << "back to one state";
    EXPECT_EQ(image->backing->state.layout, Layout::eShaderReadOnlyOptimal);

    barriers.clear();
    // No range means the whole image. An empty list shows that the merged state stands for all 16
    // subresources, including the two that the previous call skipped.
    image->GetBarriers(barriers, Layout::eShaderReadOnlyOptimal, Access::eShaderRead,
                       Stage::eFragmentShader);
    EXPECT_TRUE(barriers.empty());
}

// ---- Views ----

TEST_F(HostImagesTest, FindViewReusesEqualDescriptions) {
    Image* image = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Unorm, 16, 16));
    // The two descriptions differ in format alone, which is enough to need a view of its own.
    VideoCore::ImageViewInfo first{};
    VideoCore::ImageViewInfo second{};
    second.format = vk::Format::eR8G8B8A8Srgb;

    // Views move when the slots grow: keep handles, not references.
    const vk::ImageView a = image->FindView(first).Handle();
    const vk::ImageView b = image->FindView(second).Handle();
    EXPECT_NE(a, b);
    EXPECT_EQ(image->backing->view_infos.size(), 2u);
    EXPECT_EQ(image->backing->last_view, 0u) << "a new view leaves the last match as it was";
    // A match moves `last_view` to its index, here 1, whereas making the view left it at 0.
    EXPECT_EQ(image->FindView(second).Handle(), b);
    EXPECT_EQ(image->backing->last_view, 1u);
    EXPECT_EQ(image->FindView(first).Handle(), a);
    EXPECT_EQ(image->backing->last_view, 0u);
    EXPECT_EQ(image->backing->view_infos.size(), 2u) << "no view made for a known description";
    // `view_ids` runs parallel to `view_infos`: entry 1 of both belongs to the second description,
    // and the id leads to the view in the shared slots.
    EXPECT_EQ(views[image->backing->view_ids[1]].info, second);
}

TEST_F(HostImagesTest, FindViewSwitchesBackToTheImagesOwnSampleCount) {
    Image* image = MakeImage(ColorInfo(vk::Format::eR8G8B8A8Unorm, 8, 8, 4));
    // Moves the four-sample image to a backing of one sample, so that its current backing is no
    // longer the first in `backing_images`.
    runtime->SetBackingSamples(image, 1, false);
    ASSERT_EQ(image->backing->num_samples, 1u);
    VideoCore::ImageViewInfo info{};
    info.type = AmdGpu::ImageType::Color2DMsaa;

    image->FindView(info, false);
    EXPECT_EQ(image->backing->num_samples, 1u) << "targets keep the current backing";
    // The view just made went to the one-sample backing, so the first backing still has none.
    EXPECT_EQ(image->backing_images.front().view_infos.size(), 0u);

    image->FindView(info, true);
    EXPECT_EQ(image->backing->num_samples, 4u);
    // The switch returns to the backing the image was made with instead of adding another of four
    // samples.
    EXPECT_EQ(image->backing, &image->backing_images.front());
    // The same description was already used on the one-sample backing, yet that view isn't reused:
    // the lookup made a new one here.
    EXPECT_EQ(image->backing->view_infos.size(), 1u) << "views belong to their backing";
    Finish();
}

} // namespace
} // namespace HostImageTest
