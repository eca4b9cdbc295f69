// Host buffers for every guest address range the GPU uses. The whole GPU-visible guest space is
// mirrored by a few large arena buffers, made resident block by block on first use; each resident
// block's device address is published in a page table that shaders read when they reach guest
// memory through addresses. Small read-only ranges bypass the arenas through a stream buffer. Pages
// the CPU wrote are uploaded before the GPU uses them, pages the GPU wrote are read back before the
// CPU uses them.
//
// Driven by the thread that drives the rasterizer (the GPU command processor's); guest threads
// enter only through InvalidateMemory, ExtendWriteFault and ReadMemory.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/types.h"
#include "video_core/buffer_cache/arena.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/interval_list.h"
#include "video_core/buffer_cache/region_manager.h"
#include "video_core/buffer_cache/stream_buffer.h"
#include "video_core/renderer_vulkan/orvex_copy.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace AmdGpu {
class Liverpool;
}
namespace Core {
class MemoryManager;
}
namespace Vulkan {
class Instance;
class Runtime;
class Scheduler;
class Semaphore;
class StagingBufferPool;
struct SubmitInfo;
} // namespace Vulkan

namespace VideoCore {

class BufferStats;
class FaultManager;
class MemoryTracker;
class PageManager;
class RangeSet;
class TextureCacheInterface;

// The largest request the stream path takes.
inline constexpr u64 STREAM_PATH_LIMIT = 16ull << 10;
// Readbacks copy at least this window around the address read.
inline constexpr u64 READBACK_WINDOW = 512ull << 10;

// Switches of the runtime's disabled-optimization mask the cache reads at every use.
inline constexpr u64 NO_CHUNK_RECORDING_BIT = 1ull << 4;        // guest copies go to the copy pool
inline constexpr u64 SYNCHRONOUS_COPIES_BIT = 1ull << 8;        // guest copies on the calling thread
inline constexpr u64 NO_IMAGE_MEMO_BIT = 1ull << 10;            // every texel range looks for images
inline constexpr u64 NO_DEFERRED_STREAM_COPIES_BIT = 1ull << 14; // stream copies made at once
inline constexpr u64 NO_FAULT_WINDOW_BIT = 1ull << 16;          // each written page faults alone
inline constexpr u64 POOLED_SMALL_COPIES_BIT = 1ull << 19;      // small copies to the copy pool
// True when one of `bits` is set in the mask.
bool OptimizationDisabled(u64 bits);

// The elements of a small vector as a span.
template <typename Vector>
auto AsSpan(const Vector& vector) {
    return std::span{vector.data(), vector.size()};
}

// ORVEX_FAULT_WINDOW (KiB, nullptr when unset) as bytes: a power of two from 4 KiB to 1 MiB,
// 256 KiB when unset; 4 KiB switches the write-fault extension off.
u64 FaultWindowFrom(const char* kib);
// The process's fault window, read once.
u64 FaultWindow();

// What a lookup obtained: `size` bytes of the guest range from `offset` in `buffer`.
struct ObtainedBuffer {
    const Buffer* buffer = nullptr;
    u64 offset = 0;
    u32 size = 0;
};

struct BufferCacheOptions {
    TrackerOptions tracker = TrackerOptions::FromSettings();
    // The sparse residency path's device; null chooses by the device: its own sparse binding when
    // it has it, else ordinary arenas.
    std::unique_ptr<SparseArenaDevice> sparse_device;
    // What ordinary arenas may hold; 0: the device's memory budget.
    u64 arena_budget = 0;
};

class BufferCache {
public:
    static constexpr u64 STREAM_BUFFER_SIZE = 128ull << 20;
    static constexpr u64 GDS_BUFFER_SIZE = 64ull << 10;
    // What refused requests are served from.
    static constexpr u64 ZERO_BUFFER_SIZE = 64ull << 10;
    static constexpr std::size_t IMAGE_MEMO_SIZE = 256;

    struct ImageMemoEntry {
        u64 address = 0;
        u32 size = 0;
        u64 generation = ~u64{0};
    };

    // Guest copies handed out so far, by the road they took.
    struct GuestCopyCounts {
        u64 recorded = 0;   // host copies on the recorder thread
        u64 queued = 0;     // single copies batched for the copy pool
        u64 pool_tasks = 0; // tasks of about 1 MiB for the copy pool
        u64 on_caller = 0;  // copies made at once on the calling thread
    };

    using CopyList = boost::container::small_vector<vk::BufferCopy, 4>;

    BufferCache(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                Vulkan::Runtime& runtime, AmdGpu::Liverpool& liverpool,
                TextureCacheInterface& texture_cache, PageManager& page_manager,
                BufferCacheOptions options = {});
    ~BufferCache();

    BufferCache(const BufferCache&) = delete;
    BufferCache& operator=(const BufferCache&) = delete;

    // ---- Arenas and residency ----

    // The arena buffer covering both blocks, created or joined as needed. A request over more than
    // two arena slots is cut to its first two.
    Buffer* GetArena(u64 first_block, u64 last_block) {
        // Most requests lie in one slot whose arena exists, with no joined-away arena to release.
        const u64 first_slot = first_block >> geometry.ArenaBlockShift();
        if (first_slot == last_block >> geometry.ArenaBlockShift() && first_slot < arenas.size() &&
            arenas[first_slot] != nullptr && retired_arenas.empty()) [[likely]] {
            return arenas[first_slot];
        }
        return FindOrMakeArena(first_block, last_block);
    }
    // Makes the blocks resident: backed by memory and published in the page table.
    void EnsureResident(Buffer* arena, u64 first_block, u64 last_block);
    // Submits the recorded sparse binds ahead of the submission `info` describes, which then waits
    // for them. Nothing on the ordinary path.
    void SubmitPendingArenaBinds(Vulkan::SubmitInfo& info);
    // Reads the blocks shaders found not resident and makes them resident once the GPU is done.
    void ProcessFaultBuffer();
    bool IsBlockResident(u64 block) const;
    // Blocks `first_block` to `last_block`, inclusive, are all resident.
    bool IsResident(u64 first_block, u64 last_block) const {
        return resident_blocks.AllSet(first_block, last_block + 1);
    }

    // ---- Lookup ----

    // A buffer holding the guest bytes of [address, address + size) at the offset returned, up to
    // date for the GPU's next use; a written range is afterwards treated as written by the GPU. The
    // buffer may hold fewer bytes than asked for (a request cut to an arena's end): callers bound
    // what they bind, copy or draw by the size returned.
    ObtainedBuffer ObtainBuffer(u64 address, u32 size, bool is_written, bool check_images);
    // The arena road of ObtainBuffer, taken by every request that must end up resident.
    ObtainedBuffer ObtainArenaBuffer(u64 address, u32 size, bool is_written, bool check_images);
    // The current guest bytes of an image's range, for its upload or detiling.
    std::pair<const Buffer*, u64> ObtainBufferForImage(u64 address, u32 size);
    // Lock-free tests of existing regions; false for size 0.
    bool IsRegionGpuModified(u64 address, u64 size);
    bool IsRegionCpuModified(u64 address, u64 size);

    // ---- Uploads and guest copies ----

    // Uploads the CPU-modified pages of the range into `buffer` and, for a written range, marks
    // them GPU-modified. True when image data was copied into the buffer.
    bool SynchronizeMemory(Buffer* buffer, u64 address, u32 size, bool is_written,
                           bool check_images);
    // SynchronizeMemory's uploads: the CPU-modified pages taken, staged and copied into `buffer`;
    // a written range is marked GPU-modified.
    void UploadModifiedPages(Buffer* buffer, u64 address, u32 size, bool is_written);
    // Fills staging with the guest bytes the copies name and turns them into buffer offsets; the
    // staging buffer, or null for an empty list.
    Buffer* UploadCopies(Buffer* buffer, CopyList& copies, u64 total);
    void SmallGuestCopy(const OrvexCopy::Item& item);
    static void RunGuestCopy(OrvexCopy::Item& item);
    // Uploads every CPU-modified page of every resident block.
    void SynchronizeDmaBuffers();
    bool SynchronizeMemoryFromImage(Buffer* buffer, u64 address, u32 size);

    // ---- CPU writes and readbacks ----

    // The CPU wrote, or is about to write, the range.
    void InvalidateMemory(u64 address, u64 size, bool on_gpu_thread);
    // Opens the aligned fault window around a write fault at once.
    void ExtendWriteFault(u64 address);
    // Reads the GPU's bytes around the range back into guest memory, on the GPU thread.
    void ReadMemory(u64 address, u64 size, bool mark_cpu_modified, bool on_gpu_thread);
    void DownloadMemory(Buffer* arena, u64 address, u64 size);

    // ---- What the rasterizer binds ----

    const Buffer& GdsBuffer() const {
        return *gds_buffer;
    }
    const Buffer& PageTableBuffer() const {
        return *bda_pagetable_buffer;
    }
    const Buffer& FaultBuffer() const;
    StreamBuffer& GetStreamBuffer() {
        return *stream_buffer;
    }
    const Buffer& ZeroBuffer() const {
        return *zero_buffer;
    }

    const ArenaGeometry& Geometry() const {
        return geometry;
    }
    bool IsSparse() const {
        return sparse_device != nullptr;
    }
    MemoryTracker& Tracker() {
        return *memory_tracker;
    }
    FaultManager& Faults() {
        return *fault_manager;
    }
    const IntervalList<Backing>& Backings() const {
        return backings;
    }
    const GuestCopyCounts& CopyCounts() const {
        return copy_counts;
    }
    // Bytes of ordinary arena memory, and the budget they must fit.
    u64 ArenaBytes() const {
        return arena_bytes;
    }
    u64 ArenaBudget() const {
        return arena_budget;
    }

private:
    void ChooseGeometry();
    // GetArena past its common case.
    Buffer* FindOrMakeArena(u64 first_block, u64 last_block);
    std::unique_ptr<Buffer> CreateArena(u64 address, u64 size);
    Buffer* MigrateArenas(u64 first_slot, u64 last_slot);
    // Frees the joined-away arenas the GPU is done with, and takes them off the budget.
    void ReleaseRetiredArenas();
    // Writes the page-table entries of blocks [begin, end) of each interval, in `arena`.
    void WritePageTable(const Buffer& arena, std::span<const Interval> blocks);
    ArenaBinds& PendingBinds(Buffer* arena);
    ObtainedBuffer ObtainStreamBuffer(u64 address, u32 size);

    const Vulkan::Instance& instance;
    Vulkan::Scheduler& scheduler;
    std::array<ImageMemoEntry, IMAGE_MEMO_SIZE> image_memo{};
    Vulkan::Runtime& runtime;
    Vulkan::StagingBufferPool& staging;
    AmdGpu::Liverpool& liverpool;
    Core::MemoryManager& memory;
    TextureCacheInterface& texture_cache;
    std::unique_ptr<MemoryTracker> memory_tracker;
    std::unique_ptr<StreamBuffer> stream_buffer;
    std::unique_ptr<Buffer> gds_buffer;
    std::unique_ptr<Buffer> zero_buffer;
    std::unique_ptr<RangeSet> written_ranges;
    u64 arena_budget = 0;
    u64 arena_bytes = 0;
    std::unique_ptr<SparseArenaDevice> sparse_device; // null on the ordinary path
    ArenaGeometry geometry;
    u32 memory_type_index = 0;
    std::unique_ptr<FaultManager> fault_manager;
    std::unique_ptr<Buffer> bda_pagetable_buffer;
    // Ordinary arenas joined into a larger one stay alive until the GPU completed `tick`: the work
    // recorded until then may hold them.
    struct RetiredArena {
        u64 tick;
        std::unique_ptr<Buffer> buffer;
    };

    // One slot per arena of the guest space (more than 1024 when ordinary arenas are smaller than
    // 1 GiB); null until the slot's arena exists.
    std::vector<Buffer*> arenas;
    std::deque<std::unique_ptr<Buffer>> arena_buffers;
    std::vector<RetiredArena> retired_arenas;
    std::vector<ArenaBinds> pending_binds;
    std::unique_ptr<Vulkan::Semaphore> bind_semaphore;
    IntervalList<Backing> backings;
    ResidentBlocks resident_blocks; // the blocks the backings cover
    std::vector<vk::DeviceMemory> block_memory; // sparse path: every allocation, freed at the end
    GuestCopyCounts copy_counts;
    std::unique_ptr<BufferStats> stats; // null unless ORVEX_BUFFER_STATS
};

} // namespace VideoCore
