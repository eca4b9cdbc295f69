/*
 * Creates region managers on demand and splits queries and changes over an address range into
 * per-region calls. Lookups read an array of atomic pointers without a lock, while creation is
 * serialised by create_mutex and publishes each manager once it is set up. State changes run under
 * the region's own lock; the CPU-modified query takes none.
 */
#include "video_core/buffer_cache/memory_tracker.h"

#include "common/assert.h"

namespace VideoCore {

MemoryTracker::MemoryTracker(PageManager& page_manager_, TrackerOptions options_)
    : page_manager{page_manager_}, options{options_},
      regions{std::make_unique<std::atomic<RegionManager*>[]>(REGION_COUNT)} {}

MemoryTracker::~MemoryTracker() = default;

RegionManager& MemoryTracker::CreateRegion(u64 index) {
    ASSERT_MSG(index < REGION_COUNT, "Tracking region {:#x} beyond the GPU address space", index);
    if (RegionManager* existing = regions[index].load(std::memory_order_acquire)) {
        return *existing;
    }
    std::scoped_lock lock{create_mutex};
    // Another thread may have created the region between the first look and taking the mutex, so
    // look again. Relaxed is enough because the stores happen under the same mutex.
    if (RegionManager* existing = regions[index].load(std::memory_order_relaxed)) {
        return *existing;
    }
    if (free_regions.empty()) {
        auto& block = region_storage.emplace_back();
        for (RegionManager& manager : block) {
            manager.Init(&page_manager, &options);
            free_regions.push_back(&manager);
        }
    }
    RegionManager* const region = free_regions.back();
    free_regions.pop_back();
    region->SetAddress(index << REGION_BITS);
    // Published last: the release store pairs with the acquire load in FindRegion, so a lock-free
    // reader that sees the pointer also sees the address and the state from Init.
    regions[index].store(region, std::memory_order_release);
    return *region;
}

bool MemoryTracker::IsRegionCpuModified(u64 address, u64 size) {
    bool modified = false;
    IterateRegions<true>(address, size, [&](RegionManager& region, u64 part_address, u64 part_size) {
        modified = region.IsCpuModified(part_address, part_size);
        return modified;
    });
    return modified;
}

template <typename Change>
void MemoryTracker::ChangeExistingRegions(u64 address, u64 size, Change&& change) {
    // Skipping missing regions loses nothing: a new one starts with all pages CPU-modified and
    // none GPU-modified.
    IterateRegions<false>(address, size, [&](RegionManager& region, u64 part_address, u64 part_size) {
        region.Lock();
        change(region, part_address, part_size);
        region.Unlock();
    });
}

void MemoryTracker::MarkRegionAsCpuModified(u64 address, u64 size) {
    ChangeExistingRegions(address, size, [](RegionManager& region, u64 part_address, u64 part_size) {
        region.ChangeRegionState<Type::CPU, true>(part_address, part_size);
    });
}

void MemoryTracker::UnmarkRegionAsGpuModified(u64 address, u64 size) {
    ChangeExistingRegions(address, size, [](RegionManager& region, u64 part_address, u64 part_size) {
        region.ChangeRegionState<Type::GPU, false>(part_address, part_size);
    });
}

void MemoryTracker::ExtendWriteFault(u64 address, u64 size) {
    ChangeExistingRegions(address, size, [](RegionManager& region, u64 part_address, u64 part_size) {
        region.ExtendWriteFault(part_address, part_size);
    });
}

} // namespace VideoCore
