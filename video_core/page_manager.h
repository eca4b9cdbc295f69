// Host page protection for write and read tracking of guest memory. Two users share every 4 KiB
// page, the buffer cache's memory tracker and the texture cache; each adds and removes watches here,
// and the host protection of a page follows the sum of both: read-only while any write watch
// remains, no access while any read protection remains. The faults those protections cause come
// back through the fault handler and go to the rasterizer.
#pragma once

#include <atomic>
#include <memory>

#include "common/bit_array.h"
#include "common/spin_lock.h"
#include "common/types.h"
#include "core/address_space.h"
#include "video_core/page_state.h"

namespace VideoCore {

class RasterizerInterface;

// One bit per page of a 4 MiB region: bit i is page i.
using RegionBits = Common::BitArray<1024>;

class PageManager {
public:
    static constexpr u64 PAGE_BITS = 12;
    static constexpr u64 PAGE_SIZE = 1ull << PAGE_BITS;
    // One lock per 4 MiB stretch of address space.
    static constexpr u64 LOCK_BITS = 22;
    static constexpr u64 LOCK_SPAN = 1ull << LOCK_BITS;
    static constexpr u64 PAGES_PER_LOCK = LOCK_SPAN / PAGE_SIZE;
    // The GPU-visible guest space: addresses 0 to 2^40.
    static constexpr u64 ADDRESS_BITS = 40;
    static constexpr u64 PAGE_COUNT = 1ull << (ADDRESS_BITS - PAGE_BITS);
    static constexpr u64 LOCK_COUNT = 1ull << (ADDRESS_BITS - LOCK_BITS);

    class Impl;

    // Tracks through the host protection of guest memory and registers the fault handler.
    explicit PageManager(RasterizerInterface* rasterizer);
    // With another implementation of the host protection.
    explicit PageManager(std::unique_ptr<Impl> impl);
    ~PageManager();

    PageManager(const PageManager&) = delete;
    PageManager& operator=(const PageManager&) = delete;

    void OnGpuMap(u64 address, u64 size);
    void OnGpuUnmap(u64 address, u64 size);

    // Adds (track) or removes one write watch (is_read false) or read protection (is_read true) on
    // every page holding a byte of [address, address + size). Adding returns false when the host
    // refused the protection: then nothing changed. Removing always succeeds; a refusal stops the
    // process, since the pages could not be opened again.
    template <bool track, bool is_read>
    bool UpdatePageWatchers(u64 address, u64 size);
    // The same for the pages of one 4 MiB region whose bit is set in `mask`.
    template <bool track, bool is_read>
    bool UpdatePageWatchersForRegion(u64 region_address, const RegionBits& mask);

    PageState State(u64 address) const;

    // Before the caches go: gives every page the tracking protected its guest protection back and
    // stops taking faults, so guest writes after teardown land as plain writes. Watches changed
    // afterwards change no protection.
    void Release();

private:
    std::unique_ptr<Impl> impl;
};

class PageManager::Impl {
public:
    // The rasterizer receives the faults; null declines them.
    explicit Impl(RasterizerInterface* rasterizer);
    virtual ~Impl();

    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    virtual void OnMap(u64, u64) {}
    virtual void OnUnmap(u64, u64) {}
    // Sets the host protection of whole pages; false when the host refused the change.
    virtual bool Protect(u64 address, u64 size, Core::MemoryPermission permission) = 0;

    template <bool track, bool is_read>
    bool UpdatePageWatchers(u64 address, u64 size);
    template <bool track, bool is_read>
    bool UpdatePageWatchersForRegion(u64 region_address, const RegionBits& mask);

    PageState State(u64 address) const {
        return states[address >> PAGE_BITS];
    }

    void Release();

    // The access-violation handler: a write fault on a watched page, or a read of a protected one,
    // goes to the rasterizer. False when the address is not GPU-mapped.
    static bool GuestFaultSignalHandler(void* fault, void* fault_address);

private:
    template <bool track, bool is_read, typename Selected>
    bool ApplyWatchers(u64 first_page, u64 end_page, const Selected& selected);
    template <bool track, bool is_read, typename Selected>
    void RestoreAfterRefusal(u64 first_page, u64 end_page, const Selected& selected);
    template <bool track>
    bool ProtectRun(u64 first_page, u64 bytes, Core::MemoryPermission permission);

    static inline std::atomic<RasterizerInterface*> rasterizer{nullptr};

    // Marks the 4 MiB regions from `first_lock` to `end_lock` as holding watched pages.
    void NoteWatchedRegions(u64 first_lock, u64 end_lock);
    // Stops taking faults unless another page manager took them over.
    void DeclineFaults();

    RasterizerInterface* const own_rasterizer;
    PageState* const states;
    Common::SpinLock* const locks;
    // One bit per 4 MiB region that has held a watched page: the regions Release looks through.
    std::unique_ptr<std::atomic<u64>[]> watched_regions;
    std::atomic<bool> released{false};
    std::atomic<bool> refusal_reported{false};
};

// While a thread holds page or region tracking locks, a fault it takes cannot be resolved (resolving
// needs those locks): the handler declines it instead of spinning on them for ever.
void EnterTrackingLocks();
void LeaveTrackingLocks();
bool InsideTrackingLocks();

} // namespace VideoCore
