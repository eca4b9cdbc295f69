// Eviction and deletion of images and samplers. Once per guest submission the collector walks the
// aged head of the image and sampler LRU lists and releases what the thresholds ask for. Host
// objects go only after the GPU has completed the tick in which they were last recorded.
#include "video_core/texture_cache/texture_cache.h"

#include <cstdio>
#include <cstdlib>

#include "common/assert.h"
#include "common/orvex_stats.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr u64 MiB = 1ull << 20;
constexpr u64 PRESSURE_REPORT_PERIOD_NS = 5'000'000'000;

// Evictions a pass may make, and the collector ticks an entry must have stayed untouched.
constexpr u32 TRIGGER_BUDGET = 10;
constexpr u32 PRESSURE_BUDGET = 20;
constexpr u32 CRITICAL_BUDGET = 40;
constexpr u64 TRIGGER_AGE = 16;
constexpr u64 PRESSURE_AGE = 80;
constexpr u64 CRITICAL_AGE = 160;

// ORVEX_GC_BUDGET_MB in bytes; 0 when unset.
u64 ForcedBudget() {
    static const u64 budget = [] {
        const char* value = std::getenv("ORVEX_GC_BUDGET_MB");
        return value != nullptr ? std::strtoull(value, nullptr, 10) * MiB : 0;
    }();
    return budget;
}

// The device's own memory figures.
class InstanceMemory final : public TextureCache::DeviceMemory {
public:
    explicit InstanceMemory(const Vulkan::Instance& instance_) : instance{instance_} {}

    bool HasBudgetExtension() const override {
        return instance.IsMemoryBudgetSupported();
    }
    bool IsIntegrated() const override {
        return instance.GetProperties().deviceType == vk::PhysicalDeviceType::eIntegratedGpu;
    }
    u64 Usage() const override {
        return instance.GetDeviceMemoryUsage();
    }
    u64 BudgetNow() const override {
        return instance.GetDeviceMemoryBudgetNow();
    }

private:
    const Vulkan::Instance& instance;
};

// Calls `walk` with the newest tick an entry may carry to be `age` ticks idle at `tick`. Before
// the clock reaches the age nothing can have been idle that long, and nothing is walked.
template <typename Walk>
void WalkIdle(u64 tick, u64 age, Walk&& walk) {
    if (tick >= age) {
        walk(tick - age);
    }
}

} // namespace

TextureCache::Thresholds TextureCache::BudgetThresholds(u64 budget) {
    return {(budget / 10) * 7, (budget / 100) * 85, (budget / 100) * 95};
}

void TextureCache::RunGarbageCollector() {
    {
        std::scoped_lock lock{cache_mutex};
        ApplyBackingWrites();
    }
    GarbageCollectImages();
    GarbageCollectSamplers();
    ++gc_tick;
}

void TextureCache::GarbageCollectImages() {
    const u64 start = OrvexStats::enabled ? Common::SteadyNanoseconds() : 0;
    {
        std::scoped_lock lock{cache_mutex};
        UpdateMemoryFigures();
        if (total_used_memory >= trigger_gc_memory) {
            const bool pressure = total_used_memory >= pressure_gc_memory;
            EvictionPass pass{pressure, false, pressure ? PRESSURE_BUDGET : TRIGGER_BUDGET};
            WalkIdle(gc_tick, pressure ? PRESSURE_AGE : TRIGGER_AGE,
                     [&](u64 limit) { EvictImages(limit, pass); });
            if (total_used_memory >= critical_gc_memory) {
                pass = {total_used_memory >= pressure_gc_memory, true, CRITICAL_BUDGET};
                WalkIdle(gc_tick, CRITICAL_AGE, [&](u64 limit) { EvictImages(limit, pass); });
            }
            ReportMemoryPressure(pass.pressure);
        }
    }
    if (OrvexStats::enabled) {
        OrvexStats::t_gc.fetch_add(Common::SteadyNanoseconds() - start, std::memory_order_relaxed);
    }
}

// With the memory-budget extension the driver's usage replaces the sum of registered image sizes;
// a forced budget, or the current budget of an integrated device, moves the thresholds.
void TextureCache::UpdateMemoryFigures() {
    const InstanceMemory own{instance};
    const DeviceMemory& memory = device_memory != nullptr ? *device_memory : own;
    if (!memory.HasBudgetExtension()) {
        return;
    }
    total_used_memory = memory.Usage();
    const u64 forced = ForcedBudget();
    if (forced == 0 && !memory.IsIntegrated()) {
        return;
    }
    const u64 budget = forced != 0 ? forced : memory.BudgetNow();
    if (budget == 0) {
        return;
    }
    const Thresholds thresholds = BudgetThresholds(budget);
    trigger_gc_memory = thresholds.trigger;
    pressure_gc_memory = thresholds.pressure;
    critical_gc_memory = thresholds.critical;
}

void TextureCache::EvictImages(u64 limit, EvictionPass& pass) {
    lru_cache.ForEachItemBelow(limit, [&](Common::SlotId image_id) { EvictImage(image_id, pass); });
}

void TextureCache::EvictImage(Common::SlotId image_id, EvictionPass& pass) {
    if (pass.budget == 0) {
        return;
    }
    --pass.budget;
    {
        const ImageInfo& info = slot_images[image_id].info;
        ResolveReadbacks(info.guest_address, info.guest_size, true, ReadbackSource::CacheCleanup);
    }
    const Image& image = slot_images[image_id];
    if ((image.flags & 0xF) == IMAGE_GPU_MODIFIED) {
        // Its contents exist only on the GPU: a linear one can be written back under pressure, a
        // tiled one stays.
        if (image.info.tile_mode != AmdGpu::TileMode::DisplayLinearAligned || !pass.pressure) {
            return;
        }
        DownloadImageMemory(image_id, true);
        ++images_written_back;
    }
    ++images_evicted;
    FreeImage(image_id);
    if (total_used_memory >= critical_gc_memory) {
        return;
    }
    if (pass.aggressive) {
        pass.budget >>= 2;
        pass.aggressive = false;
    } else if (pass.pressure && total_used_memory < pressure_gc_memory) {
        pass.budget >>= 1;
        pass.pressure = false;
    }
}

void TextureCache::ReportMemoryPressure(bool pressure) {
    if (!pressure && images_written_back == 0) {
        return;
    }
    const u64 now = report_clock();
    if (now < last_pressure_report + PRESSURE_REPORT_PERIOD_NS) {
        return;
    }
    std::printf("Texture cache: memory pressure, %llu of %llu MiB (critical %llu): %llu images "
                "evicted, %llu written back since the last report\n",
                static_cast<unsigned long long>(total_used_memory >> 20),
                static_cast<unsigned long long>(pressure_gc_memory >> 20),
                static_cast<unsigned long long>(critical_gc_memory >> 20),
                static_cast<unsigned long long>(images_evicted),
                static_cast<unsigned long long>(images_written_back));
    std::fflush(stdout);
    last_pressure_report = now;
    images_evicted = 0;
    images_written_back = 0;
}

void TextureCache::GarbageCollectSamplers() {
    std::vector<Sampler> retired;
    {
        std::scoped_lock lock{sampler_mutex};
        const u64 num_samplers = samplers.size();
        if (num_samplers < sampler_trigger) {
            return;
        }
        const bool pressure = num_samplers >= sampler_pressure;
        WalkIdle(gc_tick, pressure ? PRESSURE_AGE : TRIGGER_AGE, [&](u64 limit) {
            EvictSamplers(limit, pressure ? PRESSURE_BUDGET : TRIGGER_BUDGET, retired);
        });
        if (num_samplers >= sampler_critical) {
            WalkIdle(gc_tick, CRITICAL_AGE,
                     [&](u64 limit) { EvictSamplers(limit, CRITICAL_BUDGET, retired); });
        }
    }
    if (retired.empty()) {
        return;
    }
    // Recorded chunks not yet replayed, and GPU work not yet run, may still sample with them. The
    // sampler mutex is released first: it is never held with another lock.
    scheduler.DeferRelease([retired = std::move(retired)]() mutable { retired.clear(); });
}

void TextureCache::EvictSamplers(u64 limit, u32 budget, std::vector<Sampler>& retired) {
    sampler_lru.ForEachItemBelow(limit, [&](u64 key) {
        if (budget == 0) {
            return;
        }
        --budget;
        const auto it = samplers.find(key);
        sampler_lru.Free(it->second.lru_id);
        retired.push_back(std::move(it.value().sampler));
        samplers.erase(it);
    });
}

void TextureCache::FreeImage(Common::SlotId image_id) {
    {
        const ImageInfo& info = slot_images[image_id].info;
        ResolveReadbacks(info.guest_address, info.guest_size, true, ReadbackSource::ImageFree);
    }
    UntrackImage(image_id);
    UnregisterImage(image_id);
    DeleteImage(image_id);
}

void TextureCache::DeleteImage(Common::SlotId image_id) {
    {
        const ImageInfo& info = slot_images[image_id].info;
        CancelReadbacks(info.guest_address, info.guest_size);
    }
    Image& image = slot_images[image_id];
    ASSERT_MSG(image.track_addr == 0 || image.track_addr_end == 0, "Image was not untracked");
    ASSERT_MSG((image.flags & IMAGE_REGISTERED) == 0, "Image was not unregistered");
    LeaveAliasGroup(image_id);
    if (runtime.scene_targets != nullptr) {
        runtime.scene_targets->ImageFreed(image);
    }
    for (const u64 meta : {image.info.meta_info.cmask_address, image.info.meta_info.fmask_address,
                           image.info.meta_info.htile_address}) {
        if (meta != 0) {
            surface_metas.erase(meta);
        }
    }
    {
        std::scoped_lock lock{download_mutex};
        download_images.erase(image_id);
    }
    // The GPU may still use the image and its views in the tick being recorded, and a holder of the
    // old id may still look at its rebind mark: the record and its slot stay until then.
    pending_deletions.fetch_add(1, std::memory_order_relaxed);
    scheduler.DeferOperation([this, image_id] { DestroyImage(image_id); });
}

void TextureCache::DestroyImage(Common::SlotId image_id) {
    for (const Image::BackingImage& backing : slot_images[image_id].backing_images) {
        for (const Common::SlotId view_id : backing.view_ids) {
            slot_image_views.erase(view_id);
        }
    }
    slot_images.erase(image_id);
    pending_deletions.fetch_sub(1, std::memory_order_relaxed);
}

// The deferred deletions point into this cache: they run before it goes.
void TextureCache::FinishPendingDeletions() {
    if (pending_deletions.load(std::memory_order_relaxed) == 0) {
        return;
    }
    scheduler.Finish();
    scheduler.PopPendingOperations();
    ASSERT_MSG(pending_deletions.load(std::memory_order_relaxed) == 0,
               "Image deletions still pending at texture cache teardown");
}

} // namespace VideoCore
