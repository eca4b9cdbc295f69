// What the tiling tests share: surfaces laid out by the layout rules, random guest bytes, and a
// fixture with a scheduler, transfer runtime, stream buffer and tile manager on the validated
// software device, detiling and tiling through host-visible buffers.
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
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/tile.h"
#include "video_core/texture_cache/tile_manager.h"

namespace TilingSupport {

using AmdGpu::TileMode;
using VideoCore::Buffer;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;

inline constexpr u32 BIT_WIDTHS[] = {8, 16, 32, 64, 96, 128};

inline bool IsThick(TileMode mode) {
    return AmdGpu::GetMicroTileThickness(AmdGpu::GetArrayMode(mode)) > 1;
}

inline vk::Format UintFormat(u32 bits) {
    switch (bits) {
    case 8:
        return vk::Format::eR8Uint;
    case 16:
        return vk::Format::eR16Uint;
    case 32:
        return vk::Format::eR32Uint;
    case 64:
        return vk::Format::eR32G32Uint;
    case 96:
        return vk::Format::eR32G32B32Uint;
    default:
        return vk::Format::eR32G32B32A32Uint;
    }
}

// A surface of `bits`-bit elements laid out by the layout rules: thin modes as 2D arrays of two
// layers, thick modes as volumes (depth 6 unless given).
inline ImageInfo Surface(TileMode mode, u32 bits, u32 samples, u32 width, u32 height, u32 levels,
                  u32 depth = 6) {
    ImageInfo info{};
    info.pixel_format = UintFormat(bits);
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.props.is_tiled = mode != TileMode::DisplayLinearAligned;
    info.num_bits = bits;
    info.num_fragments = samples;
    info.num_samples = samples;
    info.size = {width, height, 1};
    info.pitch = width;
    info.resources.levels = levels;
    if (IsThick(mode)) {
        info.type = AmdGpu::ImageType::Color3D;
        info.props.is_volume = true;
        info.size.depth = depth;
    } else {
        info.resources.layers = 2;
    }
    info.UpdateSize();
    return info;
}

inline std::string Name(const ImageInfo& info) {
    return std::string{AmdGpu::NameOf(info.tile_mode)} + " " + std::to_string(info.num_bits) +
           "-bit " + std::to_string(info.num_fragments) + " samples";
}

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

class TilingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        stream = std::make_unique<VideoCore::StreamBuffer>(*instance, *scheduler, MemoryType::Stream,
                                                           1ull << 20);
        tile_manager =
            std::make_unique<VideoCore::TileManager>(*instance, *scheduler, *runtime, *stream);
    }

    void TearDown() override {
        Finish();
        images.clear();
        buffers.clear();
        tile_manager.reset();
        stream.reset();
        runtime.reset();
        scheduler.reset();
    }

    void Finish() {
        runtime->FlushBarriers();
        scheduler->Finish();
    }

    Buffer* MakeBuffer(u64 size, MemoryType type = MemoryType::HostCached) {
        return buffers
            .emplace_back(std::make_unique<Buffer>(*instance, *scheduler, 0, size, type, "tiling test"))
            .get();
    }

    Buffer* MakeBuffer(const std::vector<u8>& bytes) {
        Buffer* buffer = MakeBuffer(bytes.size());
        std::memcpy(buffer->MappedData(), bytes.data(), bytes.size());
        buffer->Flush(0, bytes.size());
        return buffer;
    }

    static std::vector<u8> Read(Buffer* buffer, u64 offset, u64 size) {
        buffer->Invalidate(offset, size);
        const u8* data = buffer->MappedData() + offset;
        return {data, data + size};
    }

    // The linear form the GPU detiler makes of `tiled`, read back through a host buffer.
    std::vector<u8> DetileOnGpu(const ImageInfo& info, const std::vector<u8>& tiled) {
        Buffer* source = MakeBuffer(tiled);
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
        tile_manager->TileLinear(info, info.resources.levels, source, 0, destination, 0);
        Finish();
        return Read(destination, 0, info.guest_size);
    }

    // One region per level of a single-sampled surface's linear form.
    static std::vector<vk::BufferImageCopy> LevelCopies(const ImageInfo& info, u32 levels) {
        std::vector<vk::BufferImageCopy> copies;
        const bool volume = info.type == AmdGpu::ImageType::Color3D;
        for (u32 mip = 0; mip < levels; ++mip) {
            const VideoCore::MipInfo& level = info.mips_layout[mip];
            vk::BufferImageCopy copy{};
            copy.bufferOffset = level.offset;
            copy.bufferRowLength = level.pitch;
            copy.bufferImageHeight = level.height;
            copy.imageSubresource = {vk::ImageAspectFlagBits::eColor, mip, 0,
                                     volume ? 1u : info.resources.layers};
            copy.imageExtent = vk::Extent3D{std::max(info.size.width >> mip, 1u),
                                            std::max(info.size.height >> mip, 1u),
                                            volume ? std::max(info.size.depth >> mip, 1u) : 1u};
            copies.push_back(copy);
        }
        return copies;
    }

    VideoCore::Image* MakeImage(const ImageInfo& info) {
        return images.emplace_back(std::make_unique<VideoCore::Image>(*instance, *scheduler, info))
            .get();
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tile_manager;
    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<std::unique_ptr<VideoCore::Image>> images;
};

} // namespace TilingSupport
