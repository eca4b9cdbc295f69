// ObtainBuffer on a resident, clean range (a vertex buffer's steady state: the arena road with
// nothing to make resident, upload or look up in the texture cache), against a robin-map lookup of
// the same key, side by side in the same run; the ratio counter compares them. The cache is driven
// by one thread (the GPU command processor's), so there is no multi-threaded form. Runs on whatever
// driver the loader picks; for the software driver:
// VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json buffer_lookup_bench
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <benchmark/benchmark.h>
#include <tsl/robin_map.h>

#include "runtime/loader.h"
#include "bench/support/guest_memory.h"
#include "bench/support/paired_batches.h"
#include "runtime/memory.h"
#include "tests/support/tracking_rasterizer.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache_interface.h"

namespace {

constexpr u64 kBase = 0x40'0000'0000ull;
constexpr u64 kGuestBytes = 1ull << 20;
constexpr u32 kRange = 64 << 10; // above the stream road's limit
constexpr u64 kRanges = kGuestBytes / kRange;

// No images anywhere.
class NoImages final : public VideoCore::TextureCacheInterface {
public:
    bool ResolveReadbacks(u64, u64, bool, VideoCore::ReadbackSource) override {
        return false;
    }
    std::optional<VideoCore::MetaDataType> FindSurfaceMeta(u64) override {
        return std::nullopt;
    }
    u64 RegistrationGeneration() const override {
        return 0;
    }
    VideoCore::Image* FindImageFromRange(u64, u32, bool) override {
        return nullptr;
    }
    void TouchImage(VideoCore::Image&) override {}
    void TileImage(VideoCore::Image&, std::span<const vk::BufferImageCopy>,
                   const VideoCore::Buffer&, u64) override {}
};

struct Cache {
    Vulkan::Instance instance{-1, false};
    Vulkan::Scheduler scheduler{instance};
    Vulkan::Runtime runtime{instance, scheduler};
    AmdGpu::Liverpool liverpool;
    NoImages textures;
    orvex::test::TrackingRasterizer rasterizer;
    VideoCore::PageManager pages{&rasterizer};
    VideoCore::BufferCache cache{instance, scheduler, runtime, liverpool, textures, pages};
    tsl::robin_map<u64, VideoCore::ObtainedBuffer> map;
};

Cache& SetUpOnce() {
    static Cache* const made = [] {
        Bench::MapGuestMemoryOrExit(kBase, kGuestBytes, "buffer_lookup_bench");
        runtime_loader_set_gpu_enabled(true);
        auto* cache = new Cache;
        cache->rasterizer.AddMapped(kBase, kGuestBytes);
        // Resident and uploaded once; clean from then on.
        for (u64 i = 0; i < kRanges; ++i) {
            const u64 range = kBase + i * kRange;
            cache->map.emplace(range, cache->cache.ObtainBuffer(range, kRange, false, false));
        }
        cache->scheduler.Finish();
        return cache;
    }();
    return *made;
}

void BM_ObtainBufferAgainstRobinMap(benchmark::State& state) {
    Cache& c = SetUpOnce();
    u64 obtained = 0, looked_up = 0;
    Bench::RunPairedBatches(
        state, "obtain_ns", "robin_map_ns",
        [&] {
            const u64 range = kBase + (obtained++ % kRanges) * kRange;
            benchmark::DoNotOptimize(c.cache.ObtainBuffer(range, kRange, false, false));
        },
        [&] {
            const u64 range = kBase + (looked_up++ % kRanges) * kRange;
            benchmark::DoNotOptimize(c.map.find(range)->second);
        });
}
BENCHMARK(BM_ObtainBufferAgainstRobinMap)->Threads(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
