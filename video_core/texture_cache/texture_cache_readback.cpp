// Readbacks and image downloads: images the GPU wrote are copied back into guest memory, either at
// once (recorded, waited for, written) or, with deferred readback, through a bounded queue of
// copies in flight whose guest pages stay guarded, so that only the first CPU access to them waits,
// and only for the one copy it needs.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/page_manager.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// In the stale mode a CPU write next to (not on) a readback this small goes on without waiting.
constexpr u64 BYTE_RULE_MAX_SIZE = 64ull << 10;
// Only ProcessDownloadImages checks this interval, so two profiles can lie further apart than
// these five seconds.
constexpr u64 PROFILE_INTERVAL_NS = 5'000'000'000ull;
constexpr double MiB_F = 1024.0 * 1024.0;
constexpr u64 STAGING_ALIGNMENT = 16;

// Indexed by the numeric value of ReadbackSource, so the order must follow the enum. A source
// added without a label here would leave a null pointer at the end of the array, which Report
// hands to %s.
constexpr std::array<const char*, ReadbackSourceStats::NUM_SOURCES> SOURCE_LABELS{
    "unknown",          "buffer-obtain", "buffer-for-image", "buffer-upload",
    "cpu-write",        "cpu-read",      "image-download",   "gpu-partial-write",
    "image-refresh",    "cache-cleanup", "image-free",
};

// A failed exchange reloads `seen`, so the loop ends either when this value is stored or when
// another thread has stored one at least as large. With 5 stored and 9 offered, a racing 12 makes
// the exchange fail, and 12 stays.
void AtomicMax(std::atomic<u64>& target, u64 value) {
    u64 seen = target.load(std::memory_order_relaxed);
    while (seen < value &&
           !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Both ranges are half open, so neighbours do not overlap: 0x1000 + 0x1000 against 0x2000 gives
// false. An empty range strictly inside the other one still gives true, so callers must sort out
// size 0 themselves.
bool RangesOverlap(u64 a, u64 a_size, u64 b, u64 b_size) {
    return a < b + b_size && b < a + a_size;
}

Core::MemoryManager& GuestMemory() {
    return *Common::Singleton<Core::MemoryManager>::Instance();
}

// Level 0 in the rows its upload reads: the level's own pitch and height where it has them.
u32 LinearRowLength(const ImageInfo& info) {
    const u32 pitch = info.mips_layout[0].pitch;
    return pitch != 0 ? pitch : info.pitch;
}
u32 LinearImageHeight(const ImageInfo& info) {
    const u32 height = info.mips_layout[0].height;
    return height != 0 ? height : info.size.height;
}

// Level 0 of every layer as the guest lays it out: rows of whole elements. In 64 bits, since a
// corrupt description can overflow 32.
u64 LinearDownloadSize(const ImageInfo& info) {
    // The leading u64 makes the whole product 64 bits wide. A pitch of 256, 128 rows, depth 1, 6
    // layers and 32 bits give 256 * 128 * 6 * 4 = 786432 bytes.
    return u64{LinearRowLength(info)} * LinearImageHeight(info) * info.size.depth *
           info.resources.layers * (info.num_bits / 8);
}

// A copy between an image and a buffer may name only one of depth and stencil, so the stencil
// plane of a depth image is not part of the download.
vk::ImageAspectFlags DownloadAspect(const ImageInfo& info) {
    return info.props.is_depth ? vk::ImageAspectFlagBits::eDepth : vk::ImageAspectFlagBits::eColor;
}

} // namespace

std::string TextureCache::FormatName(u32 format) {
    return vk::to_string(static_cast<vk::Format>(format));
}

const char* ReadbackSourceLabel(ReadbackSource source) {
    return SOURCE_LABELS[ReadbackSourceStats::Index(source)];
}

// Guards cover whole pages, so the entry is widened to page bounds before the test; the mask needs
// GUARD_PAGE to be a power of two. If a page were 4 KiB, an entry of 0x100 bytes at 0x1234 would
// cover 0x1000 to 0x2000, and a request at 0x1F00 would touch it without sharing a byte.
bool ReadbackQueue::Entry::Touches(u64 request_address, u64 request_size) const {
    if (request_size == 0) {
        return false;
    }
    const u64 first = address & ~(GUARD_PAGE - 1);
    const u64 end = (address + size + GUARD_PAGE - 1) & ~(GUARD_PAGE - 1);
    return RangesOverlap(first, end - first, request_address, request_size);
}

// The exact counterpart of Touches, without rounding. ApplyReadbackByteRule needs both: the
// request is on a guarded page, yet on none of the copied bytes.
bool ReadbackQueue::Entry::OverlapsBytes(u64 request_address, u64 request_size) const {
    return RangesOverlap(address, size, request_address, request_size);
}

// The last match wins. Entries are pushed with the scheduler's current tick, so a later one never
// has a smaller tick, and waiting for it covers every earlier match too. Canceled entries and
// those whose guard is already gone do not count.
std::optional<u64> ReadbackQueue::LastGuardedTick(u64 address, u64 size) const {
    std::optional<u64> tick;
    for (const Entry& entry : entries) {
        if (entry.active && entry.guarded && entry.Touches(address, size)) {
            tick = entry.tick;
        }
    }
    return tick;
}

// A value outside the enum is booked under row 0, "unknown", instead of indexing past the arrays.
std::size_t ReadbackSourceStats::Index(ReadbackSource source) {
    const auto index = static_cast<std::size_t>(source);
    return index < NUM_SOURCES ? index : 0;
}

// Hits and bytes count for every request, the wait fields only when the GPU really was not done
// yet, so hits minus waits is the number of requests that found their data ready.
void ReadbackSourceStats::Note(ReadbackSource source, u64 bytes, bool waited, u64 wait_ns) {
    Row& row = rows[Index(source)];
    row.hits.fetch_add(1, std::memory_order_relaxed);
    row.bytes.fetch_add(bytes, std::memory_order_relaxed);
    if (waited) {
        row.waits.fetch_add(1, std::memory_order_relaxed);
        row.wait_ns.fetch_add(wait_ns, std::memory_order_relaxed);
        AtomicMax(row.max_wait_ns, wait_ns);
    }
}

void ReadbackSourceStats::Report(std::FILE* out) {
    for (std::size_t i = 0; i < NUM_SOURCES; ++i) {
        Row& row = rows[i];
        // Each counter is read and cleared in one step, which makes the figures, the maximum
        // included, cover only the time since the last report.
        const u64 hits = row.hits.exchange(0, std::memory_order_relaxed);
        const u64 waits = row.waits.exchange(0, std::memory_order_relaxed);
        const u64 wait_ns = row.wait_ns.exchange(0, std::memory_order_relaxed);
        const u64 max_wait_ns = row.max_wait_ns.exchange(0, std::memory_order_relaxed);
        const u64 bytes = row.bytes.exchange(0, std::memory_order_relaxed);
        if (hits == 0) {
            continue;
        }
        std::fprintf(out,
                     "Readback source %s: hits %llu, waits %llu, wait %.3f ms, max %.3f ms, "
                     "%.2f MiB\n",
                     SOURCE_LABELS[i], static_cast<unsigned long long>(hits),
                     static_cast<unsigned long long>(waits), wait_ns / 1'000'000.0,
                     max_wait_ns / 1'000'000.0, bytes / MiB_F);
    }
}

// Returns true when a guarded readback was found in the range and resolved, false when the access
// has nothing to wait for. The caller must not hold readback_mutex, since it is taken here and
// again in ResolveReadbackBody.
bool TextureCache::ResolveReadbacks(u64 address, u64 size, bool on_gpu_thread,
                                    ReadbackSource source) {
    // The flag spares accesses the mutex while nothing is queued. It may be set with no matching
    // entry, which the lookup below sorts out, but it must not be clear while a guard is up.
    if (!deferred_readback || !readbacks_pending.load(std::memory_order_acquire)) {
        return false;
    }
    {
        // The lock has to end with this block: ResolveReadbackBody takes the same mutex, possibly
        // on the GPU thread while this thread blocks in SendCommand, and would never get it.
        std::scoped_lock lock{readback_mutex};
        if (source == ReadbackSource::CpuWrite && stale_readback) {
            ApplyReadbackByteRule(address, size);
        }
        // Runs after the byte rule, so a write whose only matches just lost their guards returns
        // here and goes on at once.
        if (!readback_queue.LastGuardedTick(address, size)) {
            return false;
        }
    }
    // A guest thread never waits on the scheduler itself: the GPU thread waits and writes back
    // while the guest thread blocks here. Without a command processor the caller is the only
    // thread driving the cache.
    if (on_gpu_thread || liverpool == nullptr) {
        // Runs directly, because a command sent from the GPU thread to itself and waited for would
        // never be reached.
        ResolveReadbackBody(address, size, source);
    } else {
        liverpool->SendCommand<true>([&] { ResolveReadbackBody(address, size, source); });
    }
    return true;
}

// Lifts the guard but leaves the entry active, so its bytes are still written when the copy
// completes. That does not disturb the neighbouring write: an entry of 0x100 bytes at 0x10000
// writes nothing at 0x10800, even though both may share a guarded page. The caller holds
// readback_mutex.
void TextureCache::ApplyReadbackByteRule(u64 address, u64 size) {
    u64 unguarded = 0;
    for (ReadbackQueue::Entry& entry : readback_queue) {
        if (entry.active && entry.guarded && entry.size <= BYTE_RULE_MAX_SIZE &&
            entry.Touches(address, size) && !entry.OverlapsBytes(address, size)) {
            RemoveReadbackGuard(entry.address, entry.size);
            // Keeps RetireReadbacks and CancelReadbacks from removing the same guard a second
            // time.
            entry.guarded = false;
            ++unguarded;
        }
    }
    readback_counters.unguarded_cpu_writes += unguarded;
}

// Waits with readback_mutex held, so other threads that fault on a guard meanwhile queue up on the
// mutex and look at the queue again afterwards. If the entry has gone by then, the wait is skipped
// and only the statistics are updated.
void TextureCache::ResolveReadbackBody(u64 address, u64 size, ReadbackSource source) {
    std::scoped_lock lock{readback_mutex};
    const bool cpu_access = source == ReadbackSource::CpuWrite || source == ReadbackSource::CpuRead;
    if (perf_diag && cpu_access) {
        for (ReadbackImageStat& row : readback_image_stats) {
            // An estimate from tightly packed rows of one layer: 64 x 64 at 32 bits gives 16384
            // bytes. Pitch padding and further layers are not counted.
            const u64 bytes = u64{row.width} * row.height * row.bits / 8;
            if (row.copies != 0 && RangesOverlap(address, size, row.address, bytes)) {
                ++row.cpu_accesses;
            }
        }
    }
    // Taken after the mutex is acquired, so time spent queuing for the lock is not part of
    // t_readback_wait.
    const u64 stats_start = OrvexStats::enabled ? ReportNow() : 0;
    // The queue may have changed since the caller looked.
    const std::optional<u64> tick = readback_queue.LastGuardedTick(address, size);
    bool waited = false;
    u64 wait_ns = 0;
    if (tick) {
        ++readback_counters.waits;
        // The second test, after Refresh, decides `waited`, so a copy that had finished unnoticed
        // is not reported as a wait.
        if (!scheduler.IsFree(*tick)) {
            scheduler.GetMasterSemaphore()->Refresh();
            waited = !scheduler.IsFree(*tick);
        }
        const u64 wait_start = perf_diag ? ReportNow() : 0;
        scheduler.Wait(*tick);
        if (perf_diag) {
            wait_ns = ReportNow() - wait_start;
        }
        // This is what lets the faulting access go on: it writes the bytes and lowers the guards,
        // for the requested entry and for everything queued before it.
        RetireReadbacks();
    }
    if (perf_diag) {
        readback_source_stats.Note(source, size, waited, wait_ns);
    }
    if (OrvexStats::enabled) {
        OrvexStats::t_readback_wait.fetch_add(ReportNow() - stats_start,
                                              std::memory_order_relaxed);
    }
}

// Works from the front and stops at the first copy still in flight, so downloads reach guest
// memory in the order they were queued and a newer copy of the same image lands last. The caller
// holds readback_mutex. Returns whether anything is still pending.
bool TextureCache::RetireReadbacks() {
    while (!readback_queue.Empty()) {
        ReadbackQueue::Entry& entry = readback_queue.Front();
        if (!scheduler.IsFree(entry.tick)) {
            scheduler.GetMasterSemaphore()->Refresh();
            if (!scheduler.IsFree(entry.tick)) {
                break;
            }
        }
        if (entry.active) {
            // The bytes go in while the guard still stands. Lowering it first would let a CPU
            // access through to the old contents.
            WriteDownload(entry.address, entry.staging, entry.size);
            if (entry.guarded) {
                RemoveReadbackGuard(entry.address, entry.size);
            }
            ++readback_counters.completed;
        }
        // Canceled entries come here as well, and no earlier than their tick: until then the GPU
        // may still be writing into the staging memory, so it cannot be handed out again.
        runtime.GetStagingPool().FreeDeferred(entry.staging);
        readback_queue.Pop();
    }
    const bool pending = readback_queue.PendingBytes() != 0;
    // Also clears a flag that QueueReadback raised for a download it then wrote back at once
    // without queuing it.
    readbacks_pending.store(pending, std::memory_order_release);
    return pending;
}

void TextureCache::CancelReadbacks(u64 address, u64 size) {
    if (!deferred_readback) {
        return;
    }
    std::scoped_lock lock{readback_mutex};
    for (ReadbackQueue::Entry& entry : readback_queue) {
        if (!entry.active || !entry.Touches(address, size)) {
            continue;
        }
        // `guarded` stays set: the entry is inactive, so nothing looks at it again.
        if (entry.guarded) {
            RemoveReadbackGuard(entry.address, entry.size);
        }
        ++readback_counters.canceled;
        // The entry keeps its place in the queue. RetireReadbacks later skips the write and the
        // guard and only releases the staging memory.
        entry.active = false;
    }
}

// Must choose the same watcher mode as RemoveReadbackGuard, so stale_readback may not change while
// guards are up. On false the caller has to write the image back without a guard.
bool TextureCache::InstallReadbackGuard(u64 address, u64 size) {
    return stale_readback ? page_manager.UpdatePageWatchers<true, false>(address, size)
                          : page_manager.UpdatePageWatchers<true, true>(address, size);
}

void TextureCache::RemoveReadbackGuard(u64 address, u64 size) {
    if (stale_readback) {
        page_manager.UpdatePageWatchers<false, false>(address, size);
    } else {
        page_manager.UpdatePageWatchers<false, true>(address, size);
    }
}

std::optional<TextureCache::PendingDownload> TextureCache::RecordImageDownload(Common::SlotId id) {
    return RecordDownload(slot_images[id], true);
}

// Only records the copy; the staging bytes are valid once the GPU has executed it. Nothing is
// recorded when the result is empty. With `held` set the caller owns the staging allocation and
// must pass it to FreeDeferred; the synchronous path of DownloadImageMemory leaves it unset and
// frees nothing. IMAGE_GPU_MODIFIED is left as it is.
std::optional<TextureCache::PendingDownload> TextureCache::RecordDownload(Image& image,
                                                                           bool held) {
    if ((image.flags & IMAGE_GPU_MODIFIED) == 0) {
        return std::nullopt;
    }
    const ImageInfo& info = image.info;
    // A multisampled image cannot be copied to a buffer; its guest bytes stay as they are.
    if (info.num_samples > 1) {
        return std::nullopt;
    }
    // Mip 0 with all array layers; smaller mips are not downloaded.
    const vk::ImageSubresourceLayers level0{DownloadAspect(info), 0, 0, info.resources.layers};
    const vk::Extent3D extent{info.size.width, info.size.height, info.size.depth};
    Vulkan::StagingBufferPool& pool = runtime.GetStagingPool();
    if (info.props.is_tiled) {
        // Tiled guest memory gets the tiled bytes back: level 0 is downloaded in the linear form
        // the detiler makes and tiled again into the staging memory.
        const MipInfo& mip = info.mips_layout[0];
        const Vulkan::StagingBufferRef staging =
            pool.Request(info.guest_size, MemoryType::HostCached, STAGING_ALIGNMENT, held);
        vk::BufferImageCopy copy{mip.offset, mip.pitch, mip.height, level0, {0, 0, 0}, extent};
        tile_manager.TileImage(image, {&copy, 1}, staging.buffer, staging.offset);
        return PendingDownload{info.guest_address + mip.offset, mip.size, staging};
    }
    const u64 size = LinearDownloadSize(info);
    // WriteDownload copies exactly `size` bytes to guest_address, so a layout that needs more than
    // guest_size would overwrite whatever follows the image.
    if (size > info.guest_size) {
        LOG_WARNING("Render.Vulkan",
                    "Skipping the download of the image at {:#x}: {:#x} bytes exceed its {:#x} "
                    "guest bytes",
                    info.guest_address, size, info.guest_size);
        return std::nullopt;
    }
    const Vulkan::StagingBufferRef staging =
        pool.Request(size, MemoryType::HostCached, STAGING_ALIGNMENT, held);
    const u32 row_length = LinearRowLength(info);
    const u32 image_height = LinearImageHeight(info);
    // Vulkan wants the buffer's row length and image height to be at least the copied extent. An
    // image 100 wide with a pitch of 64 therefore copies 64 texels per row.
    const vk::Extent3D rows{std::min(extent.width, row_length),
                            std::min(extent.height, image_height), extent.depth};
    const vk::BufferImageCopy copy{staging.offset, row_length, image_height, level0,
                                   {0, 0, 0}, rows};
    runtime.DownloadImage(&image, staging.buffer, {&copy, 1});
    return PendingDownload{info.guest_address, size, staging};
}

// The copy must have completed before this is called. It runs on the GPU thread and, for
// asynchronous downloads, on the scheduler's priority thread.
void TextureCache::WriteDownload(u64 address, const Vulkan::StagingBufferRef& staging, u64 size) {
    // The staging memory is host cached, so without this the CPU could read stale cache lines
    // instead of what the GPU wrote.
    staging.buffer->Invalidate(staging.offset, size);
    // False when part of the range is unmapped; the mapped part is written and nothing else can be.
    GuestMemory().TryWriteBacking(reinterpret_cast<void*>(address), staging.mapped, size);
}

// Handles the images NoteGpuWrite collected. The immediate path records all of them and writes
// them after one wait; the deferred path first retires what has completed and then queues the new
// copies without waiting, unless the budget is used up.
void TextureCache::ProcessDownloadImages() {
    if (perf_diag) {
        ReportImageCreates();
    }
    FreeReleasedDownloads();
    if (!deferred_readback) {
        std::scoped_lock lock{download_mutex};
        boost::container::small_vector<PendingDownload, 16> recorded;
        for (const Common::SlotId id : download_images) {
            if (auto download = RecordImageDownload(id)) {
                recorded.push_back(*download);
            }
        }
        download_images.clear();
        if (!recorded.empty()) {
            // One wait serves the whole batch: three images cost a single Finish, not three.
            scheduler.Finish();
            for (const PendingDownload& download : recorded) {
                WriteDownload(download.address, download.staging, download.size);
                runtime.GetStagingPool().FreeDeferred(download.staging);
            }
        }
        return;
    }

    scheduler.WaitHostCopies();
    std::scoped_lock lock{readback_mutex};
    // Retiring first gives budget back before new entries ask for it, so QueueReadback has to
    // drain less often.
    RetireReadbacks();
    // Always taken after readback_mutex here; code that needs both has to keep this order or risk
    // a deadlock.
    std::scoped_lock download_lock{download_mutex};
    for (const Common::SlotId id : download_images) {
        QueueReadback(id);
    }
    // Images that yielded no download are dropped too. The next GPU write puts an image back into
    // the set.
    download_images.clear();
    if (perf_diag && ReportNow() - last_readback_profile >= PROFILE_INTERVAL_NS) {
        PrintReadbackProfile();
    }
}

// After Finish every queued tick is free, so the retire empties the queue. It counts as a wait,
// which is why the profile speaks of demand and budget waits together. The caller holds
// readback_mutex.
void TextureCache::DrainReadbacks() {
    ++readback_counters.waits;
    scheduler.Finish();
    RetireReadbacks();
}

// Expects the caller to hold readback_mutex and download_mutex. Room is made before the copy is
// recorded, from the linear size; the real size, which may differ for a tiled image, is checked
// again afterwards.
void TextureCache::QueueReadback(Common::SlotId id) {
    Image& image = slot_images[id];
    if ((image.flags & IMAGE_GPU_MODIFIED) == 0) {
        return;
    }
    if (readback_queue.MustDrainFor(LinearDownloadSize(image.info))) {
        DrainReadbacks();
    }
    const std::optional<PendingDownload> download = RecordDownload(image, true);
    if (!download) {
        return;
    }
    // Raised before the guard goes up, so that a CPU access faulting on it at once waits for the
    // readback mutex instead of faulting again and again until the entry is queued.
    readbacks_pending.store(true, std::memory_order_release);
    // Too large to queue, or a guard the host refused: written back now, as the immediate path
    // would.
    if (readback_queue.MustDrainFor(download->size) ||
        !InstallReadbackGuard(download->address, download->size)) {
        // For a download too large to queue, the || above skipped the guard, so there is none to
        // remove here.
        scheduler.Finish();
        WriteDownload(download->address, download->staging, download->size);
        runtime.GetStagingPool().FreeDeferred(download->staging);
        return;
    }
    if (perf_diag) {
        NoteReadbackImage(image);
    }
    // The tick is read after the copy was recorded and with no submission in between, so it is the
    // one whose completion means the staging bytes are there.
    readback_queue.Push({download->address, download->size, scheduler.CurrentTick(),
                         download->staging, true, true});
    ++readback_counters.queued;
    readback_counters.peak_bytes =
        std::max(readback_counters.peak_bytes, readback_queue.PendingBytes());
}

// Rows are keyed by guest address, so an image created anew at the same address overwrites size
// and format but keeps counting in the same row. Address 0 marks a free row; NoteGpuWrite keeps
// images without a guest address out of the download set.
void TextureCache::NoteReadbackImage(const Image& image) {
    const ImageInfo& info = image.info;
    auto row = std::find_if(readback_image_stats.begin(), readback_image_stats.end(),
                            [&](const ReadbackImageStat& r) { return r.address == info.guest_address; });
    if (row == readback_image_stats.end()) {
        row = std::find_if(readback_image_stats.begin(), readback_image_stats.end(),
                           [](const ReadbackImageStat& r) { return r.address == 0; });
    }
    if (row == readback_image_stats.end()) {
        return; // every row holds another image until the next profile
    }
    row->address = info.guest_address;
    row->width = info.size.width;
    row->height = info.size.height;
    row->bits = info.num_bits;
    row->format = static_cast<u32>(info.pixel_format);
    ++row->copies;
}

void TextureCache::PrintReadbackProfile() {
    ReadbackCounters& c = readback_counters;
    std::printf("Readback profile: queued %llu, completed %llu, demand/budget waits %llu, canceled "
                "%llu, pending %.2f MiB, peak %.2f MiB\n",
                static_cast<unsigned long long>(c.queued),
                static_cast<unsigned long long>(c.completed),
                static_cast<unsigned long long>(c.waits),
                static_cast<unsigned long long>(c.canceled),
                readback_queue.PendingBytes() / MiB_F, c.peak_bytes / MiB_F);
    c.queued = c.completed = c.waits = c.canceled = 0;
    // Entries still in flight carry over into the next interval, so its peak starts from them and
    // not from zero.
    c.peak_bytes = readback_queue.PendingBytes();
    std::fflush(stdout);
    readback_source_stats.Report(stdout);
    if (stale_readback) {
        std::printf("Readback byte rule: %llu CPU writes went on without waiting\n",
                    static_cast<unsigned long long>(c.unguarded_cpu_writes));
        c.unguarded_cpu_writes = 0;
    }
    std::array<ReadbackImageStat, NUM_READBACK_IMAGE_STATS> rows = readback_image_stats;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.copies > b.copies; });
    // Sorted by falling copy count, unused rows come last, so the first zero ends the list. At
    // most the four busiest images are printed; the table must have at least four rows.
    for (std::size_t i = 0; i < 4 && rows[i].copies != 0; ++i) {
        const ReadbackImageStat& row = rows[i];
        std::printf("Readback image %#llx: %ux%u, %u bits, %s, %u copies, %u CPU accesses while "
                    "pending\n",
                    static_cast<unsigned long long>(row.address), row.width, row.height, row.bits,
                    FormatName(row.format).c_str(), row.copies, row.cpu_accesses);
    }
    std::fflush(stdout);
    // Frees all rows, so images that found the table full get a chance in the next interval.
    readback_image_stats = {};
    last_readback_profile = ReportNow();
}

// For the GPU thread only: it resolves as such and uses the staging pool. With `sync` the bytes
// are in guest memory on return, otherwise they follow once the copy completes.
void TextureCache::DownloadImageMemory(Common::SlotId id, bool sync) {
    Image& image = slot_images[id];
    // An older queued copy of this range has to land first, or it would later overwrite the newer
    // bytes.
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                     ReadbackSource::ImageDownload);
    FreeReleasedDownloads();
    const std::optional<PendingDownload> download = RecordDownload(image, !sync);
    if (!download) {
        return;
    }
    if (sync) {
        scheduler.Finish();
        WriteDownload(download->address, download->staging, download->size);
        return;
    }
    {
        std::scoped_lock lock{released_mutex};
        // Counted before the operation is handed over; otherwise it could finish first, or
        // FinishReadbacks could see zero while a write is still to come.
        ++downloads_in_flight;
    }
    // The priority thread writes the bytes once the copy has completed; the staging pool is the
    // GPU thread's, so the allocation goes back to it and is released there.
    scheduler.DeferPriorityOperation([this, download = *download] {
        WriteDownload(download.address, download.staging, download.size);
        std::scoped_lock lock{released_mutex};
        // Stored before the count drops and under the same lock, so when FinishReadbacks sees
        // zero, every allocation is already in the list it frees.
        released_downloads.push_back(download.staging);
        --downloads_in_flight;
        released_cv.notify_all();
    });
}

void TextureCache::FreeReleasedDownloads() {
    std::vector<Vulkan::StagingBufferRef> released;
    {
        std::scoped_lock lock{released_mutex};
        // The swap keeps the lock short: the priority thread can go on adding to the emptied list
        // while the pool releases these.
        released.swap(released_downloads);
    }
    for (const Vulkan::StagingBufferRef& staging : released) {
        runtime.GetStagingPool().FreeDeferred(staging);
    }
}

// Every copy still in flight lands in guest memory before the staging pool goes away.
void TextureCache::FinishReadbacks() {
    bool in_flight = false;
    {
        std::scoped_lock lock{released_mutex};
        in_flight = downloads_in_flight != 0;
    }
    if (deferred_readback || in_flight) {
        // Has to come before the wait below: the priority operations run only after their copies
        // have completed, and work not yet submitted would never get there.
        scheduler.Finish();
    }
    if (deferred_readback) {
        std::scoped_lock lock{readback_mutex};
        RetireReadbacks();
    }
    {
        std::unique_lock lock{released_mutex};
        // Finish covers the GPU side only; the priority thread may still be writing bytes to guest
        // memory.
        released_cv.wait(lock, [this] { return downloads_in_flight == 0; });
    }
    FreeReleasedDownloads();
}

} // namespace VideoCore
