// Where the newest copy of each page of one 4 MiB guest region lives. A page is CPU-modified when
// guest memory holds bytes the GPU's copy has not received yet (it is uploaded before the GPU uses
// it), GPU-modified when the GPU wrote it and guest memory has not received the result (it is read
// back before the CPU uses it). Clean pages carry a write watch of the page manager, so the next CPU
// write faults and marks them CPU-modified; in readbacks mode 2 GPU-modified pages are also
// read-protected.
#pragma once

#include <array>

#include "common/spin_lock.h"
#include "common/types.h"
#include "video_core/page_manager.h"

namespace VideoCore {

// The state a change applies to.
enum class Type : u8 {
    CPU = 0, // CPU-modified
    GPU = 1, // GPU-modified
};

// What the tracker takes from the settings, fixed for its life.
struct TrackerOptions {
    // ORVEX_READBACKS: 0 none, 1 before CPU writes, 2 also read-protect GPU-modified pages.
    int readbacks_mode = 1;
    // ORVEX_HOT_PAGES begins with "1": pages that fault again and again are kept open a while.
    bool hot_pages = false;
    // Steady-clock nanoseconds; null for the steady clock itself.
    u64 (*clock)() = nullptr;

    static TrackerOptions FromSettings();
};

class RegionManager {
public:
    static constexpr u64 PAGE_BITS = PageManager::PAGE_BITS;
    static constexpr u64 PAGE_SIZE = PageManager::PAGE_SIZE;
    static constexpr u64 PAGES = 1024;
    static constexpr u64 SIZE = PAGES * PAGE_SIZE;
    // A region's hot pages stay open this long after the first of them became hot.
    static constexpr u64 HOT_PAGE_NANOSECONDS = 20'000'000'000;
    // A page becomes hot on this counted write fault.
    static constexpr u8 HOT_PAGE_FAULTS = 3;

    RegionManager() = default;
    RegionManager(const RegionManager&) = delete;
    RegionManager& operator=(const RegionManager&) = delete;

    // A fresh region: every page CPU-modified and unwatched.
    void Init(PageManager* page_manager, const TrackerOptions* options);
    void SetAddress(u64 cpu_addr_) {
        cpu_addr = cpu_addr_;
    }
    u64 CpuAddr() const {
        return cpu_addr;
    }

    // The region's lock, which every call below except the quick tests expects held.
    void Lock();
    void Unlock();

    // Sets or clears a state over the pages holding bytes of [address, address + size) (inside the
    // region) and brings the protection in step.
    template <Type type, bool enable>
    void ChangeRegionState(u64 address, u64 size);

    // Brings the page manager's watches in step with the marks: the write side (is_read false) after
    // CPU-modified marks changed, the read side after GPU-modified marks changed. `track` is true
    // when the change adds watches.
    template <bool track, bool is_read>
    void UpdateProtection();

    // Counts the write faults of the pages [first, end) that are about to become CPU-modified.
    void CountWriteFaults(u64 first, u64 end);
    // Keeps the hot pages of [first, end) CPU-modified while they are young; expires them after.
    void KeepHotPagesModified(u64 first, u64 end);
    // Opens the clean, watched pages of [address, address + size) at once, as if each had faulted.
    void ExtendWriteFault(u64 address, u64 size);

    // Takes the CPU-modified pages of [address, address + size) for upload: their marks are cleared
    // and they are watched again (hot pages excepted), then `upload(guest address, size)` is called
    // for each run of them in address order. With `is_written` the lock is taken and stays held: the
    // caller releases it after marking the range GPU-modified, so no CPU write comes in between.
    template <typename Upload>
    void ForEachUploadRange(u64 address, u64 size, bool is_written, Upload&& upload) {
        // A read of clean pages is answered by the lock-free test, before any bits are built.
        if (!is_written && NothingToUpload(address, size)) {
            return;
        }
        RegionBits taken;
        if (!TakeUploadPages(address, size, is_written, taken)) {
            return;
        }
        for (const RegionBits::Range& run : taken) {
            upload(cpu_addr + run.start * PAGE_SIZE, (run.end - run.start) * PAGE_SIZE);
        }
    }

    // Quick tests without the lock: they may see an older state.
    // The test before an upload (unless switched off): no page of the range is CPU-modified.
    bool NothingToUpload(u64 address, u64 size) const;
    bool IsCpuModified(u64 address, u64 size) const;
    bool IsGpuModified(u64 address, u64 size) const;

    // The marks and watches as they are (under the lock, or in tests).
    const RegionBits& CpuModified() const {
        return cpu_modified;
    }
    const RegionBits& GpuModified() const {
        return gpu_modified;
    }
    const RegionBits& Writeable() const {
        return writeable;
    }
    const RegionBits& Readable() const {
        return readable;
    }
    const RegionBits& HotPages() const {
        return hot_pages;
    }

    bool HotPagesEnabled() const;

private:
    bool TakeUploadPages(u64 address, u64 size, bool is_written, RegionBits& taken);
    u64 Now() const;

    Common::SpinLock lock;
    std::array<u8, PAGES> fault_counts{};
    RegionBits hot_pages;
    u32 hot_count = 0;
    u64 hot_since = 0;
    PageManager* page_manager = nullptr;
    const TrackerOptions* options = nullptr;
    u64 cpu_addr = 0;
    RegionBits cpu_modified;
    RegionBits gpu_modified;
    RegionBits writeable; // pages without this region's write watch
    RegionBits readable;  // pages without this region's read protection
};

} // namespace VideoCore
