// The transfer runtime on the software driver with synchronisation validation on: every test ends
// with no validation message. Contents are checked by reading them back through host buffers.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "tests/video_core/renderer_vulkan/counting_profiler.h"
#include "tests/video_core/renderer_vulkan/validation_messages.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_memory_allocator.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"

namespace {

using VideoCore::Buffer;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
using VideoCore::SubresourceRange;
using Flags = vk::AccessFlagBits2;
using Stage = vk::PipelineStageFlagBits2;
using Layout = vk::ImageLayout;

// One instance with the validation layer (synchronisation checks on) for the whole program, and
// every validation message it reports.
struct ValidatedDevice {
    ValidatedDevice() {
        instance = std::make_unique<Vulkan::Instance>(-1, true);
        const vk::Result result =
            validation.Install(instance->GetInstance(), vk::DebugUtilsMessageTypeFlagBitsEXT::eGeneral |
                                                            vk::DebugUtilsMessageTypeFlagBitsEXT::eValidation);
        // A constructor cannot use the fatal ASSERT form, which returns from the function, so a
        // failed install is recorded and the run goes on.
        EXPECT_EQ(result, vk::Result::eSuccess) << "no debug messenger: " << vk::to_string(result);
    }

    // Taking the messages also empties the list. The test that provokes a message on purpose
    // depends on this to pass the check in TearDown.
    std::vector<std::string> TakeMessages() {
        return validation.Take();
    }

    // Declared before the message collector, so it is destroyed after it and the instance outlives
    // the messenger installed on it.
    std::unique_ptr<Vulkan::Instance> instance;
    VulkanTest::ValidationMessages validation;
};

// Built on first use and then shared, so the cost of an instance with validation is paid once.
// Messages therefore have to be taken after each test, or they would be blamed on the next.
ValidatedDevice& Device() {
    static ValidatedDevice device;
    return device;
}

// Copies between sample counts with a resolve, in place of the fragment-shader pass: from the
// layouts the runtime hands over and back to them. Colour-to-depth draws are only noted.
class ResolvingBlitHelper final : public VideoCore::BlitHelper {
public:
    ResolvingBlitHelper(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_)
        : BlitHelper{instance, scheduler_}, scheduler{scheduler_} {}

    struct DepthDraw {
        u32 width, height, samples;
        vk::Format src_format, dst_format;
        vk::Image src, dst;
    };

    void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 samples, vk::Format src_format,
                                   vk::Format dst_format, vk::Image src, vk::Image dst) override {
        // Noted at the moment of the call, not when the command buffer is recorded, so a test can
        // look at the entry before the GPU has finished. Both images stay in the layouts the
        // runtime gave them.
        depth_draws.push_back({width, height, samples, src_format, dst_format, src, dst});
    }

    void CopyBetweenMsImages(u32 width, u32 height, u32, vk::Format, bool src_msaa, vk::Image src,
                             vk::Image dst) override {
        // A resolve goes from many samples to one and has no reverse. For the other direction the
        // failed assertion returns here, with nothing counted or recorded.
        ASSERT_TRUE(src_msaa) << "the fake only copies from multisampled images";
        ++copies;
        // The arguments are captured by value because the lambda may run after this call has
        // returned.
        scheduler.Record([=](vk::CommandBuffer cmdbuf) {
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            // The source arrives ready for sampling and the destination as a colour attachment. A
            // resolve needs transfer layouts, and the first barrier scopes name the uses the
            // runtime prepared for.
            const std::array before{
                vk::ImageMemoryBarrier2{Stage::eFragmentShader, Flags::eShaderRead, Stage::eResolve,
                                        Flags::eTransferRead, Layout::eShaderReadOnlyOptimal,
                                        Layout::eTransferSrcOptimal, VK_QUEUE_FAMILY_IGNORED,
                                        VK_QUEUE_FAMILY_IGNORED, src, range},
                vk::ImageMemoryBarrier2{Stage::eColorAttachmentOutput,
                                        Flags::eColorAttachmentRead | Flags::eColorAttachmentWrite,
                                        Stage::eResolve, Flags::eTransferWrite,
                                        Layout::eColorAttachmentOptimal, Layout::eTransferDstOptimal,
                                        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, dst, range}};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, before.data()});
            const vk::ImageSubresourceLayers layers{vk::ImageAspectFlagBits::eColor, 0, 0, 1};
            // Level 0 of layer 0 is resolved over the full size, which matches the one-level,
            // one-layer range in the barriers.
            cmdbuf.resolveImage(src, Layout::eTransferSrcOptimal, dst, Layout::eTransferDstOptimal,
                                vk::ImageResolve{layers, {}, layers, {}, {width, height, 1}});
            // Both images go back to the layouts they came in. The runtime does not know of this
            // detour, and its next barrier would otherwise name an old layout that is no longer
            // true. The source was only read, so it has no writes to make available and its first
            // access mask is empty.
            const std::array after{
                vk::ImageMemoryBarrier2{Stage::eResolve, {}, Stage::eFragmentShader,
                                        Flags::eShaderRead, Layout::eTransferSrcOptimal,
                                        Layout::eShaderReadOnlyOptimal, VK_QUEUE_FAMILY_IGNORED,
                                        VK_QUEUE_FAMILY_IGNORED, src, range},
                vk::ImageMemoryBarrier2{Stage::eResolve, Flags::eTransferWrite,
                                        Stage::eColorAttachmentOutput,
                                        Flags::eColorAttachmentRead | Flags::eColorAttachmentWrite,
                                        Layout::eTransferDstOptimal, Layout::eColorAttachmentOptimal,
                                        VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED, dst, range}};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 2, after.data()});
        });
    }

    // Counted when the runtime asks for a copy, so a test can tell how many times contents were
    // moved between backings.
    int copies = 0;
    std::vector<DepthDraw> depth_draws;

private:
    Vulkan::Scheduler& scheduler;
};

// Fixture with a fresh scheduler, runtime and blit helper for each test on the shared instance. It
// owns the buffers and images that tests make and hands out raw pointers, which stay valid until
// the vectors are cleared. TearDown turns any validation message left over into a failure.
class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed check ends SetUp before the runtime exists. GoogleTest skips the test body but
        // still calls TearDown, which looks for that.
        ASSERT_TRUE(VulkanTest::SoftwareDriverPresent());
        ASSERT_TRUE(VulkanTest::ValidationLayerPresent());
        // The switches are global to the process, so they are reset before and after each test;
        // otherwise one test's setting would change how the next one records.
        runtime_disabled_optimizations.store(0);
        instance = Device().instance.get();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        blit_helper = std::make_unique<ResolvingBlitHelper>(*instance, *scheduler);
        // The runtime gets a plain pointer. TearDown resets the runtime while the helper, owned by
        // the fixture, is still alive.
        runtime->SetBlitHelper(blit_helper.get());
    }

    void TearDown() override {
        if (!runtime) {
            return;
        }
        // Ends the GPU work first, so that what follows releases resources nothing is using any
        // more.
        Finish();
        // Images and buffers go before the runtime and scheduler they were built on, and the
        // runtime goes before its scheduler.
        images.clear();
        buffers.clear();
        runtime.reset();
        scheduler.reset();
        runtime_disabled_optimizations.store(0);
        // Taken after the releases, so messages caused by destroying something count against this
        // test as well.
        const auto messages = Device().TakeMessages();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(messages.empty()) << messages.size() << " validation messages, the first:\n"
                                      << messages.front();
    }

    // Flushes what is pending and waits for the GPU.
    void Finish() {
        // Barriers wait in the runtime until they are flushed, so finishing the scheduler alone
        // would leave a last transition unrecorded.
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    // The default memory type is one the tests can read and write through MappedData. The vector
    // holds owning pointers, so a returned address survives later growth.
    Buffer* MakeBuffer(u64 size, MemoryType type = MemoryType::HostCached) {
        return buffers
            .emplace_back(
                std::make_unique<Buffer>(*instance, *scheduler, 0, size, type, "test buffer"))
            .get();
    }

    Image* MakeImage(u32 width, u32 height, u32 layers = 1, u32 mips = 1, u32 samples = 1,
                     AmdGpu::ImageType type = AmdGpu::ImageType::Color2D, u32 depth = 1,
                     vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        ImageInfo info{};
        info.pixel_format = format;
        info.type = type;
        info.size = VideoCore::Extent3D{width, height, depth};
        info.resources.layers = layers;
        info.resources.levels = mips;
        // Host and guest sample counts are kept equal here; a test that needs them to differ fills
        // in its own ImageInfo.
        info.num_samples = samples;
        info.num_fragments = samples;
        return AddImage(info);
    }

    Image* AddImage(const ImageInfo& info) {
        return images.emplace_back(std::make_unique<Image>(*instance, *runtime, views, info)).get();
    }

    // A readback of the whole first level of an RGBA8 image: one region per layer.
    std::vector<u32> Readback(Image* image, u32 layers = 1) {
        const u32 w = image->info.size.width;
        const u32 h = image->info.size.height;
        // Only a volume multiplies by its depth; for other types the layers do that job.
        const u32 d = image->info.type == AmdGpu::ImageType::Color3D ? image->info.size.depth : 1;
        // Four bytes per texel: an 8x8 volume of depth 4 needs 1024 bytes, or 256 words, and slice
        // n starts at word 64 * n. The first factor is widened so that the product is formed in 64
        // bits.
        Buffer* readback = MakeBuffer(u64{w} * h * d * layers * 4);
        // The zeroed row length and image height mean tightly packed data in Vulkan, so layers
        // follow each other without gaps.
        vk::BufferImageCopy region{};
        region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, layers};
        region.imageExtent = vk::Extent3D{w, h, d};
        runtime->DownloadImage(image, readback, {&region, 1});
        // The copy has only been recorded so far, and the mapped memory may be read once the GPU
        // is done.
        Finish();
        std::vector<u32> words(readback->SizeBytes() / 4);
        std::memcpy(words.data(), readback->MappedData(), readback->SizeBytes());
        return words;
    }

    void Clear(Image* image, u32 layer, std::array<float, 4> color, u32 mip = 0) {
        // The range is filled in as first level, first layer, level count, layer count, so this
        // clears exactly one subresource.
        runtime->ClearImage(image, SubresourceRange{mip, layer, 1, 1}, vk::ClearValue{color});
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<ResolvingBlitHelper> blit_helper;
    std::vector<std::unique_ptr<Buffer>> buffers;
    // Images are created with a reference to this container. It is declared before them and so is
    // destroyed after them.
    Common::SlotVector<VideoCore::ImageView> views;
    std::vector<std::unique_ptr<Image>> images;
};

u32 Rgba(u8 r, u8 g, u8 b, u8 a) {
    // Red is the lowest byte, as RGBA8 texels read back as little-endian words: Rgba(0, 255, 0,
    // 255) is 0xFF00FF00.
    return u32{r} | u32{g} << 8 | u32{b} << 16 | u32{a} << 24;
}

TEST_F(TransferTest, SynchronisationValidationIsOn) {
    // Two unordered writes of one buffer, recorded past the runtime: the layer must object.
    Buffer* buffer = MakeBuffer(256, MemoryType::DeviceLocal);
    // Recording straight on the scheduler keeps both fills out of the barrier tracker, so no
    // barrier is put between them.
    scheduler->Record([handle = buffer->Handle()](vk::CommandBuffer cmdbuf) {
        cmdbuf.fillBuffer(handle, 0, 256, 1);
        cmdbuf.fillBuffer(handle, 0, 256, 2);
    });
    scheduler->Finish();
    // This also removes the expected message, which TearDown would otherwise report as a failure.
    const auto messages = Device().TakeMessages();
    ASSERT_FALSE(messages.empty()) << "synchronisation validation reported nothing";
    EXPECT_TRUE(messages.front().find("WRITE_AFTER_WRITE") != std::string::npos ||
                messages.front().find("WRITE-AFTER-WRITE") != std::string::npos)
        << messages.front();
}

// Destroyed right after the submission that uses them, a buffer and an image keep their memory
// until the GPU has completed: no "in use" message, and the allocator gets it back after the wait.
TEST_F(TransferTest, BuffersAndImagesOutliveTheirOwnersUntilTheGpuIsDone) {
    const auto allocated = [&] {
        return instance->GetAllocator()->GetStatistics().total.allocation_bytes;
    };
    // Measured after the fixture is set up, so that what the runtime and scheduler allocate for
    // themselves is not counted as a leak.
    const u64 before = allocated();
    Buffer* buffer = MakeBuffer(1 << 20, MemoryType::DeviceLocal);
    runtime->FillBuffer(buffer, 0, 1 << 20, 7);
    Clear(MakeImage(256, 256), 0, {1.0f, 0.0f, 0.0f, 1.0f});
    runtime->FlushBarriers();
    // Submits without waiting, which leaves a window where the owners can go while the work may
    // still be running.
    scheduler->Flush();
    const u64 in_use = allocated();
    // The buffer alone accounts for 1 MiB, so the strict comparison also requires the image's
    // memory on top.
    ASSERT_GT(in_use, before + (1 << 20));
    buffers.clear();
    images.clear();
    EXPECT_EQ(allocated(), in_use) << "freed while the GPU may still use them";
    scheduler->Finish();
    // The wait alone is not relied on: the deferred releases are run explicitly before the
    // allocator is asked again.
    scheduler->PopPendingOperations();
    EXPECT_EQ(allocated(), before);
}

// Fill, copy, update and read back, once recorded through chunks and once with chunk recording
// switched off (direct recording).
class BufferTransferTest : public TransferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BufferTransferTest, FillThenCopyThenReadback) {
    if (GetParam()) {
        // The scheduler already exists at this point, so the switch has to act on recording and
        // not just on construction. It is set before the first command of the test.
        runtime_disabled_optimizations.store(1ull << 4);
    }
    constexpr u64 SIZE = 64 * 1024;
    Buffer* device_buffer = MakeBuffer(SIZE, MemoryType::DeviceLocal);
    Buffer* readback = MakeBuffer(SIZE);
    // Epochs are compared with this starting value. Each flush of the noted accesses moves the
    // number on by one, so the differences count the barriers the runtime found necessary.
    const u32 epoch = runtime->Barriers().Epoch();

    runtime->FillBuffer(device_buffer, 0, SIZE, 0x11223344);
    // Covers bytes 32768 to 65535, which the first fill has just written.
    runtime->FillBuffer(device_buffer, SIZE / 2, SIZE / 2, 0x55667788);
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch + 1) << "a fill over a fill flushes first";
    const std::array regions{vk::BufferCopy{0, 0, SIZE}};
    runtime->CopyBuffer(device_buffer, readback, regions);
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch + 2) << "a copy reads what the fill wrote";
    // Four bytes at offset 16, which is word 4 in the check below.
    runtime->InlineData(readback, 16, 0xCAFEF00D);
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch + 3) << "an update over the copy's destination";
    // VK_WHOLE_SIZE means up to the end of the buffer, here the last 256 bytes, or words 16320 to
    // 16383.
    runtime->FillBuffer(readback, SIZE - 256, VK_WHOLE_SIZE, 0x0BADBEEF);
    if (GetParam()) {
        EXPECT_TRUE(scheduler->IsDirectMode() || !scheduler->UsesRecorder());
    }
    Finish();

    const auto* words = reinterpret_cast<const u32*>(readback->MappedData());
    for (u64 i = 0; i < SIZE / 4; ++i) {
        // SIZE / 8 is 8192, the word at byte 32768 where the second fill began. The two later
        // writes replace this value.
        u32 expected = i < SIZE / 8 ? 0x11223344u : 0x55667788u;
        if (i == 4) {
            expected = 0xCAFEF00D;
        } else if (i >= (SIZE - 256) / 4) {
            expected = 0x0BADBEEF;
        }
        ASSERT_EQ(words[i], expected) << "word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Recording, BufferTransferTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Direct" : "Chunks"; });

TEST_F(TransferTest, CopyRegionsAreCheckedOneByOneOrAsUnions) {
    Buffer* src = MakeBuffer(4096, MemoryType::DeviceLocal);
    Buffer* dst = MakeBuffer(4096, MemoryType::DeviceLocal);
    struct Case {
        size_t regions;
        bool flushes;
    };
    // A noted write between source regions touches no region but lies inside their union.
    for (const Case c : {Case{4, false}, Case{5, true}}) {
        SCOPED_TRACE(c.regions);
        runtime->FillBuffer(src, 2048, 64, 7);
        std::vector<vk::BufferCopy> regions;
        for (size_t i = 0; i < c.regions; ++i) {
            // The source regions start at 0, 256, 3328, 3456 and 3584. The fill at 2048-2111 lies
            // in the gap after the second one. Four regions are checked singly and miss it; five
            // are checked as the span 0-3647, which contains it.
            const u64 offset = i < 2 ? i * 256 : 3072 + i * 128;
            regions.push_back(vk::BufferCopy{offset, i * 256, 64});
        }
        const u32 epoch = runtime->Barriers().Epoch();
        runtime->CopyBuffer(src, dst, regions);
        EXPECT_EQ(runtime->Barriers().Epoch(), epoch + (c.flushes ? 1 : 0));
        // Starts the next case with no noted accesses, so the copies of this one cannot cause its
        // flush.
        Finish();
    }
    // A destination over a noted read flushes (write after read).
    const std::array read_back{vk::BufferCopy{0, 0, 64}};
    // Notes a read of dst bytes 0-63. The next copy writes dst bytes 32-95 and reads src away from
    // what was written here, so its flush can come only from the destination.
    runtime->CopyBuffer(dst, src, read_back);
    const u32 epoch = runtime->Barriers().Epoch();
    const std::array overwrite{vk::BufferCopy{1024, 32, 64}};
    runtime->CopyBuffer(src, dst, overwrite);
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch + 1);
    // Fills and updates over a noted read flush first; beside it they do not (read notes kept to
    // their bytes here, the buffer is a single page).
    runtime_disabled_optimizations.store(1ull << 11);
    struct Write {
        const char* name;
        bool fill;
        u64 offset;
        bool flushes;
    };
    for (const Write w : {Write{"fill over a read", true, 3840, true},
                          Write{"update over a read", false, 3900, true},
                          Write{"update beside it", false, 8, false}}) {
        SCOPED_TRACE(w.name);
        // Each round begins in a fresh epoch, so the only noted access is the read made below.
        Finish();
        // The read covers bytes 3840-3903. The update at 3900 touches its last four bytes, while
        // the update at 8 is far from it.
        runtime->AccessBuffer(src, 3840, 64, Stage::eVertexShader, Flags::eShaderRead);
        const u32 before = runtime->Barriers().Epoch();
        if (w.fill) {
            runtime->FillBuffer(src, w.offset, 64, 0);
        } else {
            runtime->InlineData(src, w.offset, 0);
        }
        EXPECT_EQ(runtime->Barriers().Epoch(), before + (w.flushes ? 1 : 0));
    }
}

TEST_F(TransferTest, Rgba8UploadAndDownloadByteForByte) {
    constexpr u32 W = 64, H = 48;
    Image* image = MakeImage(W, H);
    Buffer* upload = MakeBuffer(W * H * 4);
    Buffer* download = MakeBuffer(W * H * 4);
    for (u32 i = 0; i < W * H * 4; ++i) {
        // The first term repeats every 256 bytes, which is exactly one row of 64 texels. The
        // second adds 13 per row, so byte 0 is 0 and byte 256 is 13, and swapped or repeated rows
        // show up.
        upload->MappedData()[i] = static_cast<u8>(i * 7 + (i >> 8) * 13);
    }
    // All refresh bits are set, so the check after the upload proves that each of them was
    // cleared.
    image->flags |= VideoCore::IMAGE_REFRESH_MASK;
    VulkanTest::CountingProfiler profiler{scheduler.get()};
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{W, H, 1};
    runtime->UploadImage(image, upload, {&region, 1});
    EXPECT_EQ(image->flags & VideoCore::IMAGE_REFRESH_MASK, 0u);
    runtime->DownloadImage(image, download, {&region, 1});
    Finish();
    EXPECT_EQ(std::memcmp(upload->MappedData(), download->MappedData(), W * H * 4), 0);

    // The submission of Finish adds the scheduler's own label last.
    ASSERT_EQ(profiler.labels.size(), 3u);
    EXPECT_EQ(profiler.labels[0].second, "image upload R8G8B8A8Unorm 64x48");
    EXPECT_EQ(profiler.labels[1].second, "image download R8G8B8A8Unorm 64x48");
    EXPECT_EQ(profiler.labels[2].second, "(between submissions: GPU idle)");
    // The download's mark re-writes the upload's label when it closes.
    EXPECT_EQ(profiler.timestamps,
              (std::vector<u64>{profiler.labels[0].first, profiler.labels[1].first,
                                profiler.labels[0].first, profiler.labels[2].first}));
    // A second upload of that size and format reuses its label; its mark closes on the idle
    // label, the last one written before it.
    runtime->UploadImage(image, upload, {&region, 1});
    EXPECT_EQ(profiler.labels.size(), 3u);
    EXPECT_EQ(profiler.timestamps,
              (std::vector<u64>{profiler.labels[0].first, profiler.labels[1].first,
                                profiler.labels[0].first, profiler.labels[2].first,
                                profiler.labels[0].first, profiler.labels[2].first}));
    Finish();
}

TEST_F(TransferTest, MarksStayInactiveForAnotherScheduler) {
    // A second scheduler on the same instance. The profiler is attached to it while the fixture's
    // runtime records on its own, so the upload must leave no mark.
    Vulkan::Scheduler other{*instance, false};
    VulkanTest::CountingProfiler profiler{&other};
    Image* image = MakeImage(8, 8);
    Buffer* upload = MakeBuffer(8 * 8 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{8, 8, 1};
    runtime->UploadImage(image, upload, {&region, 1});
    Finish();
    EXPECT_TRUE(profiler.labels.empty());
    EXPECT_TRUE(profiler.timestamps.empty());
}

TEST_F(TransferTest, DownloadHazardsOnTheBuffer) {
    Image* image = MakeImage(16, 16);
    // Leaves the image in a transfer-write state, so the first download has to change its layout.
    // The epoch is taken after that download to keep this flush out of the count.
    Clear(image, 0, {0.0f, 1.0f, 0.0f, 1.0f});
    Buffer* first = MakeBuffer(16 * 16 * 4);
    Buffer* second = MakeBuffer(16 * 16 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{16, 16, 1};
    runtime->DownloadImage(image, first, {&region, 1});
    u32 epoch = runtime->Barriers().Epoch();
    runtime->DownloadImage(image, second, {&region, 1});
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch) << "disjoint buffers, image already readable";
    runtime->DownloadImage(image, first, {&region, 1});
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch + 1) << "a write over the first download's write";
    // Read again here because the flush just checked has retired the older write to the second
    // buffer. The noted read needs no flush of its own, and the one counted belongs to the
    // download.
    epoch = runtime->Barriers().Epoch();
    runtime->AccessBuffer(second, 512, 4, Stage::eVertexShader, Flags::eShaderRead);
    runtime->DownloadImage(image, second, {&region, 1});
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch + 1) << "a write over a noted read";
    Finish();
    EXPECT_EQ(reinterpret_cast<const u32*>(second->MappedData())[5], Rgba(0, 255, 0, 255));
}

TEST_F(TransferTest, TransitionsAddBarriersOnlyWhenNeeded) {
    Image* image = MakeImage(32, 32, 2, 3);
    // A reference to the live list: Transit adds to it and FlushBarriers empties it, so the same
    // name shows each step.
    auto& pending = runtime->Barriers().ImageBarriers();
    EXPECT_TRUE(runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                                 Flags::eShaderRead));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].oldLayout, Layout::eUndefined);
    EXPECT_EQ(pending[0].srcStageMask, vk::PipelineStageFlags2{Stage::eAllCommands});
    // All subresources share one state, so a single barrier covers the image, written with the
    // "remaining" constants instead of counts.
    EXPECT_EQ(pending[0].subresourceRange.levelCount, VK_REMAINING_MIP_LEVELS);
    EXPECT_EQ(pending[0].subresourceRange.layerCount, VK_REMAINING_ARRAY_LAYERS);
    EXPECT_FALSE(runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                                  Flags::eShaderRead))
        << "the same layout and read access";
    runtime->FlushBarriers();

    // A write access always needs its barrier, even in the same layout.
    EXPECT_TRUE(runtime->Transit(image, Layout::eGeneral, Stage::eComputeShader, Flags::eShaderWrite));
    runtime->FlushBarriers();
    // Nothing changes in layout or access, but two shader writes still need ordering, so the
    // barrier carries the first write as its source access.
    EXPECT_TRUE(runtime->Transit(image, Layout::eGeneral, Stage::eComputeShader, Flags::eShaderWrite));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].oldLayout, Layout::eGeneral);
    EXPECT_EQ(pending[0].srcAccessMask, vk::AccessFlags2{Flags::eShaderWrite});
    runtime->FlushBarriers();

    // A range touches only its subresources: levels 1 and 2 of layer 0.
    runtime->ClearImage(image, SubresourceRange{1, 0, 2, 1}, vk::ClearValue{std::array{1.f, 0.f, 0.f, 1.f}});
    EXPECT_EQ(image->GetSubresourceState(0, 0).layout, Layout::eGeneral);
    EXPECT_EQ(image->GetSubresourceState(1, 0).layout, Layout::eTransferDstOptimal);
    EXPECT_EQ(image->GetSubresourceState(2, 0).layout, Layout::eTransferDstOptimal);
    EXPECT_EQ(image->GetSubresourceState(1, 1).layout, Layout::eGeneral);
    // Looks at the low four flag bits together, so a stray refresh bit fails the check as well as
    // a missing GPU bit.
    EXPECT_EQ(image->flags & 0xFu, VideoCore::IMAGE_GPU_MODIFIED);
    // The whole image again: one barrier per subresource that needs one.
    EXPECT_TRUE(runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                                 Flags::eShaderRead));
    ASSERT_EQ(pending.size(), 6u) << "two layers of each of three levels";
    runtime->FlushBarriers();
    EXPECT_EQ(image->GetSubresourceState(2, 1).layout, Layout::eShaderReadOnlyOptimal);
}

TEST_F(TransferTest, FlushLargerThanARecordChunkCanHold) {
    // More image barriers than one record chunk takes: every other layer in another state, then
    // the whole image, one barrier per run of layers.
    constexpr u32 LAYERS = 1600;
    // The layer count is what makes the flush big, so too low a device limit is a failure here,
    // not a smaller test.
    ASSERT_GE(instance->GetLimits().maxImageArrayLayers, LAYERS);
    Image* image = MakeImage(4, 4, LAYERS, 1, 1, AmdGpu::ImageType::Color2DArray);
    // Brings all layers into one known state before every second one is moved away from it.
    runtime->Transit(image, Layout::eTransferDstOptimal, Stage::eCopy, Flags::eTransferWrite);
    runtime->FlushBarriers();
    for (u32 layer = 0; layer < LAYERS; layer += 2) {
        runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                         Flags::eShaderRead, SubresourceRange{0, layer, 1, 1});
    }
    runtime->FlushBarriers();
    runtime->Transit(image, Layout::eTransferSrcOptimal, Stage::eCopy, Flags::eTransferRead);
    // Even layers are in the shader-read state and odd ones in the transfer-write state. No two
    // neighbours agree, so each of the 1600 layers forms a run of its own.
    EXPECT_EQ(runtime->Barriers().ImageBarriers().size(), LAYERS);
    runtime->FlushBarriers();
    Finish();
}

TEST_F(TransferTest, FourSampleClearAndResolveReadBack) {
    // An unsupported count is stepped down to one the driver offers, so without this check the
    // test could run on fewer samples than its name says.
    ASSERT_TRUE(static_cast<bool>(MakeImage(8, 8)->supported_samples & vk::SampleCountFlagBits::e4))
        << "the driver offers no 4-sample RGBA8 images";
    Image* ms = MakeImage(32, 32, 1, 1, 4);
    Image* single = MakeImage(32, 32);
    ASSERT_EQ(ms->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    Clear(ms, 0, {0.25f, 0.5f, 0.75f, 1.0f});
    runtime->ResolveImage(ms, single, SubresourceRange{}, SubresourceRange{});
    EXPECT_EQ(single->flags & 0xFu, VideoCore::IMAGE_GPU_MODIFIED);
    for (const u32 word : Readback(single)) {
        // The cleared values scaled by 255 are 63.75, 127.5 and 191.25, stored as 64, 128 and 191.
        // All samples of a texel are equal, so resolving does not alter them.
        ASSERT_EQ(word, Rgba(64, 128, 191, 255));
    }
    // From a single-sampled source the resolve is a copy.
    Image* copy = MakeImage(32, 32);
    runtime->ResolveImage(single, copy, SubresourceRange{}, SubresourceRange{});
    for (const u32 word : Readback(copy)) {
        ASSERT_EQ(word, Rgba(64, 128, 191, 255));
    }
}

TEST_F(TransferTest, ResolveFromABaseLayerStaysInsideBothImages) {
    using AmdGpu::ImageType;
    Image* ms = MakeImage(8, 8, 4, 1, 4, ImageType::Color2DArray);
    Image* single = MakeImage(8, 8, 4, 1, 1, ImageType::Color2DArray);
    for (u32 layer = 0; layer < 4; ++layer) {
        // In the source, layers 0 and 1 are black, layer 2 is red and layer 3 green. The
        // destination starts blue, so a layer that was not resolved can be told from each of them.
        Clear(ms, layer, {layer == 2 ? 1.0f : 0.0f, layer == 3 ? 1.0f : 0.0f, 0.0f, 1.0f});
        Clear(single, layer, {0.0f, 0.0f, 1.0f, 1.0f});
    }
    // Four layers counted from layer 2 would run past both images: layers 2 and 3 are resolved.
    runtime->ResolveImage(ms, single, SubresourceRange{0, 2, 1, 4}, SubresourceRange{0, 2, 1, 4});
    // Each layer is 8 x 8, or 64 words. The two blue layers show that nothing below the base layer
    // was written, and the last check reads the final texel of layer 3.
    const auto words = Readback(single, 4);
    EXPECT_EQ(words[0 * 64], Rgba(0, 0, 255, 255));
    EXPECT_EQ(words[1 * 64], Rgba(0, 0, 255, 255));
    EXPECT_EQ(words[2 * 64], Rgba(255, 0, 0, 255));
    EXPECT_EQ(words[3 * 64 + 63], Rgba(0, 255, 0, 255));
}

TEST_F(TransferTest, PreOperationHookRunsFirst) {
    int calls = 0;
    // A lambda without captures converts to a plain function pointer, so the counter has to travel
    // through the data argument.
    runtime->SetPreOpHook([](void* data) { ++*static_cast<int*>(data); }, &calls);
    runtime->FlushBarriers();
    EXPECT_EQ(calls, 1) << "even with nothing pending";
    Image* image = MakeImage(8, 8);
    runtime->SetBackingSamples(image, 1, false);
    EXPECT_EQ(calls, 2) << "even when the count is already the current one";
    runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Flags::eShaderRead);
    EXPECT_EQ(calls, 3);
    // The counter is a local, and TearDown flushes barriers once more. Left in place, the hook
    // would write through a pointer to a variable that no longer exists.
    runtime->SetPreOpHook(nullptr, nullptr);
}

TEST_F(TransferTest, MultisampleBackings) {
    Image* image = MakeImage(16, 16);
    runtime->SetBackingSamples(image, 4, false);
    // The image's own backing stays in the list beside the new one, so asking for one more sample
    // count makes two.
    ASSERT_EQ(image->backing_images.size(), 2u);
    EXPECT_EQ(image->backing->num_samples, 4u);
    EXPECT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    // 8 samples step down to the 4 the driver offers, but the backing stands for 8.
    runtime->SetBackingSamples(image, 8, false);
    // Backings are found by the count asked for, not the one the driver gave. The requests for 4
    // and 8 therefore have separate backings although both hold 4 samples.
    ASSERT_EQ(image->backing_images.size(), 3u);
    EXPECT_EQ(image->backing->num_samples, 8u);
    EXPECT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    runtime->SetBackingSamples(image, 4, false);
    runtime->SetBackingSamples(image, 8, false);
    EXPECT_EQ(image->backing_images.size(), 3u) << "backings are found again, not made again";

    // Drawn at 4 samples, read back at the image's own count: the contents come along.
    runtime->SetBackingSamples(image, 4, false);
    Clear(image, 0, {1.0f, 0.0f, 0.0f, 1.0f});
    const auto words = Readback(image);
    // The total is one for the whole test so far: the switches above copied nothing, and the
    // download alone moved the contents back to the image's own backing.
    EXPECT_EQ(blit_helper->copies, 1);
    EXPECT_EQ(image->backing, &image->backing_images.front());
    for (const u32 word : words) {
        ASSERT_EQ(word, Rgba(255, 0, 0, 255));
    }
    // An upload lands in the image's own backing without copying the multisampled one.
    runtime->SetBackingSamples(image, 4, false);
    Buffer* upload = MakeBuffer(16 * 16 * 4);
    std::memset(upload->MappedData(), 0x40, 16 * 16 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, 1};
    region.imageExtent = vk::Extent3D{16, 16, 1};
    runtime->UploadImage(image, upload, {&region, 1});
    EXPECT_EQ(image->backing, &image->backing_images.front());
    EXPECT_EQ(blit_helper->copies, 1);
    for (const u32 word : Readback(image)) {
        ASSERT_EQ(word, 0x40404040u);
    }
}

TEST_F(TransferTest, ImageCopiesCoerceLayers) {
    using AmdGpu::ImageType;
    // Arrays of 4 and 6 layers: 4 are copied.
    Image* four = MakeImage(8, 8, 4, 1, 1, ImageType::Color2DArray);
    Image* six = MakeImage(8, 8, 6, 1, 1, ImageType::Color2DArray);
    for (u32 layer = 0; layer < 6; ++layer) {
        // Red rises by an eighth per layer, so a layer copied to the wrong place has the wrong
        // shade.
        Clear(six, layer, {layer / 8.0f, 0.0f, 0.0f, 1.0f});
    }
    for (u32 layer = 0; layer < 4; ++layer) {
        // Green marks the destination, so a layer the copy missed is not mistaken for one that was
        // copied.
        Clear(four, layer, {0.0f, 1.0f, 0.0f, 1.0f});
    }
    // Marks the source as out of date, to see that this bit does not travel to the destination
    // with the GPU bit.
    six->flags |= VideoCore::IMAGE_CPU_DIRTY;
    // The capture surrounds the copy alone, so the text found must come from it.
    testing::internal::CaptureStderr();
    runtime->CopyImage(six, four);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Coercing copy source layers 6 and destination layers 4 to minimum."),
              std::string::npos)
        << log;
    EXPECT_EQ(four->flags & 0xFu, VideoCore::IMAGE_GPU_MODIFIED) << "refresh bits cleared, GPU bit passed on";
    const auto words = Readback(four, 4);
    for (u32 layer = 0; layer < 4; ++layer) {
        // Adding one half rounds to nearest as the clear does: for layer 1, 0.125 * 255 is 31.875,
        // which becomes 32.
        const u8 red = static_cast<u8>(layer / 8.0f * 255.0f + 0.5f);
        EXPECT_EQ(words[layer * 64], Rgba(red, 0, 0, 255)) << "layer " << layer;
        EXPECT_EQ(words[layer * 64 + 63], Rgba(red, 0, 0, 255)) << "layer " << layer;
    }

    // Two layers into a volume of depth 4: only the two layers the source has are copied.
    Image* volume = MakeImage(8, 8, 1, 1, 1, ImageType::Color3D, 4);
    Image* two = MakeImage(8, 8, 2, 1, 1, ImageType::Color2DArray);
    Clear(two, 0, {1.0f, 1.0f, 1.0f, 1.0f});
    Clear(two, 1, {0.0f, 0.0f, 1.0f, 1.0f});
    // A volume has a single layer, so clearing layer 0 sets all four slices. Alpha is zero too,
    // which makes an untouched texel read as 0.
    runtime->ClearImage(volume, SubresourceRange{0, 0, 1, 1}, vk::ClearValue{std::array{0.f, 0.f, 0.f, 0.f}});
    testing::internal::CaptureStderr();
    runtime->CopyImage(two, volume);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Coercing copy 2D source layers 2 to 3D destination depth 4"), std::string::npos)
        << log;
    const auto slices = Readback(volume);
    ASSERT_EQ(slices.size(), 4u * 64u);
    EXPECT_EQ(slices[0], Rgba(255, 255, 255, 255));
    // Each slice is 64 words, so word 64 is the first texel of slice 1 and must hold the colour of
    // source layer 1.
    EXPECT_EQ(slices[64], Rgba(0, 0, 255, 255));
    EXPECT_EQ(slices[128], 0u) << "slice 2 keeps its contents";
    EXPECT_EQ(slices[192], 0u);

    // And back: the volume's depth 4 into two layers, clamped to the two layers there are.
    Image* back = MakeImage(8, 8, 2, 1, 1, ImageType::Color2DArray);
    testing::internal::CaptureStderr();
    runtime->CopyImage(volume, back);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Coercing copy 2D destination layers 2 to 3D source depth 4"), std::string::npos)
        << log;
    const auto layers = Readback(back, 2);
    EXPECT_EQ(layers[0], Rgba(255, 255, 255, 255));
    EXPECT_EQ(layers[64], Rgba(0, 0, 255, 255));
}

TEST_F(TransferTest, CopyMipAndAliasAndDepthStencilCopies) {
    // A 16x16 image becomes level 2 of a 64x64 image.
    Image* small = MakeImage(16, 16);
    // CopyMip compares pitches, which MakeImage does not fill in. The 16 here agrees with level 2
    // of the large image, set to 16 below.
    small->info.pitch = 16;
    Image* big = MakeImage(64, 64, 1, 3);
    big->info.mips_layout[0].pitch = 64;
    big->info.mips_layout[1].pitch = 32;
    big->info.mips_layout[2].pitch = 16;
    Clear(small, 0, {0.0f, 0.0f, 1.0f, 1.0f});
    runtime->CopyMip(small, big, 2, 0);
    Buffer* readback = MakeBuffer(16 * 16 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 2, 0, 1};
    region.imageExtent = vk::Extent3D{16, 16, 1};
    runtime->DownloadImage(big, readback, {&region, 1});
    Finish();
    const auto* words = reinterpret_cast<const u32*>(readback->MappedData());
    EXPECT_EQ(words[0], Rgba(0, 0, 255, 255));
    // The last of the 256 texels, so the copy reached the far corner and not just the first row.
    EXPECT_EQ(words[255], Rgba(0, 0, 255, 255));

    Image* alias = MakeImage(16, 16);
    // Just the 8x8 corner is copied. The rest of the alias was not written, so only its first
    // texel is looked at.
    runtime->CopyAliasImage(small, alias, vk::Extent3D{8, 8, 1});
    const auto alias_words = Readback(alias);
    EXPECT_EQ(alias_words[0], Rgba(0, 0, 255, 255));

    // Depth and stencil: the aspects both sides have.
    ImageInfo depth_info{};
    depth_info.pixel_format = vk::Format::eD32SfloatS8Uint;
    depth_info.props.is_depth = true;
    depth_info.props.has_stencil = true;
    depth_info.size = VideoCore::Extent3D{16, 16, 1};
    ImageInfo ds_info = depth_info;
    Image* depth = AddImage(depth_info);
    Image* depth_stencil = AddImage(ds_info);
    // The transition goes through the runtime so that its record of the layout agrees with the raw
    // clear below. It is flushed at once because a command recorded on the scheduler does not
    // flush pending barriers.
    runtime->Transit(depth, Layout::eTransferDstOptimal, Stage::eClear, Flags::eTransferWrite);
    runtime->FlushBarriers();
    scheduler->Record([image = depth->GetImage()](vk::CommandBuffer cmdbuf) {
        cmdbuf.clearDepthStencilImage(image, Layout::eTransferDstOptimal, vk::ClearDepthStencilValue{0.5f, 0},
                                      vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil, 0, 1, 0, 1});
    });
    runtime->CopyDepthStencil(depth, depth_stencil, SubresourceRange{0, 0, 1, 1});
    EXPECT_EQ(depth_stencil->flags & 0xFu, VideoCore::IMAGE_GPU_MODIFIED);
    // Reading the depth aspect alone gives one 32-bit float per texel even for a format with
    // stencil, hence four bytes each.
    Buffer* depth_readback = MakeBuffer(16 * 16 * 4);
    vk::BufferImageCopy depth_region{};
    depth_region.imageSubresource = {vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
    depth_region.imageExtent = vk::Extent3D{16, 16, 1};
    runtime->DownloadImage(depth_stencil, depth_readback, {&depth_region, 1});
    Finish();
    float value = 0;
    // Texel 100 is column 4 of row 6. The value 0.5 has an exact float form, so plain equality
    // holds.
    std::memcpy(&value, depth_readback->MappedData() + 4 * 100, 4);
    EXPECT_EQ(value, 0.5f);
}

TEST_F(TransferTest, ColourAndDepthCopies) {
    ImageInfo colour_info{};
    colour_info.pixel_format = vk::Format::eR32Sfloat;
    colour_info.size = VideoCore::Extent3D{16, 16, 1};
    // Both formats take four bytes per texel, so the bits can pass through a buffer and keep their
    // value.
    ImageInfo depth_info = colour_info;
    depth_info.pixel_format = vk::Format::eD32Sfloat;
    depth_info.props.is_depth = true;
    Image* colour = AddImage(colour_info);
    Image* depth = AddImage(depth_info);
    // Two copies in one tick: each goes through staging memory of its own.
    Clear(colour, 0, {0.25f, 0.0f, 0.0f, 0.0f});
    runtime->CopyColorAndDepth(colour, depth);
    Clear(colour, 0, {0.75f, 0.0f, 0.0f, 0.0f});
    runtime->CopyColorAndDepth(colour, depth);
    Buffer* readback = MakeBuffer(16 * 16 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
    region.imageExtent = vk::Extent3D{16, 16, 1};
    runtime->DownloadImage(depth, readback, {&region, 1});
    Finish();
    float value = 0;
    std::memcpy(&value, readback->MappedData() + 4 * 37, 4);
    // The later value must win. Had both copies shared one piece of staging memory or run out of
    // order, the depth could hold 0.25.
    EXPECT_EQ(value, 0.75f);

    // A multisampled source is refused with a warning and copies nothing.
    Image* ms = MakeImage(16, 16, 1, 1, 4);
    const u32 epoch = runtime->Barriers().Epoch();
    testing::internal::CaptureStderr();
    runtime->CopyColorAndDepth(ms, depth);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unimplemented depth overlap copy"), std::string::npos) << log;
    // An unchanged epoch shows that the refusal comes before any barrier is flushed.
    EXPECT_EQ(runtime->Barriers().Epoch(), epoch);
}

// Depth images of two formats cannot be copied image to image: the depth values still arrive.
TEST_F(TransferTest, DepthCopiedIntoADepthStencilImageOfAnotherFormat) {
    ImageInfo depth_info{};
    depth_info.pixel_format = vk::Format::eD32Sfloat;
    depth_info.props.is_depth = true;
    depth_info.size = VideoCore::Extent3D{16, 16, 1};
    ImageInfo ds_info = depth_info;
    ds_info.pixel_format = vk::Format::eD32SfloatS8Uint;
    ds_info.props.has_stencil = true;
    Image* depth = AddImage(depth_info);
    Image* depth_stencil = AddImage(ds_info);
    runtime->Transit(depth, Layout::eTransferDstOptimal, Stage::eClear, Flags::eTransferWrite);
    runtime->FlushBarriers();
    scheduler->Record([image = depth->GetImage()](vk::CommandBuffer cmdbuf) {
        cmdbuf.clearDepthStencilImage(image, Layout::eTransferDstOptimal,
                                      vk::ClearDepthStencilValue{0.375f, 0},
                                      vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eDepth, 0, 1, 0, 1});
    });
    runtime->CopyColorAndDepth(depth, depth_stencil);
    Buffer* readback = MakeBuffer(16 * 16 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
    region.imageExtent = vk::Extent3D{16, 16, 1};
    runtime->DownloadImage(depth_stencil, readback, {&region, 1});
    Finish();
    float value = 0;
    // Texel 200 is column 8 of row 12, and 0.375 is exact as a float.
    std::memcpy(&value, readback->MappedData() + 4 * 200, 4);
    EXPECT_EQ(value, 0.375f);
}

// A colour-to-depth copy larger than the 128 MiB the staging request usually asks for goes through
// staging memory that holds all of it: the last texels arrive too.
TEST_F(TransferTest, ColourToDepthCopyAbove128MiB) {
    constexpr u32 SIDE = 5800; // 5800 x 5800 x 4 bytes is just above 128 MiB
    // The copy takes 134,560,000 bytes against 134,217,728, an excess of 342,272. A row is 23,200
    // bytes, so the limit falls inside the last fifteen rows, and the last row lies wholly beyond
    // it.
    static_assert(u64{SIDE} * SIDE * 4 > (128ull << 20));
    ImageInfo colour_info{};
    colour_info.pixel_format = vk::Format::eR32Sfloat;
    colour_info.size = VideoCore::Extent3D{SIDE, SIDE, 1};
    ImageInfo depth_info = colour_info;
    depth_info.pixel_format = vk::Format::eD32Sfloat;
    depth_info.props.is_depth = true;
    Image* colour = AddImage(colour_info);
    Image* depth = AddImage(depth_info);
    Clear(colour, 0, {0.625f, 0.0f, 0.0f, 0.0f});
    runtime->CopyColorAndDepth(colour, depth);
    // The last 16 texels of the last row.
    Buffer* readback = MakeBuffer(16 * 4);
    vk::BufferImageCopy region{};
    region.imageSubresource = {vk::ImageAspectFlagBits::eDepth, 0, 0, 1};
    // The region starts at x 5784 and y 5799, so it ends on the very last texel of the image.
    region.imageOffset = vk::Offset3D{SIDE - 16, SIDE - 1, 0};
    region.imageExtent = vk::Extent3D{16, 1, 1};
    runtime->DownloadImage(depth, readback, {&region, 1});
    Finish();
    std::array<float, 16> values{};
    std::memcpy(values.data(), readback->MappedData(), sizeof(values));
    for (const float value : values) {
        EXPECT_EQ(value, 0.625f);
    }
}

// Colour into a depth image that is multisampled on the host, or only in the guest: the blit
// helper draws it, with the source ready for sampling and the destination for depth writes.
TEST_F(TransferTest, ColourToMultisampledDepthIsDrawnByTheBlitHelper) {
    const struct {
        const char* what;
        u32 host_samples;
        u32 guest_samples;
    } cases[] = {{"multisampled on the host", 4, 4}, {"multisampled in the guest only", 1, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The helper lives for the whole test, so the draw noted for the first case would
        // otherwise be counted in the second.
        blit_helper->depth_draws.clear();
        ImageInfo depth_info{};
        depth_info.pixel_format = vk::Format::eD32Sfloat;
        depth_info.props.is_depth = true;
        depth_info.size = VideoCore::Extent3D{32, 16, 1};
        // The first count is what the host image is created with, the second what the guest
        // declared. In the second case the host image has one sample and still has to take the
        // drawing path.
        depth_info.num_samples = c.host_samples;
        depth_info.num_fragments = c.guest_samples;
        Image* colour = MakeImage(32, 16, 1, 1, 1, AmdGpu::ImageType::Color2D, 1,
                                  vk::Format::eR32Sfloat);
        Image* depth = AddImage(depth_info);
        Clear(colour, 0, {0.5f, 0.0f, 0.0f, 0.0f});
        // Kept from before the copy, because creating the image may already have set some flags.
        const u32 depth_flags = depth->flags;
        runtime->CopyColorAndDepth(colour, depth);
        ASSERT_EQ(blit_helper->depth_draws.size(), 1u);
        const auto& draw = blit_helper->depth_draws[0];
        EXPECT_EQ(draw.width, 32u);
        EXPECT_EQ(draw.height, 16u);
        // The draw gets the host count, so the second case passes 1 although the guest declares 4.
        EXPECT_EQ(draw.samples, c.host_samples);
        EXPECT_EQ(draw.src_format, vk::Format::eR32Sfloat);
        EXPECT_EQ(draw.dst_format, vk::Format::eD32Sfloat);
        EXPECT_EQ(draw.src, colour->GetImage());
        EXPECT_EQ(draw.dst, depth->GetImage());
        // The fake helper records nothing, so these are the layouts the runtime prepared for the
        // draw.
        EXPECT_EQ(colour->GetSubresourceState(0, 0).layout, Layout::eShaderReadOnlyOptimal);
        EXPECT_EQ(depth->GetSubresourceState(0, 0).layout, Layout::eDepthStencilAttachmentOptimal);
        EXPECT_EQ(depth->flags, depth_flags) << "the reinterpreting draw leaves the flags alone";
        // Completes this case's barriers before the next one adds its images; those of both cases
        // live until TearDown.
        Finish();
    }
}

} // namespace
