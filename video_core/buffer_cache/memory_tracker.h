// The buffer cache's record of where the newest copy of every guest page lives, one region manager
// per 4 MiB of the GPU-visible guest space, created on first use and kept for the tracker's life.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "common/types.h"
#include "video_core/buffer_cache/region_manager.h"

namespace VideoCore {

class PageManager;

class MemoryTracker {
public:
    static constexpr u64 REGION_BITS = 22;
    static constexpr u64 REGION_SIZE = 1ull << REGION_BITS;
    static constexpr u64 REGION_COUNT = 1ull << (PageManager::ADDRESS_BITS - REGION_BITS);
    // Managers are made in blocks of this many; they never move once made.
    static constexpr u64 MANAGERS_PER_BLOCK = 32;

    explicit MemoryTracker(PageManager& page_manager,
                           TrackerOptions options = TrackerOptions::FromSettings());
    ~MemoryTracker();

    MemoryTracker(const MemoryTracker&) = delete;
    MemoryTracker& operator=(const MemoryTracker&) = delete;

    // Creates the manager of region `index` (all its pages CPU-modified and unwatched); an existing
    // one is returned as it is.
    RegionManager& CreateRegion(u64 index);
    // The region holding `address`, null while it does not exist.
    RegionManager* FindRegion(u64 address) const {
        const u64 index = address >> REGION_BITS;
        return index < REGION_COUNT ? regions[index].load(std::memory_order_acquire) : nullptr;
    }

    // Creates missing regions; true as soon as one page of the range is CPU-modified (read without
    // the locks).
    bool IsRegionCpuModified(u64 address, u64 size);
    // Creates missing regions; true when the regions' lock-free tests before an upload find no
    // CPU-modified page in the range.
    bool NothingToUpload(u64 address, u64 size) {
        bool clean = true;
        IterateRegions<true>(address, size, [&](RegionManager& region, u64 part, u64 part_size) {
            clean = region.NothingToUpload(part, part_size);
            return !clean;
        });
        return clean;
    }
    // The CPU wrote the range: its tracked pages become CPU-modified and lose their write watches.
    void MarkRegionAsCpuModified(u64 address, u64 size);
    // The range was read back: its GPU-modified marks (and read protections) go.
    void UnmarkRegionAsGpuModified(u64 address, u64 size);
    // Opens the clean, watched pages of the range at once (the fault window).
    void ExtendWriteFault(u64 address, u64 size);

    // Calls `func(region, address, size)` for each region's part of [address, address + size), in
    // address order: the first from the address's offset in its region, later ones from their
    // start. With `create` missing regions are created first, otherwise they are skipped. A `func`
    // that returns bool stops the walk by returning true.
    template <bool create, typename Func>
    void IterateRegions(u64 address, u64 size, Func&& func) {
        while (size > 0) {
            const u64 index = address >> REGION_BITS;
            const u64 part = std::min(REGION_SIZE - (address & (REGION_SIZE - 1)), size);
            RegionManager* region = FindRegion(address);
            if (create && region == nullptr) {
                region = &CreateRegion(index);
            }
            if (region != nullptr) {
                if constexpr (std::is_same_v<std::invoke_result_t<Func, RegionManager&, u64, u64>,
                                             bool>) {
                    if (func(*region, address, part)) {
                        return;
                    }
                } else {
                    func(*region, address, part);
                }
            }
            address += part;
            size -= part;
        }
    }

    const TrackerOptions& Options() const {
        return options;
    }

private:
    // Runs `change` on each existing region's part under its lock.
    template <typename Change>
    void ChangeExistingRegions(u64 address, u64 size, Change&& change);

    PageManager& page_manager;
    const TrackerOptions options;
    std::mutex create_mutex; // region creation; lookups take no lock
    std::deque<std::array<RegionManager, MANAGERS_PER_BLOCK>> region_storage;
    std::vector<RegionManager*> free_regions;
    std::unique_ptr<std::atomic<RegionManager*>[]> regions;
};

} // namespace VideoCore
