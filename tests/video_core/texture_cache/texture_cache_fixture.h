// A texture cache on the validated software device over recorded page protection, with guest
// memory mapped at the tracked base and a buffer source that copies guest bytes into one host
// buffer for uploads.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "runtime/memory.h"
#include "tests/video_core/buffer_cache/recording_protect.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_buffer_source.h"
#include "video_core/texture_cache/texture_cache.h"

namespace TextureCacheTest {

using tracking_test::BASE;
constexpr u64 GUEST_BYTES = 64ull << 20;
constexpr u64 MiB = 1ull << 20;

// Copies the guest bytes a surface asks for into a host buffer at their offset from BASE: directly,
// or through the runtime core's view of guest memory (as the buffer cache does, unmapped bytes
// arriving as zeros) when guest memory is mapped through the runtime.
class CopyingBufferSource final : public VideoCore::ImageBufferSource {
public:
    CopyingBufferSource(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                        bool through_runtime_ = false)
        : stream{instance, scheduler, VideoCore::MemoryType::Stream, 8 * MiB},
          guest{instance, scheduler, BASE, 16 * MiB, VideoCore::MemoryType::HostCached, "guest"},
          through_runtime{through_runtime_} {}

    VideoCore::StreamBuffer& GetStreamBuffer() override {
        return stream;
    }
    std::pair<const VideoCore::Buffer*, u64> ObtainBufferForImage(u64 address, u32 size) override {
        ++obtained;
        const u64 offset = address - BASE;
        if (through_runtime) {
            runtime_memory_read_backing(address, guest.MappedData() + offset, size);
        } else {
            std::memcpy(guest.MappedData() + offset, reinterpret_cast<const void*>(address), size);
        }
        return {&guest, offset};
    }

    VideoCore::StreamBuffer stream;
    VideoCore::Buffer guest;
    int obtained = 0;

private:
    bool through_runtime;
};

// A linear 2D surface of 32-bit texels at `address`.
inline VideoCore::TextureCache::ImageDesc LinearSurface(u64 address, u32 width, u32 height,
                                                        vk::Format format) {
    VideoCore::TextureCache::ImageDesc desc;
    VideoCore::ImageInfo& info = desc.info;
    info.pixel_format = format;
    info.size = VideoCore::Extent3D{width, height, 1};
    info.pitch = width;
    info.num_bits = 32;
    info.guest_address = address;
    info.mips_layout[0] = {width * height * 4, width, height, 0};
    info.guest_size = width * height * 4;
    desc.view_info.format = format;
    return desc;
}

class TextureCacheFixture : public ::testing::Test {
protected:
    void SetUp() override {
        void* mapped = mmap(reinterpret_cast<void*>(BASE), GUEST_BYTES, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        ASSERT_EQ(mapped, reinterpret_cast<void*>(BASE)) << "guest memory at the tracked base";
        StartCache(false);
    }

    void TearDown() override {
        StopCache();
        munmap(reinterpret_cast<void*>(BASE), GUEST_BYTES);
    }

    // The cache over the guest memory the fixture mapped; `through_runtime` when the runtime core
    // mapped it. Page protection is recorded unless `page_manager` is given; with `liverpool` the
    // cache hands guest-thread work to that command processor's thread.
    void StartCache(bool through_runtime, VideoCore::PageManager* page_manager = nullptr,
                    AmdGpu::Liverpool* liverpool = nullptr) {
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        source = std::make_unique<CopyingBufferSource>(*instance, *scheduler, through_runtime);
        cache = std::make_unique<VideoCore::TextureCache>(*instance, *scheduler, *runtime, liverpool,
                                                          *source,
                                                          page_manager ? *page_manager
                                                                       : *pages.pages);
    }

    void StopCache() {
        // Read-back buffers go while the scheduler that releases them is alive.
        readbacks.clear();
        if (runtime) {
            runtime->FlushBarriers();
            scheduler->Finish();
        }
        cache.reset();
        source.reset();
        runtime.reset();
        scheduler.reset();
    }

    // A linear surface at BASE + `offset`.
    static VideoCore::TextureCache::ImageDesc Surface(u64 offset, u32 width, u32 height,
                                                      vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        return LinearSurface(BASE + offset, width, height, format);
    }

    // A 32x32 chain of `levels` levels at BASE + `offset`, each level right after the previous.
    static VideoCore::TextureCache::ImageDesc Chain(u64 offset, u32 levels) {
        auto desc = Surface(offset, 32, 32);
        VideoCore::ImageInfo& info = desc.info;
        info.resources.levels = levels;
        u32 level_offset = 0;
        for (u32 mip = 0; mip < levels; ++mip) {
            const u32 extent = 32u >> mip;
            info.mips_layout[mip] = {extent * extent * 4, extent, extent, level_offset};
            level_offset += extent * extent * 4;
        }
        info.guest_size = level_offset;
        return desc;
    }

    // Looks the surface up and brings its contents up to date, as a draw using it would.
    Common::SlotId Use(VideoCore::TextureCache::ImageDesc desc) {
        const Common::SlotId id = cache->FindImage(desc);
        cache->UpdateImage(id);
        return id;
    }

    VideoCore::Image& ImageOf(Common::SlotId id) {
        return cache->GetImage(id);
    }

    // Lets the recorded uploads read the guest bytes before the test changes them.
    void Finish() {
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    // The texels of level `mip` of a square image of 32-bit texels, read back through a host
    // buffer.
    std::vector<u32> ReadLevel(Common::SlotId id, u32 mip) {
        VideoCore::Image& image = ImageOf(id);
        const u32 extent = std::max(image.info.size.width >> mip, 1u);
        const u64 bytes = u64{extent} * extent * 4;
        VideoCore::Buffer& readback = *readbacks.emplace_back(std::make_unique<VideoCore::Buffer>(
            *instance, *scheduler, 0, bytes, VideoCore::MemoryType::HostCached, "readback"));
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, mip, 0, 1},
                                         {}, vk::Extent3D{extent, extent, 1}};
        runtime->DownloadImage(&image, &readback, {&region, 1});
        Finish();
        readback.Invalidate(0, bytes);
        std::vector<u32> texels(extent * extent);
        std::memcpy(texels.data(), readback.MappedData(), bytes);
        return texels;
    }

    Vulkan::Instance* instance = nullptr;
    tracking_test::RecordingPages pages;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<CopyingBufferSource> source;
    std::unique_ptr<VideoCore::TextureCache> cache;
    std::vector<std::unique_ptr<VideoCore::Buffer>> readbacks;
};

} // namespace TextureCacheTest
