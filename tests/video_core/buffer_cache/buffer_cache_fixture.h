// A buffer cache on the software driver with the validation layer on, over real guest memory: the
// page manager protects the guest pages, faults come back through the runtime core's handler to a
// rasterizer that forwards them to the cache as the real one does, and a command processor runs
// the readbacks guest threads hand to it. The texture cache is a fake that records what it is asked.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "runtime/memory.h"
#include "tests/runtime/memory/memory_fixture.h"
#include "tests/support/gpu_stop.h"
#include "tests/support/guest_fault_memory.h"
#include "tests/support/log_threshold.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/page_manager.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache_interface.h"

namespace buffer_cache_test {

using VideoCore::Buffer;
using VideoCore::BufferCache;
using VideoCore::MemoryType;
using VideoCore::ReadbackSource;

constexpr u64 KiB = 1ull << 10;
constexpr u64 MiB = 1ull << 20;
constexpr u64 PAGE = 4 * KiB;

// Records what the buffer cache asks; answers from the metadata and images a test registers.
class FakeTextureCache final : public VideoCore::TextureCacheInterface {
public:
    struct Resolve {
        u64 address;
        u64 size;
        bool on_gpu_thread;
        ReadbackSource source;
        bool operator==(const Resolve&) const = default;
    };
    struct Tile {
        VideoCore::Image* image;
        std::vector<vk::BufferImageCopy> copies;
        const Buffer* buffer;
        u64 offset;
    };

    // Readbacks count as pending unless a test says otherwise, so every request asks.
    FakeTextureCache() {
        SetReadbacksPending(true);
    }
    void SetReadbacksPending(bool pending) {
        readbacks_pending.store(pending);
    }

    void AddImage(VideoCore::Image& image) {
        images.push_back(&image);
        ++generation;
    }

    bool ResolveReadbacks(u64 address, u64 size, bool on_gpu_thread,
                          ReadbackSource source) override {
        std::scoped_lock lock{mutex};
        resolves.push_back({address, size, on_gpu_thread, source});
        return false;
    }
    std::optional<VideoCore::MetaDataType> FindSurfaceMeta(u64 address) override {
        const auto it = metas.find(address);
        return it == metas.end() ? std::nullopt : std::optional{it->second};
    }
    u64 RegistrationGeneration() const override {
        return generation;
    }
    VideoCore::Image* FindImageFromRange(u64 address, u32 size, bool) override {
        ++lookups;
        for (VideoCore::Image* image : images) {
            const u64 begin = image->info.guest_address;
            if (address < begin + image->info.guest_size && begin < address + size) {
                return image;
            }
        }
        return nullptr;
    }
    void TouchImage(VideoCore::Image&) override {
        ++touches;
    }
    void TileImage(VideoCore::Image& image, std::span<const vk::BufferImageCopy> copies,
                   const Buffer& buffer, u64 offset) override {
        tiles.push_back({&image, {copies.begin(), copies.end()}, &buffer, offset});
    }

    std::vector<Resolve> TakeResolves() {
        std::scoped_lock lock{mutex};
        return std::exchange(resolves, {});
    }

    std::map<u64, VideoCore::MetaDataType> metas;
    u64 generation = 0;
    int lookups = 0;
    int touches = 0;
    std::vector<Tile> tiles;

private:
    std::mutex mutex;
    std::vector<Resolve> resolves;
    std::vector<VideoCore::Image*> images;
};

// Faults as the rasterizer handles them: a write invalidates the 8 bytes and opens the fault
// window, a read is read back.
class CacheRasterizer final : public VideoCore::RasterizerInterface {
public:
    void Bind(BufferCache* cache_, std::thread::id gpu_thread_) {
        cache = cache_;
        gpu_thread = gpu_thread_;
    }
    void AddMapped(u64 address, u64 size) {
        mapped.push_back({address, address + size});
    }

    void RegisterMemory(uint64_t, uint64_t) override {}
    void MapMemory(uint64_t address, uint64_t size) override {
        AddMapped(address, size);
    }
    void UnmapMemory(uint64_t, uint64_t) override {}
    bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        if (!IsMapped(address, size)) {
            return false;
        }
        cache->InvalidateMemory(address, size, on_gpu_thread);
        return true;
    }
    bool IsMapped(uint64_t address, uint64_t size) override {
        return std::any_of(mapped.begin(), mapped.end(), [&](const auto& range) {
            return address >= range.first && address + size <= range.second;
        });
    }
    bool OnWriteFault(uint64_t address, bool on_gpu_thread) override {
        write_faults.fetch_add(1);
        if (!IsMapped(address, 8)) {
            return false;
        }
        cache->InvalidateMemory(address, 8, on_gpu_thread);
        cache->ExtendWriteFault(address);
        return true;
    }
    bool ReadMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        read_faults.fetch_add(1);
        if (!IsMapped(address, size)) {
            return false;
        }
        cache->ReadMemory(address, size, false, on_gpu_thread);
        return true;
    }
    void NoteBackingWrite(uint64_t, uint64_t) override {}
    bool IsGpuSideThread() override {
        return std::this_thread::get_id() == gpu_thread;
    }

    std::atomic<int> write_faults{0};
    std::atomic<int> read_faults{0};

private:
    BufferCache* cache = nullptr;
    std::thread::id gpu_thread;
    std::vector<std::pair<u64, u64>> mapped;
};

// Guest memory at the start of an arena; the test thread drives the cache, as the GPU thread would.
// The tests read the cache's Info and Warning lines, whatever ORVEX_GPU_LOG says where they run.
class BufferCacheTest : public orvex::test::GuestFaultMemory {
protected:
    static constexpr u64 GUEST = memory_test::FIXED_BASE;

    const orvex::test::LogThreshold info{spdlog::level::info};

    void SetUp() override {
        memory_test::Memory::SetUp();
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(*instance, *scheduler);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        pages = std::make_unique<VideoCore::PageManager>(&rasterizer);
    }

    void TearDown() override {
        if (cache) {
            scheduler->Finish();
        }
        cache.reset();
        pages.reset();
        liverpool.reset();
        runtime.reset();
        scheduler.reset();
        memory_test::Memory::TearDown();
    }

    // The cache; guest memory of `bytes` mapped at `at` and filled with `fill`.
    void Start(VideoCore::BufferCacheOptions options = {}) {
        cache = std::make_unique<BufferCache>(*instance, *scheduler, *runtime, *liverpool, textures,
                                              *pages, std::move(options));
        rasterizer.Bind(cache.get(), std::this_thread::get_id());
    }
    u8* MapGuest(u64 at, u64 bytes, u8 fill = 0) {
        u8* area = MapDirect(Allocate(bytes), bytes, at);
        std::memset(area, fill, bytes);
        rasterizer.AddMapped(at, bytes);
        return area;
    }
    VideoCore::BufferCacheOptions Mode(int readbacks_mode) {
        VideoCore::BufferCacheOptions options;
        options.tracker.readbacks_mode = readbacks_mode;
        return options;
    }

    // The bytes [offset, offset + size) of `buffer` as the GPU sees them now.
    std::vector<u8> GpuBytes(const Buffer& buffer, u64 offset, u64 size) {
        Buffer readback{*instance, *scheduler, 0, size, MemoryType::HostCached, "Test Readback"};
        const vk::BufferCopy copy{offset, 0, size};
        runtime->CopyBuffer(&buffer, &readback, {&copy, 1});
        scheduler->Finish();
        readback.Invalidate(0, size);
        return {readback.MappedData(), readback.MappedData() + size};
    }
    // What the GPU writes into a range: `value` in every word.
    void GpuFill(const Buffer& buffer, u64 offset, u64 size, u32 value) {
        runtime->FillBuffer(&buffer, offset, size, value);
    }
    u64 PageTableEntry(u64 block) {
        const std::vector<u8> bytes = GpuBytes(cache->PageTableBuffer(), block * 8, 8);
        u64 entry = 0;
        std::memcpy(&entry, bytes.data(), 8);
        return entry;
    }
    VideoCore::RegionManager& Region(u64 address) {
        return *cache->Tracker().FindRegion(address);
    }
    bool CpuModified(u64 address) {
        return Region(address).CpuModified().Get((address % VideoCore::MemoryTracker::REGION_SIZE) / PAGE);
    }
    bool GpuModified(u64 address) {
        return Region(address).GpuModified().Get((address % VideoCore::MemoryTracker::REGION_SIZE) / PAGE);
    }
    u64 UploadBytes() {
        return OrvexStats::buffer_upload_bytes.load();
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    FakeTextureCache textures;
    CacheRasterizer rasterizer;
    std::unique_ptr<VideoCore::PageManager> pages;
    std::unique_ptr<BufferCache> cache;
};

inline std::vector<u8> Bytes(u64 size, u8 value) {
    return std::vector<u8>(size, value);
}

} // namespace buffer_cache_test
