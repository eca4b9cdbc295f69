#include "video_core/page_manager.h"

#include <bit>
#include <chrono>
#include <mutex>
#include <type_traits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "common/range_lock.h"
#include "common/signal_context.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "core/signals.h"
#include "host/memory.h"
#include "runtime/core_services.h"
#include "video_core/preparation_recovery.h"
#include "video_core/rasterizer_interface.h"

namespace VideoCore {

namespace {

using Core::MemoryPermission;
using Clock = std::chrono::steady_clock;

constexpr u64 STATE_BYTES = PageManager::PAGE_COUNT * sizeof(PageState);
constexpr u64 LOCK_BYTES = PageManager::LOCK_COUNT * sizeof(Common::SpinLock);

// The tables are mapped untouched: a zero page is an unwatched page and a zero byte a free lock,
// so only the stretches in use ever take memory.
static_assert(sizeof(Common::SpinLock) == 1 && std::is_trivially_destructible_v<Common::SpinLock>);
static_assert(std::is_trivially_copyable_v<PageState>);

template <typename T>
T* MapTable(u64 bytes) {
    void* table = host_memory_map_sparse_table(bytes);
    ASSERT_MSG(table != nullptr, "Could not reserve {:#x} bytes for the page tracking tables", bytes);
    return static_cast<T*>(table);
}

constinit thread_local u32 tracking_lock_depth = 0;

// The host's limit of memory mappings, read once outside any fault.
u64 MappingLimit() {
    static const u64 limit = host_memory_mapping_limit();
    return limit;
}

// One refusal is enough to explain every later one.
void ReportRefusal(std::atomic<bool>& reported, u64 address, u64 size, bool is_read) {
    if (reported.exchange(true)) {
        return;
    }
    LOG_WARNING("Render",
                "Could not {} guest memory {:#x} - {:#x}: the host refused to change its protection "
                "(it allows at most {} memory mappings, vm.max_map_count). Pages that cannot be "
                "watched stay CPU-modified and are uploaded at every use.",
                is_read ? "read-protect" : "write-protect", address, address + size,
                MappingLimit());
}

// The counter a change applies to; true when it crossed between 0 and 1 (the page's protection may
// change).
template <bool track, bool is_read>
bool ChangeCount(PageState& state) {
    auto& count = is_read ? state.read_protects : state.write_watches;
    if constexpr (track) {
        ASSERT_MSG(count != UINT16_MAX, "Too many watchers");
        return ++count == 1;
    } else {
        ASSERT_MSG(count != 0, "Not enough watchers");
        return --count == 0;
    }
}

template <bool track, bool is_read>
void UndoCount(PageState& state) {
    auto& count = is_read ? state.read_protects : state.write_watches;
    count = track ? count - 1 : count + 1;
}

class TrackingLockScope {
public:
    TrackingLockScope() {
        EnterTrackingLocks();
    }
    ~TrackingLockScope() {
        LeaveTrackingLocks();
    }
    TrackingLockScope(const TrackingLockScope&) = delete;
    TrackingLockScope& operator=(const TrackingLockScope&) = delete;
};

// Host protection of guest memory through the runtime core.
class SignalImpl final : public PageManager::Impl {
public:
    explicit SignalImpl(RasterizerInterface* rasterizer) : Impl{rasterizer} {
        // The registration stays for the life of the process; the handler declines faults while
        // no page manager exists.
        Common::Singleton<Core::SignalDispatch>::Instance()->AddAccessViolationHandler(
            0, &GuestFaultSignalHandler);
    }

    bool Protect(u64 address, u64 size, MemoryPermission permission) override {
        ASSERT_MSG(permission != MemoryPermission::Write,
                   "Attempted to protect region as write-only which is not a valid permission");
        return Common::Singleton<Core::MemoryManager>::Instance()->GetAddressSpace().Protect(
            address, size, permission);
    }
};

} // namespace

void EnterTrackingLocks() {
    ++tracking_lock_depth;
}

void LeaveTrackingLocks() {
    --tracking_lock_depth;
}

bool InsideTrackingLocks() {
    return tracking_lock_depth != 0;
}

PageManager::PageManager(RasterizerInterface* rasterizer)
    : impl{std::make_unique<SignalImpl>(rasterizer)} {}

PageManager::PageManager(std::unique_ptr<Impl> impl_) : impl{std::move(impl_)} {}

PageManager::~PageManager() = default;

void PageManager::OnGpuMap(u64 address, u64 size) {
    impl->OnMap(address, size);
}

void PageManager::OnGpuUnmap(u64 address, u64 size) {
    impl->OnUnmap(address, size);
}

template <bool track, bool is_read>
bool PageManager::UpdatePageWatchers(u64 address, u64 size) {
    return impl->UpdatePageWatchers<track, is_read>(address, size);
}

template <bool track, bool is_read>
bool PageManager::UpdatePageWatchersForRegion(u64 region_address, const RegionBits& mask) {
    return impl->UpdatePageWatchersForRegion<track, is_read>(region_address, mask);
}

PageState PageManager::State(u64 address) const {
    return impl->State(address);
}

void PageManager::Release() {
    impl->Release();
}

PageManager::Impl::Impl(RasterizerInterface* rasterizer_)
    : own_rasterizer{rasterizer_}, states{MapTable<PageState>(STATE_BYTES)},
      locks{MapTable<Common::SpinLock>(LOCK_BYTES)},
      watched_regions{std::make_unique<std::atomic<u64>[]>(LOCK_COUNT / 64)} {
    MappingLimit();
    rasterizer.store(rasterizer_, std::memory_order_release);
}

PageManager::Impl::~Impl() {
    DeclineFaults();
    host_memory_unmap(locks, LOCK_BYTES);
    host_memory_unmap(states, STATE_BYTES);
}

void PageManager::Impl::DeclineFaults() {
    RasterizerInterface* expected = own_rasterizer;
    rasterizer.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
}

void PageManager::Impl::NoteWatchedRegions(u64 first_lock, u64 end_lock) {
    for (u64 region = first_lock; region < end_lock; ++region) {
        watched_regions[region / 64].fetch_or(u64{1} << (region % 64), std::memory_order_relaxed);
    }
}

void PageManager::Impl::Release() {
    released.store(true, std::memory_order_release);
    for (u64 word = 0; word < LOCK_COUNT / 64; ++word) {
        for (u64 bits = watched_regions[word].load(std::memory_order_relaxed); bits != 0;
             bits &= bits - 1) {
            const u64 region = word * 64 + static_cast<u64>(std::countr_zero(bits));
            TrackingLockScope scope;
            std::scoped_lock guard{locks[region]};
            const u64 first_page = region * PAGES_PER_LOCK;
            // Runs of pages held below their guest protection go back to it; the counts stay.
            for (u64 page = first_page; page < first_page + PAGES_PER_LOCK;) {
                if (states[page].Permission() == MemoryPermission::ReadWrite) {
                    ++page;
                    continue;
                }
                u64 end = page + 1;
                while (end < first_page + PAGES_PER_LOCK &&
                       states[end].Permission() != MemoryPermission::ReadWrite) {
                    ++end;
                }
                ProtectRun<false>(page, (end - page) << PAGE_BITS, MemoryPermission::ReadWrite);
                page = end;
            }
        }
    }
    // Faults taken after this are not the tracking's: its pages are open.
    DeclineFaults();
}

template <bool track, bool is_read>
bool PageManager::Impl::UpdatePageWatchers(u64 address, u64 size) {
    const u64 first_page = address >> PAGE_BITS;
    const u64 end_page = (address + size + PAGE_SIZE - 1) >> PAGE_BITS;
    ASSERT_MSG(end_page <= PAGE_COUNT, "Tracking memory {:#x} - {:#x} beyond the GPU address space",
               address, address + size);
    const u64 begin = first_page << PAGE_BITS;
    const u64 end = end_page << PAGE_BITS;
    RasterizerInterface* const receiver = rasterizer.load(std::memory_order_acquire);
    if (receiver != nullptr && (begin == end || !receiver->IsMapped(begin, end - begin))) {
        LOG_WARNING("Render", "Tracking memory region {:#x} - {:#x} which is not fully GPU mapped.",
                    begin, end);
    }
    const u64 first_lock = address >> LOCK_BITS;
    const u64 end_lock = (end_page + PAGES_PER_LOCK - 1) / PAGES_PER_LOCK;
    TrackingLockScope scope;
    Common::RangeLockGuard guard{&locks[first_lock], &locks[end_lock]};
    // Checked under the locks, which Release takes region by region.
    if (released.load(std::memory_order_acquire)) {
        return true;
    }
    if constexpr (track) {
        NoteWatchedRegions(first_lock, end_lock);
    }
    return ApplyWatchers<track, is_read>(first_page, end_page, [](u64) { return true; });
}

template <bool track, bool is_read>
bool PageManager::Impl::UpdatePageWatchersForRegion(u64 region_address, const RegionBits& mask) {
    const RegionBits::Range first = mask.FirstRange();
    const RegionBits::Range last = mask.LastRange();
    if (first.start >= first.end) {
        return true;
    }
    if (first.end == last.end) {
        return UpdatePageWatchers<track, is_read>(region_address + first.start * PAGE_SIZE,
                                                  (first.end - first.start) * PAGE_SIZE);
    }
    ASSERT(region_address % LOCK_SPAN == 0);
    const u64 base_page = region_address >> PAGE_BITS;
    const u64 lock = region_address >> LOCK_BITS;
    TrackingLockScope scope;
    std::scoped_lock guard{locks[lock]};
    if (released.load(std::memory_order_acquire)) {
        return true;
    }
    if constexpr (track) {
        NoteWatchedRegions(lock, lock + 1);
    }
    return ApplyWatchers<track, is_read>(base_page + first.start, base_page + last.end,
                                         [&](u64 page) { return mask.Get(page - base_page); });
}

// Changes the counters of the selected pages and protects the pages whose protection changed, as
// runs: pages between two changed ones that already have the new protection join the run, so a
// range costs as few host calls as possible.
template <bool track, bool is_read, typename Selected>
bool PageManager::Impl::ApplyWatchers(u64 first_page, u64 end_page, const Selected& selected) {
    if (first_page >= end_page) {
        return true;
    }
    MemoryPermission current = states[first_page].Permission();
    u64 run_first = 0;
    u64 run_bytes = 0;
    u64 potential_bytes = 0;
    for (u64 page = first_page; page < end_page; ++page) {
        PageState& state = states[page];
        const bool crossed = selected(page) && ChangeCount<track, is_read>(state);
        const MemoryPermission permission = state.Permission();
        if (permission != current) {
            if (run_bytes != 0) {
                if (!ProtectRun<track>(run_first, run_bytes, current)) {
                    RestoreAfterRefusal<track, is_read>(first_page, page + 1, selected);
                    return false;
                }
                run_bytes = 0;
                potential_bytes = 0;
            }
            current = permission;
        } else if (run_bytes != 0) {
            potential_bytes += PAGE_SIZE;
        }
        if (crossed) {
            if (run_bytes == 0) {
                run_first = page;
                potential_bytes = PAGE_SIZE;
            }
            run_bytes = potential_bytes;
        }
    }
    if (run_bytes != 0 && !ProtectRun<track>(run_first, run_bytes, current)) {
        RestoreAfterRefusal<track, is_read>(first_page, end_page, selected);
        return false;
    }
    return true;
}

template <bool track>
bool PageManager::Impl::ProtectRun(u64 first_page, u64 bytes, MemoryPermission permission) {
    const u64 address = first_page << PAGE_BITS;
    if (Protect(address, bytes, permission)) {
        return true;
    }
    // Pages that stay protected against the counts would fault for ever.
    ASSERT_MSG(track,
               "Could not unprotect guest memory {:#x} - {:#x}: the host refused to change its "
               "protection (it allows at most {} memory mappings, vm.max_map_count)",
               address, address + bytes, MappingLimit());
    return false;
}

// A refused addition: the counts go back, and the pages whose protection this call may have
// lowered (those whose count it raised from 0) get the protection of the restored counts, so counts
// and host protection agree again.
template <bool track, bool is_read, typename Selected>
void PageManager::Impl::RestoreAfterRefusal(u64 first_page, u64 end_page, const Selected& selected) {
    if constexpr (!track) {
        return; // a refused removal has already stopped the process
    }
    const auto lowered = [&](u64 page) {
        const PageState& state = states[page];
        return selected(page) && (is_read ? state.read_protects : state.write_watches) == 0;
    };
    for (u64 page = first_page; page < end_page; ++page) {
        if (selected(page)) {
            UndoCount<track, is_read>(states[page]);
        }
    }
    u64 page = first_page;
    while (page < end_page) {
        if (!lowered(page)) {
            ++page;
            continue;
        }
        const MemoryPermission permission = states[page].Permission();
        u64 run_end = page + 1;
        while (run_end < end_page && lowered(run_end) && states[run_end].Permission() == permission) {
            ++run_end;
        }
        ProtectRun<false>(page, (run_end - page) << PAGE_BITS, permission);
        page = run_end;
    }
    ReportRefusal(refusal_reported, first_page << PAGE_BITS, (end_page - first_page) << PAGE_BITS,
                  is_read);
}

bool PageManager::Impl::GuestFaultSignalHandler(void* fault, void* fault_address) {
    RasterizerInterface* const receiver = rasterizer.load(std::memory_order_acquire);
    // A draw-preparation worker must never wait here: the GPU thread may be waiting for it, and
    // the runtime resumes it at its recovery point. Other recovery points (the runtime's file calls
    // touching a destination) want the fault resolved. A thread inside the tracking locks could
    // only wait for itself.
    if (receiver == nullptr || IsPreparationRecoveryArmed() || InsideTrackingLocks()) {
        return false;
    }
    const u64 address = reinterpret_cast<u64>(fault_address);
    const bool write = Common::IsWriteError(fault);
    // Only the tracking's own protection, below what the guest mapped, is resolved here. A store
    // to memory the guest mapped read-only, or a read of memory it cannot read, is the guest's
    // access violation and goes on to the runtime; retrying it would fault for ever.
    if (!Core::MemoryManager::GuestAllows(address, 1, write)) {
        return false;
    }
    const bool on_gpu_thread = receiver->IsGpuSideThread();
    if (on_gpu_thread) {
        OrvexStats::gpu_signal_faults.fetch_add(1, std::memory_order_relaxed);
    }
    const bool timed = OrvexStats::enabled;
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
    bool handled = false;
    std::atomic<u64>* spent = nullptr;
    if (write) {
        handled = receiver->OnWriteFault(address, on_gpu_thread);
        spent = &OrvexStats::t_write_faults;
    } else {
        OrvexStats::read_faults.fetch_add(1, std::memory_order_relaxed);
        handled = receiver->ReadMemory(address, 8, on_gpu_thread);
        spent = &OrvexStats::t_read_faults;
    }
    if (timed) {
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        spent->fetch_add(static_cast<u64>(nanoseconds), std::memory_order_relaxed);
    }
    return handled;
}

#define INSTANTIATE_WATCHERS(track, is_read)                                                        \
    template bool PageManager::UpdatePageWatchers<track, is_read>(u64, u64);                       \
    template bool PageManager::UpdatePageWatchersForRegion<track, is_read>(u64, const RegionBits&); \
    template bool PageManager::Impl::UpdatePageWatchers<track, is_read>(u64, u64);                 \
    template bool PageManager::Impl::UpdatePageWatchersForRegion<track, is_read>(u64,              \
                                                                                 const RegionBits&);
INSTANTIATE_WATCHERS(true, false)
INSTANTIATE_WATCHERS(false, false)
INSTANTIATE_WATCHERS(true, true)
INSTANTIATE_WATCHERS(false, true)
#undef INSTANTIATE_WATCHERS

} // namespace VideoCore
