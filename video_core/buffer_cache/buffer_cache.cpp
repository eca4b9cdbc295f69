// The buffer cache's construction, its arenas and how blocks become resident.
#include "video_core/buffer_cache/buffer_cache.h"

#include <algorithm>
#include <bit>
#include <chrono>

#include "common/assert.h"
#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "core/memory.h"
#include "runtime/core_services.h"
#include "video_core/buffer_cache/buffer_stats.h"
#include "video_core/buffer_cache/fault_manager.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_master_semaphore.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

using Clock = std::chrono::steady_clock;

// Chooses the sparse path when the device binds sparse buffer memory.
std::unique_ptr<SparseArenaDevice> ChooseSparseDevice(std::unique_ptr<SparseArenaDevice> given,
                                                      const Vulkan::Instance& instance,
                                                      Vulkan::Scheduler& scheduler) {
    // A device passed in through the options is taken as it is, without looking at the features.
    if (given) {
        return given;
    }
    const vk::PhysicalDeviceFeatures& features = instance.GetFeatures();
    if (!SparseArenasAvailable(instance.IsSparseBindingSupported() && instance.GetSparseQueue(),
                               features.sparseBinding, features.sparseResidencyBuffer)) {
        // Null selects ordinary arenas. The rest of the cache tests `sparse_device` to tell the
        // two paths apart.
        return nullptr;
    }
    return MakeSparseArenaDevice(instance, scheduler);
}

} // namespace

// True when at least one of the given bits is set, so a mask of several bits asks about any of
// them. The relaxed load orders no other memory.
bool OptimizationDisabled(u64 bits) {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) & bits) != 0;
}

BufferCache::BufferCache(const Vulkan::Instance& instance_, Vulkan::Scheduler& scheduler_,
                         Vulkan::Runtime& runtime_, AmdGpu::Liverpool& liverpool_,
                         TextureCacheInterface& texture_cache_, PageManager& page_manager,
                         BufferCacheOptions options)
    : instance{instance_}, scheduler{scheduler_}, runtime{runtime_},
      staging{runtime_.GetStagingPool()}, liverpool{liverpool_},
      memory{*Common::Singleton<Core::MemoryManager>::Instance()}, texture_cache{texture_cache_},
      memory_tracker{std::make_unique<MemoryTracker>(page_manager, options.tracker)},
      stream_buffer{std::make_unique<StreamBuffer>(instance_, scheduler_, MemoryType::Stream,
                                                   STREAM_BUFFER_SIZE)},
      gds_buffer{std::make_unique<Buffer>(instance_, scheduler_, 0, GDS_BUFFER_SIZE,
                                          MemoryType::Stream, "GDS Buffer")},
      zero_buffer{std::make_unique<Buffer>(instance_, scheduler_, 0, ZERO_BUFFER_SIZE,
                                           MemoryType::DeviceLocal, "Zero Buffer")},
      written_ranges{std::make_unique<RangeSet>()}, arena_budget{options.arena_budget},
      sparse_device{ChooseSparseDevice(std::move(options.sparse_device), instance_, scheduler_)} {
    // Has to come first, since everything below is sized from the geometry. With arenas of 4 GiB
    // and blocks of 64 KiB there are 256 arena slots and 2^24 blocks, so the page table takes 128
    // MiB; blocks of 16 KiB would make it 512 MiB.
    ChooseGeometry();
    arenas.assign(geometry.NumArenas(), nullptr);
    backings = IntervalList<Backing>{geometry.block_bits};
    resident_blocks.Reset(geometry.NumBlocks());
    fault_manager = std::make_unique<FaultManager>(instance, scheduler, *this, geometry.block_bits,
                                                   geometry.NumBlocks());
    bda_pagetable_buffer =
        std::make_unique<Buffer>(instance, scheduler, 0, geometry.NumBlocks() * sizeof(u64),
                                 MemoryType::DeviceLocal, "BDA Page Table Buffer");
    // Every block starts out not resident and not faulting (new device memory holds anything);
    // refused requests read zeros.
    runtime.FillBuffer(bda_pagetable_buffer.get(), 0, VK_WHOLE_SIZE, 0);
    runtime.FillBuffer(&fault_manager->GetFaultBuffer(), 0, VK_WHOLE_SIZE, 0);
    runtime.FillBuffer(zero_buffer.get(), 0, VK_WHOLE_SIZE, 0);
    if (BufferStats::Enabled()) {
        stats = std::make_unique<BufferStats>();
    }
}

BufferCache::~BufferCache() {
    // Its follow-ups make blocks resident through this cache.
    fault_manager.reset();
    if (!block_memory.empty()) {
        // The GPU may still be using the memory through bound arenas, so all work is finished
        // before it is freed. `block_memory` is filled on the sparse path only, which is why
        // `sparse_device` can be used without a test.
        scheduler.Finish();
        for (const vk::DeviceMemory block : block_memory) {
            sparse_device->Free(block);
        }
    }
}

// Settles the arena and block sizes for the whole life of the cache. The ordinary path also needs
// a budget, and the sparse path a memory type and a semaphore for its binds.
void BufferCache::ChooseGeometry() {
    const u64 max_buffer_size = instance.GetVk13Properties().maxBufferSize;
    const SparseArenaSize sparse_size = SparseArenaBits(max_buffer_size);
    if (!sparse_device) {
        // A budget of 0 in the options means the device's total budget.
        if (arena_budget == 0) {
            arena_budget = instance.GetTotalMemoryBudget();
        }
        geometry.arena_bits =
            OrdinaryArenaBits(arena_budget, instance.GetVk11Properties().maxMemoryAllocationSize,
                              sparse_size.arena_bits);
        geometry.block_bits = ORDINARY_BLOCK_BITS;
        LOG_INFO("Render.Vulkan",
                 "Buffer arenas: ordinary memory, {} MiB each (sparse binding unavailable)",
                 geometry.ArenaSize() >> 20);
        return;
    }
    geometry.arena_bits = sparse_size.arena_bits;
    if (sparse_size.reduced) {
        LOG_INFO("Render.Vulkan", "Buffer arenas of {} MiB (driver buffer limit {} MiB)",
                 geometry.ArenaSize() >> 20, max_buffer_size >> 20);
    }
    // The alignment is asked for at the final arena size, so `arena_bits` must be set before this.
    const vk::MemoryRequirements requirements =
        sparse_device->ArenaRequirements(geometry.ArenaSize());
    // SparseBlockSize only returns powers of two, so the count of trailing zeros is the exact
    // log2: 64 KiB gives 16.
    geometry.block_bits =
        static_cast<u32>(std::countr_zero(SparseBlockSize(requirements.alignment)));
    const std::optional<u32> type =
        FindMemoryType(instance.GetMemoryProperties(), vk::MemoryPropertyFlagBits::eDeviceLocal,
                       requirements.memoryTypeBits);
    ASSERT_MSG(type.has_value(), "No device-local memory type can back the sparse buffer arenas");
    memory_type_index = *type;
    bind_semaphore = std::make_unique<Vulkan::Semaphore>(instance);
}

// Sparse arenas take no memory here and are not held to the budget. An ordinary arena takes its
// full size at once, so it is checked and counted first.
std::unique_ptr<Buffer> BufferCache::CreateArena(u64 address, u64 size) {
    if (sparse_device) {
        return sparse_device->CreateArena(address, size);
    }
    if (arena_bytes + size > arena_budget && !retired_arenas.empty()) {
        // Joined-away arenas still hold their memory until the GPU lets them go.
        u64 last_tick = 0;
        for (const RetiredArena& retired : retired_arenas) {
            last_tick = std::max(last_tick, retired.tick);
        }
        // Waiting for the latest tick covers the earlier ones too, so the release that follows can
        // drop every retired arena.
        scheduler.Wait(last_tick);
        ReleaseRetiredArenas();
    }
    // During a join the old parts are still counted here. Joining two arenas of 1 GiB needs room
    // for 4 GiB: the two old ones and the new one of 2 GiB.
    ASSERT_MSG(arena_bytes + size <= arena_budget,
               "Buffer arena at {:#x} of {} MiB does not fit the device memory budget of {} MiB "
               "({} MiB held by arenas)",
               address, size >> 20, arena_budget >> 20, arena_bytes >> 20);
    arena_bytes += size;
    return std::make_unique<Buffer>(instance, scheduler, address, size, MemoryType::DeviceLocal,
                                    "");
}

// Returns the arena for an inclusive range of blocks, creating or joining as needed. With 2^16
// blocks per arena, blocks 0x1FFF0 to 0x20010 touch slots 1 and 2. After either cut below, the
// returned arena does not reach the end of the request.
Buffer* BufferCache::FindOrMakeArena(u64 first_block, u64 last_block) {
    const u32 shift = geometry.ArenaBlockShift();
    const u64 first_slot = first_block >> shift;
    u64 last_slot = last_block >> shift;
    ASSERT_MSG(last_slot < geometry.NumArenas() && first_slot <= last_slot,
               "Buffer blocks {:#x} to {:#x} lie outside the GPU address space", first_block,
               last_block);
    if (last_slot - first_slot > 1) {
        LOG_WARNING("Render",
                    "Buffer request cannot span more than two VA arena pages: blocks {:#x} to {:#x} "
                    "are cut to arena slots {} and {}",
                    first_block, last_block, first_slot, first_slot + 1);
        last_slot = first_slot + 1;
    }
    ReleaseRetiredArenas();
    const auto joined = [this](const Buffer* arena) {
        return arena != nullptr && arena->SizeBytes() > geometry.ArenaSize();
    };
    // Both slots of a joined arena hold the same pointer, so a request inside one passes this test
    // unchanged. Only a request that reaches from a joined arena into a different slot is cut.
    if (arenas[first_slot] != arenas[last_slot] &&
        (joined(arenas[first_slot]) || joined(arenas[last_slot]))) {
        // An arena joins at most two slots: joining a joined one again would grow without bound.
        LOG_WARNING("Render",
                    "Buffer request over arena slots {} and {} meets a joined arena: blocks {:#x} "
                    "to {:#x} are cut to slot {}",
                    first_slot, last_slot, first_block, last_block, first_slot);
        last_slot = first_slot;
    }
    Buffer* const first = arenas[first_slot];
    Buffer* const second = arenas[last_slot];
    // Different pointers mean that at least one slot has an arena and that neither is joined.
    // Equal pointers mean one arena covers the whole request, or that both slots are empty.
    if (first != second) {
        return MigrateArenas(first_slot, last_slot);
    }
    if (first != nullptr) {
        return first;
    }
    // One or two slots in size. When both slots are the same, the two stores below write the same
    // entry.
    const u64 size = (last_slot - first_slot + 1) << geometry.arena_bits;
    Buffer* const arena =
        arena_buffers.emplace_back(CreateArena(first_slot << geometry.arena_bits, size)).get();
    arenas[first_slot] = arena;
    arenas[last_slot] = arena;
    return arena;
}

// Replaces the arenas of two neighbouring slots by one buffer over both, keeping the resident
// blocks usable. One slot may be empty, and then only the other part brings blocks. The sparse
// path binds the same memory a second time; the ordinary path has to copy the contents, because
// each buffer owns its memory.
Buffer* BufferCache::MigrateArenas(u64 first_slot, u64 last_slot) {
    LOG_WARNING("Render", "Migrating arena");
    const std::array<Buffer*, 2> parts{arenas[first_slot], arenas[last_slot]};
    const u64 begin = parts[0] ? parts[0]->CpuAddr() : first_slot << geometry.arena_bits;
    u64 size = 0;
    for (const Buffer* part : parts) {
        // An empty slot still adds a full arena of address space.
        size += part ? part->SizeBytes() : geometry.ArenaSize();
    }
    Buffer* const arena = arena_buffers.emplace_back(CreateArena(begin, size)).get();
    const u32 bits = geometry.block_bits;
    const u64 first_block = begin >> bits;
    const u64 end_block = (begin + size) >> bits;
    if (sparse_device) {
        // The new buffer sees every block already resident; the old ones stay bound.
        ArenaBinds& entry = PendingBinds(arena);
        backings.ForEachOverlap(first_block, end_block, [&](const Backing& backing) {
            // The overlap is clamped to the new arena, and the memory offset moves with the front.
            // For a backing of blocks [0x10, 0x30) at offset 0, a first block of 0x20 and blocks
            // of 64 KiB, the bind starts at buffer offset 0 and memory offset 0x100000, and is
            // 0x100000 bytes long.
            const u64 from = std::max(backing.begin, first_block);
            const u64 to = std::min(backing.end, end_block);
            entry.binds.push_back({(from - first_block) << bits, (to - from) << bits,
                                   backing.memory, backing.offset + ((from - backing.begin) << bits),
                                   {}});
        });
    } else {
        // The resident blocks move into the new buffer's memory, with their page-table entries.
        std::vector<Backing> moved;
        for (Buffer* part : parts) {
            if (part == nullptr) {
                continue;
            }
            CopyList copies;
            const u64 part_first = part->CpuAddr() >> bits;
            const u64 part_end = (part->CpuAddr() + part->SizeBytes()) >> bits;
            backings.ForEachOverlap(part_first, part_end, [&](const Backing& backing) {
                // The backing is used whole, without clamping, which relies on no backing reaching
                // beyond its part. The source offset counts from the old part and the destination
                // offset from the new arena.
                const u64 address = backing.begin << bits;
                const u64 offset = address - begin;
                copies.push_back({address - part->CpuAddr(), offset,
                                  (backing.end - backing.begin) << bits});
                // Collected first and added after the loop, because adding to `backings` here
                // would change the list while it is being walked.
                moved.push_back(
                    {backing.begin, backing.end, arena->Memory(), arena->MemoryOffset() + offset});
            });
            runtime.CopyBuffer(part, arena, AsSpan(copies));
            const auto owned = std::find_if(arena_buffers.begin(), arena_buffers.end(),
                                            [part](const auto& held) { return held.get() == part; });
            // Retired under the tick being recorded, since that tick contains the copy reading the
            // old buffer. Ownership moves out before the erase, which would otherwise destroy the
            // buffer and leave its size in the budget count.
            retired_arenas.push_back({scheduler.CurrentTick(), std::move(*owned)});
            arena_buffers.erase(owned);
        }
        std::vector<Interval> blocks;
        for (const Backing& backing : moved) {
            // The same blocks stay resident and only their memory changes, so `resident_blocks`
            // needs no update.
            backings.Add(backing);
            blocks.push_back({backing.begin, backing.end});
        }
        WritePageTable(*arena, blocks);
    }
    // Points every covered slot at the new arena, so later lookups in either slot find the same
    // pointer.
    for (u64 slot = begin >> geometry.arena_bits; slot < (begin + size) >> geometry.arena_bits;
         ++slot) {
        arenas[slot] = arena;
    }
    return arena;
}

void BufferCache::ReleaseRetiredArenas() {
    if (retired_arenas.empty()) {
        return;
    }
    // The old parts of a join count against the budget until they are freed.
    std::erase_if(retired_arenas, [this](const RetiredArena& retired) {
        if (!scheduler.IsFree(retired.tick)) {
            return false;
        }
        arena_bytes -= retired.buffer->SizeBytes();
        return true;
    });
}

// Finds the entry of an arena or adds one, so that each arena appears once in a submission. Adding
// an entry may move the others, so a returned reference should not be kept across a call for
// another arena.
ArenaBinds& BufferCache::PendingBinds(Buffer* arena) {
    for (ArenaBinds& entry : pending_binds) {
        if (entry.arena == arena) {
            return entry;
        }
    }
    ArenaBinds& entry = pending_binds.emplace_back();
    entry.arena = arena;
    return entry;
}

// Gives memory to the blocks from `first_block` to `last_block`, both included, that have none
// yet. `arena` must be the one covering them, as the offsets are taken from its start.
void BufferCache::EnsureResident(Buffer* arena, u64 first_block, u64 last_block) {
    if (IsResident(first_block, last_block)) {
        return;
    }
    boost::container::small_vector<Interval, 8> gaps;
    u64 blocks = 0;
    // The list works on half-open ranges, hence the `+ 1`. If blocks 4 to 9 are wanted and 6 to 8
    // are resident, the gaps are [4, 6) and [9, 10), three blocks in all.
    backings.ForEachGap(first_block, last_block + 1, [&](u64 begin, u64 end) {
        gaps.push_back({begin, end});
        blocks += end - begin;
    });
    if (gaps.empty()) {
        return;
    }
    // Read once, so that the start and the end of the measurement agree even if the flag changes
    // in between.
    const bool timed = OrvexStats::enabled;
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
    const u32 bits = geometry.block_bits;
    vk::DeviceMemory block_memory_handle;
    ArenaBinds* binds = nullptr;
    if (sparse_device) {
        // One allocation for every gap.
        block_memory_handle = sparse_device->Allocate(blocks << bits, memory_type_index);
        // Kept until the cache is destroyed, as blocks are not made non-resident again here.
        block_memory.push_back(block_memory_handle);
        binds = &PendingBinds(arena);
    }
    u64 memory_offset = 0;
    for (const Interval& gap : gaps) {
        LOG_INFO("Render", "Making range start={}, end={} resident", gap.begin, gap.end);
        // Offset of the gap inside the arena buffer, which is not the offset in the new memory:
        // the gaps are packed one after another there. With 64 KiB blocks, the gaps [4, 6) and [9,
        // 10) get memory offsets 0 and 128 KiB.
        const u64 resource_offset = (gap.begin << bits) - arena->CpuAddr();
        const u64 bytes = (gap.end - gap.begin) << bits;
        if (sparse_device) {
            backings.Add({gap.begin, gap.end, block_memory_handle, memory_offset});
            binds->binds.push_back({resource_offset, bytes, block_memory_handle, memory_offset, {}});
            memory_offset += bytes;
        } else {
            // An ordinary arena already has memory for all its blocks, so becoming resident is
            // bookkeeping plus the page-table entries.
            backings.Add(
                {gap.begin, gap.end, arena->Memory(), arena->MemoryOffset() + resource_offset});
        }
        resident_blocks.Set(gap.begin, gap.end);
    }
    WritePageTable(*arena, AsSpan(gaps));
    if (timed) {
        OrvexStats::t_resident.fetch_add(
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)
                                 .count()),
            std::memory_order_relaxed);
    }
}

// Writes the device address of each block into the page table on the GPU. All intervals share one
// staging request, packed without gaps, and each becomes one copy region. The copy is recorded
// through the runtime, so the entries take effect in GPU order and not when this returns.
void BufferCache::WritePageTable(const Buffer& arena, std::span<const Interval> blocks) {
    u64 total = 0;
    for (const Interval& interval : blocks) {
        total += (interval.end - interval.begin) * sizeof(u64);
    }
    // An empty set of intervals would ask for a staging range and a copy of zero bytes.
    if (total == 0) {
        return;
    }
    const u32 bits = geometry.block_bits;
    const u64 device_address = sparse_device ? sparse_device->DeviceAddress(arena)
                                             : arena.BufferDeviceAddress();
    const Vulkan::StagingBufferRef ref = staging.Request(total, MemoryType::HostUncached);
    u64* const entries = reinterpret_cast<u64*>(ref.mapped);
    CopyList copies;
    u64 index = 0;
    for (const Interval& interval : blocks) {
        // The table is indexed by block number over the whole guest space, so the destination
        // depends on the block alone and not on the arena.
        copies.push_back({ref.offset + index * sizeof(u64), interval.begin * sizeof(u64),
                          (interval.end - interval.begin) * sizeof(u64)});
        for (u64 block = interval.begin; block < interval.end; ++block) {
            // For an arena at guest address 0x100000000 with 64 KiB blocks, block 0x10002 lies at
            // 0x100020000, so its entry is the arena's device address plus 0x20000.
            entries[index++] = device_address + ((block << bits) - arena.CpuAddr());
        }
    }
    // Needed before the copy reads the entries when the staging memory is not coherent; otherwise
    // it does nothing.
    ref.buffer->Flush(ref.offset, total);
    runtime.CopyBuffer(ref.buffer, bda_pagetable_buffer.get(), AsSpan(copies));
}

// Submits the collected sparse binds ahead of the work described by `info` and makes that work
// wait for them. It has to run before that submission, or the GPU could reach blocks whose memory
// is not bound yet.
void BufferCache::SubmitPendingArenaBinds(Vulkan::SubmitInfo& info) {
    if (pending_binds.empty()) {
        return;
    }
    // Each submission takes a new value of the timeline, so the wait added here matches exactly
    // this batch of binds.
    const u64 value = bind_semaphore->NextTick();
    info.AddWait(bind_semaphore->Handle(), value);
    const vk::Result result = sparse_device->BindSparse(pending_binds, bind_semaphore->Handle(), value);
    ASSERT_MSG(result != vk::Result::eErrorDeviceLost, "Device lost during submit");
    // Cleared only after the call, which reads the bind lists in place. The entries hold plain
    // arena pointers, so those arenas must stay alive until this point.
    pending_binds.clear();
}

void BufferCache::ProcessFaultBuffer() {
    fault_manager->ProcessFaultBuffer();
}

const Buffer& BufferCache::FaultBuffer() const {
    return fault_manager->GetFaultBuffer();
}

bool BufferCache::IsBlockResident(u64 block) const {
    // The range test comes first because IsSet indexes its words without checking, so a block
    // number beyond the guest space is answered with false.
    return block < geometry.NumBlocks() && resident_blocks.IsSet(block);
}

} // namespace VideoCore
