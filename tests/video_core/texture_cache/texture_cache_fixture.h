// A texture cache on the validated software device over recorded page protection, with guest
// memory mapped at the tracked base and a buffer source that copies guest bytes into one host
// buffer for uploads.
#pragma once

#include <cstring>
#include <memory>

#include <sys/mman.h>

#include <gtest/gtest.h>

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

// Copies the guest bytes a surface asks for into a host buffer at their offset from BASE.
class CopyingBufferSource final : public VideoCore::ImageBufferSource {
public:
    CopyingBufferSource(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler)
        : stream{instance, scheduler, VideoCore::MemoryType::Stream, 8 * MiB},
          guest{instance, scheduler, BASE, 16 * MiB, VideoCore::MemoryType::HostCached, "guest"} {}

    VideoCore::StreamBuffer& GetStreamBuffer() override {
        return stream;
    }
    std::pair<const VideoCore::Buffer*, u64> ObtainBufferForImage(u64 address, u32 size) override {
        ++obtained;
        const u64 offset = address - BASE;
        std::memcpy(guest.MappedData() + offset, reinterpret_cast<const void*>(address), size);
        return {&guest, offset};
    }

    VideoCore::StreamBuffer stream;
    VideoCore::Buffer guest;
    int obtained = 0;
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
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        source = std::make_unique<CopyingBufferSource>(*instance, *scheduler);
        cache = std::make_unique<VideoCore::TextureCache>(*instance, *scheduler, *runtime, nullptr,
                                                          *source, *pages.pages);
    }

    void TearDown() override {
        if (runtime) {
            runtime->FlushBarriers();
            scheduler->Finish();
        }
        cache.reset();
        source.reset();
        runtime.reset();
        scheduler.reset();
        munmap(reinterpret_cast<void*>(BASE), GUEST_BYTES);
    }

    // A linear surface at BASE + `offset`.
    static VideoCore::TextureCache::ImageDesc Surface(u64 offset, u32 width, u32 height,
                                                      vk::Format format = vk::Format::eR8G8B8A8Unorm) {
        return LinearSurface(BASE + offset, width, height, format);
    }

    VideoCore::Image& ImageOf(Common::SlotId id) {
        return cache->GetImage(id);
    }

    Vulkan::Instance* instance = nullptr;
    tracking_test::RecordingPages pages;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<CopyingBufferSource> source;
    std::unique_ptr<VideoCore::TextureCache> cache;
};

} // namespace TextureCacheTest
