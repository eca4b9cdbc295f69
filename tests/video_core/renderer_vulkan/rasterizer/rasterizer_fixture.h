// The rasterizer on the software driver with the validation layer on, over its real caches and a
// real command processor, and over guest memory mapped through the runtime core, so the memory
// hooks report real mappings and tracked pages fault for real.
#pragma once

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/elf_info.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "tests/support/guest_fault_memory.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/regs_color.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace RasterizerTest {

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;
constexpr u64 PAGE = memory_test::PAGE; // the guest page: mappings come in whole ones
constexpr u64 GUEST = memory_test::FIXED_BASE;

// A 64x64 linear 8_8_8_8 colour target at `surface` over array slices first..last, fast-cleared to
// white against the CMASK at `cmask` when that is not 0.
inline AmdGpu::ColorBuffer ColorTarget(u64 surface, u32 first_slice = 0, u32 last_slice = 0,
                                       u64 cmask = 0) {
    AmdGpu::ColorBuffer cb{};
    cb.base_address = static_cast<u32>(surface >> 8);
    cb.pitch = 64 / 8 - 1;
    cb.slice = 64 * 64 / 64 - 1;
    cb.view = first_slice | last_slice << 13;
    cb.info = 10u << 2 | (cmask != 0 ? 1u << 13 : 0);
    cb.attrib = 8; // linear aligned
    cb.cmask_base = static_cast<u32>(cmask >> 8);
    cb.clear_word0 = 0xFFFFFFFF;
    cb.clear_word1 = 0xFFFFFFFF;
    return cb;
}

class RasterizerFixture : public orvex::test::GuestFaultMemory {
protected:
    void SetUp() override {
        memory_test::Memory::SetUp();
        static const bool filled = [] {
            Common::ElfInfo::Fill("Rasterizer tests", "TEST00002", 0, 0);
            return true;
        }();
        (void)filled;
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
    }

    void TearDown() override {
        rasterizer.reset();
        liverpool.reset();
        runtime.reset();
        scheduler.reset();
        memory_test::Memory::TearDown();
    }

    void Start() {
        rasterizer = std::make_unique<Vulkan::Rasterizer>(*instance, *scheduler, *runtime,
                                                          liverpool.get());
    }

    // `bytes` of guest memory at `at`, filled with `fill`.
    u8* MapGuest(u64 at, u64 bytes, u8 fill = 0) {
        u8* area = MapDirect(Allocate(bytes), bytes, at);
        std::memset(area, fill, bytes);
        return area;
    }

    // Runs `work` on the command processor's thread and waits for it.
    template <typename Work>
    void OnGpu(Work&& work) {
        liverpool->SendCommand<true>(std::forward<Work>(work));
    }

    // Lets the GPU finish what was recorded.
    void Finish() {
        OnGpu([this] { rasterizer->Finish(); });
    }

    // The texel (x, y) of level 0, layer 0 of the colour image at `surface` once the GPU is done;
    // 0 with a failure when no image of `size` bytes is there.
    u32 Texel(u64 surface, u64 size, u32 x = 0, u32 y = 0) {
        VideoCore::TextureCache& cache = rasterizer->GetTextureCache();
        const Common::SlotId id = cache.FindImageIdFromRange(surface, size, false);
        EXPECT_TRUE(id);
        if (!id) {
            return 0;
        }
        VideoCore::Buffer readback{*instance, *scheduler, 0, 4, VideoCore::MemoryType::HostCached,
                                   "Test Readback"};
        const vk::BufferImageCopy region{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                         {static_cast<s32>(x), static_cast<s32>(y), 0},
                                         vk::Extent3D{1, 1, 1}};
        OnGpu([&] {
            scheduler->EndRendering();
            runtime->DownloadImage(&cache.GetImage(id), &readback, {&region, 1});
            rasterizer->Finish();
        });
        readback.Invalidate(0, 4);
        u32 texel = 0;
        std::memcpy(&texel, readback.MappedData(), 4);
        return texel;
    }

    // Joins the two arena slots from GUEST into one arena and maps 128 KiB of guest memory, filled
    // with `fill`, around that arena's end, whose address it returns: a range over that end meets
    // the joined arena and is held by the buffer cache only up to it.
    u64 JoinFirstTwoArenas(u8 fill = 0) {
        VideoCore::BufferCache& cache = rasterizer->GetBufferCache();
        const u64 arena = cache.Geometry().ArenaSize();
        const u32 bits = cache.Geometry().block_bits;
        EXPECT_EQ(GUEST % arena, 0u);
        const u64 end = GUEST + 2 * arena;
        MapGuest(end - 64 * KiB, 128 * KiB, fill);
        const VideoCore::Buffer* joined = nullptr;
        OnGpu([&] { joined = cache.GetArena((GUEST + arena - 1) >> bits, (GUEST + arena) >> bits); });
        EXPECT_EQ(joined->CpuAddr(), GUEST);
        EXPECT_EQ(joined->SizeBytes(), 2 * arena);
        return end;
    }

    // Runs `work` inside a captured frame (between two display passes) and returns the text of the
    // capture file it wrote.
    template <typename Work>
    std::string CapturedFrame(Work&& work) {
        namespace fs = std::filesystem;
        const fs::path dir =
            fs::temp_directory_path() /
            ("orvex_capture_rasterizer_" + std::to_string(::getpid()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        setenv("ORVEX_CAPTURE_DIR", dir.c_str(), 1);
        constexpr u64 first_display = 0x7100'0000, next_display = 0x7200'0000;
        Vulkan::FrameCapture::AddDisplayBuffer(first_display);
        Vulkan::FrameCapture::AddDisplayBuffer(next_display);
        const auto display = [](u64 address) {
            VideoCore::ImageInfo info;
            info.guest_address = address;
            info.pixel_format = vk::Format::eB8G8R8A8Srgb;
            info.size = {1920, 1080, 1};
            return info;
        };
        const VideoCore::ImageInfo first = display(first_display), next = display(next_display);
        const VideoCore::ImageInfo* colors[] = {&first};
        const VideoCore::ImageInfo* next_colors[] = {&next};
        testing::internal::CaptureStdout();
        Vulkan::FrameCapture::Request();
        Vulkan::FrameCapture::OnFlip(first_display);
        Vulkan::FrameCapture::BeginPass(colors, 1, nullptr, "captured");
        work();
        Vulkan::FrameCapture::BeginPass(next_colors, 1, nullptr, "");
        testing::internal::GetCapturedStdout();
        Vulkan::FrameCapture::state = Vulkan::FrameCapture::Idle;
        unsetenv("ORVEX_CAPTURE_DIR");
        std::string text;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            std::ifstream file{entry.path()};
            text.assign(std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{});
        }
        fs::remove_all(dir);
        EXPECT_FALSE(text.empty()) << "no capture file";
        return text;
    }

    u32& Reg(u32 index) {
        return liverpool->regs.reg_array[index];
    }

    Core::MemoryManager& Memory() {
        return *Common::Singleton<Core::MemoryManager>::Instance();
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

} // namespace RasterizerTest
