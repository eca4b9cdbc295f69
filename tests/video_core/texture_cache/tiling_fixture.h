// What the GPU tiling tests share: random guest bytes, and a fixture with a scheduler, transfer
// runtime, stream buffer and tile manager on the validated software device, detiling and tiling
// through host-visible buffers.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "tests/video_core/texture_cache/test_surfaces.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/tile.h"
#include "video_core/texture_cache/tile_manager.h"

namespace TilingSupport {

using AmdGpu::TileMode;
using VideoCore::Buffer;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;

inline std::string Name(const ImageInfo& info) {
    return std::string{AmdGpu::NameOf(info.tile_mode)} + " " + std::to_string(info.num_bits) +
           "-bit " + std::to_string(info.num_fragments) + " samples";
}

// The standard fixes the sequence mt19937 gives for a seed, so a failing surface can be reproduced
// from its seed. Each byte is the low eight bits of one draw.
inline std::vector<u8> RandomBytes(u64 size, u32 seed) {
    std::mt19937 random{seed};
    std::vector<u8> bytes(size);
    for (u8& byte : bytes) {
        byte = static_cast<u8>(random());
    }
    return bytes;
}

// Where two byte arrays first differ, for a readable failure.
inline ::testing::AssertionResult SameBytes(const std::vector<u8>& actual, const std::vector<u8>& expected) {
    // Sizes are compared first because the loop below indexes both arrays by the length of actual.
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " bytes, expected " << expected.size();
    }
    for (u64 i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) {
            return ::testing::AssertionFailure() << "first difference at byte " << i << " of "
                                                 << actual.size();
        }
    }
    return ::testing::AssertionSuccess();
}

// Owns everything a GPU tiling test creates. Buffers and images are handed out as raw pointers
// that stay valid until TearDown.
class TilingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        // Built in order of dependence: the runtime takes the scheduler, and the tile manager
        // takes scheduler, runtime and stream buffer by reference.
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        stream = std::make_unique<VideoCore::StreamBuffer>(*instance, *scheduler, MemoryType::Stream,
                                                           1ull << 20);
        tile_manager =
            std::make_unique<VideoCore::TileManager>(*instance, *scheduler, *runtime, *stream);
    }

    void TearDown() override {
        // Recorded work may still use the images and buffers, so it has to complete before they
        // are destroyed. The rest then goes in the reverse order of SetUp.
        Finish();
        images.clear();
        buffers.clear();
        tile_manager.reset();
        stream.reset();
        runtime.reset();
        scheduler.reset();
    }

    void Finish() {
        // Barriers the runtime still holds have to be recorded first, or they would miss the work
        // that the scheduler finishes.
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    // The vector holds unique pointers, so its growth moves those and not the buffers; earlier
    // results stay valid.
    Buffer* MakeBuffer(u64 size, MemoryType type = MemoryType::HostCached) {
        return buffers
            .emplace_back(std::make_unique<Buffer>(*instance, *scheduler, 0, size, type, "tiling test"))
            .get();
    }

    Buffer* MakeBuffer(const std::vector<u8>& bytes) {
        Buffer* buffer = MakeBuffer(bytes.size());
        std::memcpy(buffer->MappedData(), bytes.data(), bytes.size());
        // Mapped memory need not be coherent, so the CPU's writes are flushed before the GPU reads
        // them.
        buffer->Flush(0, bytes.size());
        return buffer;
    }

    // The caller must have called Finish, since this only makes completed GPU writes visible to
    // the CPU and does not wait for them.
    static std::vector<u8> Read(Buffer* buffer, u64 offset, u64 size) {
        buffer->Invalidate(offset, size);
        const u8* data = buffer->MappedData() + offset;
        // Two pointers in braces pick the iterator constructor, as a pointer does not convert to
        // u8; the bytes are copied out of the mapping.
        return {data, data + size};
    }

    // The linear form the GPU detiler makes of `tiled`, read back through a host buffer.
    std::vector<u8> DetileOnGpu(const ImageInfo& info, const std::vector<u8>& tiled) {
        Buffer* source = MakeBuffer(tiled);
        // The result may start anywhere in the returned buffer, so the copy below begins at the
        // returned offset and not at zero.
        const auto [linear, offset] = tile_manager->DetileImage(source, 0, info);
        Buffer* readback = MakeBuffer(info.guest_size);
        const std::array copy{vk::BufferCopy{offset, 0, info.guest_size}};
        runtime->CopyBuffer(linear, readback, copy);
        Finish();
        return Read(readback, 0, info.guest_size);
    }

    std::vector<u8> TileOnGpu(const ImageInfo& info, const std::vector<u8>& linear) {
        Buffer* source = MakeBuffer(linear);
        Buffer* destination = MakeBuffer(info.guest_size);
        // The destination is itself host-visible, so unlike detiling this needs no extra copy for
        // the readback.
        tile_manager->TileLinear(info, info.resources.levels, source, 0, destination, 0);
        Finish();
        return Read(destination, 0, info.guest_size);
    }

    // One region per level of a single-sampled surface's linear form.
    static std::vector<vk::BufferImageCopy> LevelCopies(const ImageInfo& info, u32 levels) {
        std::vector<vk::BufferImageCopy> copies;
        // A volume's slices count as depth, which shrinks with each level, and its layer count is
        // 1. Other images keep all their layers at every level and have depth 1.
        const bool volume = info.type == AmdGpu::ImageType::Color3D;
        // The level count is taken as given, so it must not exceed the levels laid out in info.
        for (u32 mip = 0; mip < levels; ++mip) {
            const VideoCore::MipInfo& level = info.mips_layout[mip];
            vk::BufferImageCopy copy{};
            copy.bufferOffset = level.offset;
            // Row length and image height describe the padded layout in the buffer, which can be
            // larger than the extent copied.
            copy.bufferRowLength = level.pitch;
            copy.bufferImageHeight = level.height;
            copy.imageSubresource = {vk::ImageAspectFlagBits::eColor, mip, 0,
                                     volume ? 1u : info.resources.layers};
            // Sizes halve per level but stop at 1: a width of 5 gives 5, 2, 1, and then 1 again
            // where the shift alone would give 0.
            copy.imageExtent = vk::Extent3D{std::max(info.size.width >> mip, 1u),
                                            std::max(info.size.height >> mip, 1u),
                                            volume ? std::max(info.size.depth >> mip, 1u) : 1u};
            copies.push_back(copy);
        }
        return copies;
    }

    VideoCore::Image* MakeImage(const ImageInfo& info) {
        return images.emplace_back(std::make_unique<VideoCore::Image>(*instance, *runtime, views, info))
            .get();
    }

    // Shared between tests and not owned here, so TearDown leaves it alone.
    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tile_manager;
    std::vector<std::unique_ptr<Buffer>> buffers;
    // Passed to each image that MakeImage creates; being declared before images, it is destroyed
    // after them.
    Common::SlotVector<VideoCore::ImageView> views;
    std::vector<std::unique_ptr<VideoCore::Image>> images;
};

} // namespace TilingSupport
