/*
 * Keeps the CPU- and GPU-modified marks of one region's pages in step with the page manager's
 * watches. A change converts its byte range to pages, edits the mark words, then has
 * UpdateProtection compare marks with watches and pass on only the differences. CPU writes set
 * marks and drop write watches; uploads clear the marks and watch the pages again. Changes need
 * the region's lock, while the quick tests read the marks without it, so after Init mark words are
 * written through StoreWord.
 */
#include "video_core/buffer_cache/region_manager.h"

#include <cstdlib>

#include "common/orvex_stats.h"
#include "common/settings.h"
#include "common/timer.h"
#include "runtime/core_services.h"

namespace VideoCore {

namespace {

constexpr u64 WORDS = RegionManager::PAGES / 64;

// Bits of the mask's switches this code reads.
constexpr u64 UPLOAD_CLEAN_RANGES_BIT = 1ull << 2; // protection updates run for clean ranges too
constexpr u64 NO_QUICK_UPLOAD_TEST_BIT = 1ull << 6; // no lock-free test before an upload
constexpr u64 NO_HOT_PAGES_BIT = 1ull << 15;

u64 DisabledOptimizations() {
    return runtime_disabled_optimizations.load(std::memory_order_relaxed);
}

// Bits [first, end) that fall into word `word`.
[[gnu::always_inline]] inline u64 RangeMask(u64 word, u64 first, u64 end) {
    const u64 low = word * 64;
    if (end <= low || first >= low + 64) {
        return 0;
    }
    const u64 from = first > low ? first - low : 0;
    const u64 to = end < low + 64 ? end - low : 64;
    // Shifting a 64-bit value by 64 is undefined, so a full upper part is handled apart. For word
    // 1 and pages [70, 130), `from` is 6 and `to` is 64, which gives bits 6 to 63.
    const u64 high = to == 64 ? ~0ull : (1ull << to) - 1;
    return high & (~0ull << from);
}

// The marks are read without the lock by the quick tests, so their words change atomically.
void StoreWord(RegionBits& bits, u64 word, u64 value) {
    // Only the store itself is atomic. Callers combine old and new bits in separate steps, so they
    // must hold the lock or updates could be lost.
    __atomic_store_n(&bits.Word(word), value, __ATOMIC_RELAXED);
}

[[gnu::always_inline]] inline u64 LoadWord(const RegionBits& bits, u64 word) {
    return __atomic_load_n(&const_cast<RegionBits&>(bits).Word(word), __ATOMIC_RELAXED);
}

// The pages [first, end) of a call over [address, address + size) in the region at `base`; false
// when there are none.
[[gnu::always_inline]] inline bool PagesOf(u64 base, u64 address, u64 size, u64& first,
                                           u64& end) {
    const u64 offset = address > base ? address - base : 0;
    if (offset >= RegionManager::SIZE) {
        return false;
    }
    first = offset >> RegionManager::PAGE_BITS;
    // The end is rounded up, so a page touched by a single byte counts. With 4 KiB pages, offset
    // 0xFFF and size 2 give pages [0, 2). A range running past the region is cut at its last page.
    end = std::min((offset + size + RegionManager::PAGE_SIZE - 1) >> RegionManager::PAGE_BITS,
                   RegionManager::PAGES);
    return first < end;
}

[[gnu::always_inline]] inline bool AnySetQuick(const RegionBits& bits, u64 first, u64 end) {
    for (u64 word = first / 64; word < (end + 63) / 64; ++word) {
        if ((LoadWord(bits, word) & RangeMask(word, first, end)) != 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TrackerOptions TrackerOptions::FromSettings() {
    // Read once per process, so later changes of the variable have no effect; the readbacks mode
    // is asked for at each call.
    static const bool hot_pages = [] {
        const char* value = std::getenv("ORVEX_HOT_PAGES");
        return value != nullptr && value[0] == '1';
    }();
    return {.readbacks_mode = EmulatorSettingsImpl::GetReadbacksMode(), .hot_pages = hot_pages};
}

void RegionManager::Init(PageManager* page_manager_, const TrackerOptions* options_) {
    page_manager = page_manager_;
    options = options_;
    fault_counts.fill(0);
    hot_pages.Clear();
    hot_count = 0;
    hot_since = 0;
    cpu_addr = 0;
    // Marks and watches must agree from the start, because UpdateProtection takes any mismatch as
    // a watch to change.
    cpu_modified.Fill();
    gpu_modified.Clear();
    writeable.Fill();
    readable.Fill();
}

void RegionManager::Lock() {
    EnterTrackingLocks();
    lock.lock();
}

void RegionManager::Unlock() {
    lock.unlock();
    LeaveTrackingLocks();
}

bool RegionManager::HotPagesEnabled() const {
    return options->hot_pages && (DisabledOptimizations() & NO_HOT_PAGES_BIT) == 0;
}

u64 RegionManager::Now() const {
    return options->clock ? options->clock() : Common::SteadyNanoseconds();
}

template <Type type, bool enable>
void RegionManager::ChangeRegionState(u64 address, u64 size) {
    u64 first = 0, end = 0;
    if (!PagesOf(cpu_addr, address, size, first, end)) {
        return;
    }
    if constexpr (type == Type::CPU) {
        static_assert(enable, "CPU-modified marks are cleared by uploads only");
        // Must come before UpdateProtection, which makes these pages writeable: after it none
        // would look watched and no fault would be counted.
        CountWriteFaults(first, end);
    }
    RegionBits& bits = type == Type::CPU ? cpu_modified : gpu_modified;
    for (u64 word = first / 64; word < (end + 63) / 64; ++word) {
        const u64 mask = RangeMask(word, first, end);
        StoreWord(bits, word, enable ? bits.Word(word) | mask : bits.Word(word) & ~mask);
    }
    if constexpr (type == Type::CPU) {
        UpdateProtection<false, false>();
    } else if (options->readbacks_mode == 2) {
        UpdateProtection<enable, true>();
    }
}

template <bool track, bool is_read>
void RegionManager::UpdateProtection() {
    // The pages whose watch must change: those whose mark and watch disagree.
    RegionBits& watched = is_read ? readable : writeable;
    RegionBits difference;
    bool any = false;
    for (u64 word = 0; word < WORDS; ++word) {
        // A page is to be writeable exactly when it is CPU-modified, and readable exactly when it
        // is not GPU-modified.
        const u64 target = is_read ? ~gpu_modified.Word(word) : cpu_modified.Word(word);
        const u64 changed = target ^ watched.Word(word);
        difference.Word(word) = changed;
        watched.Word(word) = target;
        any |= changed != 0;
    }
    if (!any) {
        return;
    }
    if (page_manager->UpdatePageWatchersForRegion<track, is_read>(cpu_addr, difference)) {
        return;
    }
    // The host refused the new watches (only additions can be refused): the pages stay unwatched.
    // Unwatched pages must stay CPU-modified, so they are uploaded at every use; GPU-modified pages
    // left readable are read back only before CPU writes, as in readbacks mode 1.
    for (u64 word = 0; word < WORDS; ++word) {
        // The refused pages had just lost their bit in `watched`; setting it again records that
        // they carry no watch.
        watched.Word(word) |= difference.Word(word);
        if constexpr (!is_read) {
            StoreWord(cpu_modified, word, cpu_modified.Word(word) | difference.Word(word));
        }
    }
}

void RegionManager::CountWriteFaults(u64 first, u64 end) {
    const bool keep_hot = HotPagesEnabled();
    for (u64 page = first; page < end; ++page) {
        // A page without a write watch takes no fault.
        if (writeable.Get(page)) {
            continue;
        }
        OrvexStats::tracker_faults.fetch_add(1, std::memory_order_relaxed);
        if (!keep_hot) {
            continue;
        }
        // The first two faults raise the count to 2; the third finds it no longer below 2 and goes
        // on to make the page hot.
        if (fault_counts[page] < HOT_PAGE_FAULTS - 1) {
            ++fault_counts[page];
            continue;
        }
        // A page already hot is not added again, which keeps hot_count equal to the number of bits
        // in hot_pages.
        if (hot_pages.Get(page)) {
            continue;
        }
        if (hot_count == 0) {
            hot_since = Now();
        }
        hot_pages.Set(page);
        ++hot_count;
        OrvexStats::hot_pages.fetch_add(1, std::memory_order_relaxed);
    }
}

// Runs after an upload cleared the marks and before UpdateProtection, so hot pages get their mark
// back and receive no watch: they are uploaded at every use instead of faulting. The time runs
// from the region's first hot page, so a page that turns hot 15 s later has only 5 s left.
void RegionManager::KeepHotPagesModified(u64 first, u64 end) {
    if (hot_count == 0) {
        return;
    }
    if (HotPagesEnabled() && Now() - hot_since <= HOT_PAGE_NANOSECONDS) {
        if (first < end && end <= PAGES) {
            for (u64 word = first / 64; word < (end + 63) / 64; ++word) {
                const u64 keep = hot_pages.Word(word) & RangeMask(word, first, end);
                StoreWord(cpu_modified, word, cpu_modified.Word(word) | keep);
            }
        }
        return;
    }
    // The region's hot set expires as a whole: counting starts again from zero.
    OrvexStats::hot_pages.fetch_sub(hot_count, std::memory_order_relaxed);
    fault_counts.fill(0);
    hot_pages.Clear();
    hot_count = 0;
}

void RegionManager::ExtendWriteFault(u64 address, u64 size) {
    u64 first = 0, end = 0;
    if (!PagesOf(cpu_addr, address, size, first, end)) {
        return;
    }
    bool any = false;
    for (u64 word = first / 64; word < (end + 63) / 64; ++word) {
        // Clean pages a write would fault on; GPU-modified pages wait for their readback.
        const u64 open = RangeMask(word, first, end) & ~gpu_modified.Word(word) & ~writeable.Word(word);
        // Marking pages here bypasses CountWriteFaults, so pages opened this way move no closer to
        // being hot.
        StoreWord(cpu_modified, word, cpu_modified.Word(word) | open);
        any |= open != 0;
    }
    if (any) {
        UpdateProtection<false, false>();
    }
}

bool RegionManager::NothingToUpload(u64 address, u64 size) const {
    if ((DisabledOptimizations() & NO_QUICK_UPLOAD_TEST_BIT) != 0) {
        return false;
    }
    u64 first = 0, end = 0;
    return !PagesOf(cpu_addr, address, size, first, end) || !AnySetQuick(cpu_modified, first, end);
}

// Moves the range's CPU-modified marks into `taken` and watches the pages again before the caller
// copies them, so a CPU write to a watched page during the copy faults and marks it anew. `taken`
// keeps a page even where a hot page or a refused watch puts the mark back. Only words in the
// range are written, so `taken` must come in empty. With `is_written` the lock stays held even
// when the result is false.
bool RegionManager::TakeUploadPages(u64 address, u64 size, bool is_written, RegionBits& taken) {
    u64 first = 0, end = 0;
    const bool has_pages = PagesOf(cpu_addr, address, size, first, end);
    const u64 disabled = DisabledOptimizations();
    Lock();
    bool any = false;
    if (has_pages) {
        for (u64 word = first / 64; word < (end + 63) / 64; ++word) {
            const u64 upload = cpu_modified.Word(word) & RangeMask(word, first, end);
            taken.Word(word) = upload;
            StoreWord(cpu_modified, word, cpu_modified.Word(word) & ~upload);
            any |= upload != 0;
        }
        // When no page was taken no mark changed, so UpdateProtection would find nothing to do;
        // the mask's bit forces the run anyway.
        if (any || (disabled & UPLOAD_CLEAN_RANGES_BIT) != 0) {
            KeepHotPagesModified(first, end);
            UpdateProtection<true, false>();
        }
    }
    if (!is_written) {
        Unlock();
    }
    return any;
}

bool RegionManager::IsCpuModified(u64 address, u64 size) const {
    u64 first = 0, end = 0;
    return PagesOf(cpu_addr, address, size, first, end) && AnySetQuick(cpu_modified, first, end);
}

bool RegionManager::IsGpuModified(u64 address, u64 size) const {
    u64 first = 0, end = 0;
    return PagesOf(cpu_addr, address, size, first, end) && AnySetQuick(gpu_modified, first, end);
}

// The template bodies are in this source file, so callers elsewhere link against these instances.
// CPU with `false` is absent because the static_assert rejects it.
template void RegionManager::ChangeRegionState<Type::CPU, true>(u64, u64);
template void RegionManager::ChangeRegionState<Type::GPU, true>(u64, u64);
template void RegionManager::ChangeRegionState<Type::GPU, false>(u64, u64);
template void RegionManager::UpdateProtection<false, false>();
template void RegionManager::UpdateProtection<true, false>();
template void RegionManager::UpdateProtection<false, true>();
template void RegionManager::UpdateProtection<true, true>();

} // namespace VideoCore
