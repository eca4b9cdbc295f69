// The presenter's raw dumps on the software driver: each file sized by its image's format and
// written whole under its name or not at all, never through a link planted at the name, with an
// Error line when it cannot be written.
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_screenshot.h"
#include "video_core/texture_cache/image.h"

namespace {

namespace fs = std::filesystem;

class RawDumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
    }
    void TearDown() override {
        scheduler->Finish();
        images.clear();
        scheduler.reset();
    }

    // An image cleared to `value` in every channel and left in the transfer-source layout.
    vk::Image MakeImage(vk::Format format, u32 width, u32 height, float value) {
        VideoCore::UniqueImage& image =
            images.emplace_back(instance->GetDevice(), instance->GetAllocator(), *scheduler);
        image.Create(vk::ImageCreateInfo{
            {}, vk::ImageType::e2D, format, vk::Extent3D{width, height, 1}, 1, 1,
            vk::SampleCountFlagBits::e1, vk::ImageTiling::eOptimal,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst});
        const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        const auto barrier = [&](vk::ImageLayout from, vk::ImageLayout to) {
            const vk::ImageMemoryBarrier2 b{vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eMemoryWrite,
                                            vk::PipelineStageFlagBits2::eAllCommands,
                                            vk::AccessFlagBits2::eMemoryRead | vk::AccessFlagBits2::eMemoryWrite,
                                            from, to, VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                            image.image, range};
            cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, b});
        };
        barrier(vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmd.clearColorImage(image.image, vk::ImageLayout::eTransferDstOptimal,
                            vk::ClearColorValue{std::array<float, 4>{value, value, value, value}}, range);
        barrier(vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eTransferSrcOptimal);
        return image.image;
    }

    // One raw dump into `folder`, after the GPU and the priority thread are done with it; returns
    // what was printed on stdout and on stderr, where the log's lines go.
    std::pair<std::string, std::string> Dump(const std::string& folder, vk::Image image, vk::Format format,
                                             u32 width, u32 height) {
        const orvex::test::ScopedEnv env{"ORVEX_DUMP_DIR", folder.c_str()};
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        Vulkan::DumpRaw(*instance, *scheduler, scheduler->CommandBuffer(), image,
                        vk::ImageLayout::eTransferSrcOptimal, format, width, height, "display", 7);
        std::promise<void> written;
        scheduler->DeferPriorityOperation([&written] { written.set_value(); });
        scheduler->Finish();
        written.get_future().wait();
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::vector<VideoCore::UniqueImage> images;
};

TEST_F(RawDumpTest, TexelsAreSizedByTheFormat) {
    orvex::test::TempDir dir;
    const vk::Image wide = MakeImage(vk::Format::eR16G16B16A16Sfloat, 64, 32, 0.5f);
    const auto [out, err] = Dump(dir.path(), wide, vk::Format::eR16G16B16A16Sfloat, 64, 32);
    EXPECT_EQ(out, "");
    const std::string file = dir / "display_007_64x32.raw";
    const std::string bytes = orvex::test::ReadFile(file);
    ASSERT_EQ(bytes.size(), 64u * 32 * 8) << "eight bytes a texel";
    u16 half;
    std::memcpy(&half, bytes.data() + bytes.size() - 2, 2);
    EXPECT_EQ(half, 0x3800) << "the last texel's alpha is 0.5";

    // A format the dumps do not cover is skipped with one line.
    const vk::Image single = MakeImage(vk::Format::eR32Sfloat, 16, 16, 1.0f);
    fs::remove(file);
    const auto skipped = Dump(dir.path(), single, vk::Format::eR32Sfloat, 16, 16);
    EXPECT_EQ(skipped.first, "Dump: display in R32Sfloat is not dumped\n");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(RawDumpTest, ALinkAtTheNameIsReplacedAndAFailureIsAnErrorLine) {
    orvex::test::TempDir dir;
    const std::string outside = dir.Write("outside", "precious");
    const std::string file = dir / "display_007_16x16.raw";
    fs::create_symlink(outside, file);
    const vk::Image image = MakeImage(vk::Format::eB8G8R8A8Unorm, 16, 16, 1.0f);
    Dump(dir.path(), image, vk::Format::eB8G8R8A8Unorm, 16, 16);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(fs::file_size(file), 16u * 16 * 4);
    EXPECT_EQ(orvex::test::ReadFile(outside), "precious");

    // A folder as long as the environment makes it keeps the whole name; one that is missing is
    // an Error line naming the file.
    std::string folder = dir.path();
    while (folder.size() < 600) {
        folder += "/" + std::string(100, 'd');
    }
    fs::create_directories(folder);
    Dump(folder, image, vk::Format::eB8G8R8A8Unorm, 16, 16);
    EXPECT_EQ(fs::file_size(folder + "/display_007_16x16.raw"), 16u * 16 * 4);
    const std::string missing = dir / "missing";
    const auto [out, err] = Dump(missing, image, vk::Format::eB8G8R8A8Unorm, 16, 16);
    EXPECT_THAT(err, testing::HasSubstr("Dump: cannot write " + missing +
                                        "/display_007_16x16.raw: No such file or directory"));
    EXPECT_FALSE(fs::exists(missing));
}

} // namespace
