// CPU writes and readbacks: written pages become CPU-modified, GPU-written bytes are read back into
// guest memory before the CPU writes (readbacks mode 1) or reads (mode 2) them, and one write
// fault opens a whole aligned window of pages.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "common/assert.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace VideoCore {

namespace {

constexpr u64 MIN_FAULT_WINDOW = 4ull << 10;
constexpr u64 MAX_FAULT_WINDOW = 1ull << 20;
constexpr u64 DEFAULT_FAULT_WINDOW = 256ull << 10;
constexpr u64 DOWNLOAD_ALIGNMENT = 64;

u64 AlignUp(u64 value, u64 alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

u64 FaultWindowFrom(const char* kib) {
    if (kib == nullptr) {
        return DEFAULT_FAULT_WINDOW;
    }
    char* end = nullptr;
    const long long value = std::strtoll(kib, &end, 10);
    if (end == kib || value <= 4) {
        return MIN_FAULT_WINDOW;
    }
    if (value > 1024) {
        return MAX_FAULT_WINDOW;
    }
    return std::bit_ceil(static_cast<u64>(value)) << 10;
}

u64 FaultWindow() {
    static const u64 window = FaultWindowFrom(std::getenv("ORVEX_FAULT_WINDOW"));
    return window;
}

void BufferCache::InvalidateMemory(u64 address, u64 size, bool on_gpu_thread) {
    const bool readbacks = memory_tracker->Options().readbacks_mode != 0;
    memory_tracker->IterateRegions<false>(
        address, size, [&](RegionManager& region, u64 part, u64 part_size) {
            region.Lock();
            if (readbacks && region.IsGpuModified(part, part_size)) {
                // The GPU's bytes land in guest memory before the CPU's write.
                region.Unlock();
                ReadMemory(address, size, true, on_gpu_thread);
                return;
            }
            region.ChangeRegionState<Type::CPU, true>(part, part_size);
            region.Unlock();
        });
}

void BufferCache::ExtendWriteFault(u64 address) {
    const u64 window = FaultWindow();
    if (window <= MIN_FAULT_WINDOW || OptimizationDisabled(NO_FAULT_WINDOW_BIT)) {
        return;
    }
    memory_tracker->ExtendWriteFault(address - address % window, window);
}

void BufferCache::ReadMemory(u64 address, u64 size, bool mark_cpu_modified, bool on_gpu_thread) {
    const auto work = [this, address, size, mark_cpu_modified] {
        const u32 bits = geometry.block_bits;
        const u64 last = address + std::max<u64>(size, 1);
        // Arena by arena: a range over an arena's end is read back from the next one too.
        for (u64 from = address; from < last;) {
            Buffer* const arena = GetArena(from >> bits, (last - 1) >> bits);
            const u64 arena_end = arena->CpuAddr() + arena->SizeBytes();
            const u64 start = std::max(arena->CpuAddr(), from & ~(READBACK_WINDOW - 1));
            const u64 end = std::min(arena_end, std::max(last, start + READBACK_WINDOW));
            DownloadMemory(arena, start, end - start);
            from = end;
        }
        if (mark_cpu_modified) {
            memory_tracker->MarkRegionAsCpuModified(address, size);
        }
    };
    if (on_gpu_thread) {
        work();
        return;
    }
    liverpool.SendCommand<true>(work);
}

void BufferCache::DownloadMemory(Buffer* arena, u64 address, u64 size) {
    CopyList copies;
    u64 total = 0;
    memory_tracker->IterateRegions<false>(
        address, size, [&](RegionManager& region, u64 part, u64 part_size) {
            const u64 first = (part - region.CpuAddr()) >> RegionManager::PAGE_BITS;
            const u64 end = (part + part_size - region.CpuAddr() + RegionManager::PAGE_SIZE - 1) >>
                            RegionManager::PAGE_BITS;
            region.Lock();
            RegionBits pages = region.GpuModified();
            pages.UnsetRange(0, first);
            pages.UnsetRange(end, RegionManager::PAGES);
            for (const RegionBits::Range& run : pages) {
                const u64 run_begin = region.CpuAddr() + run.start * RegionManager::PAGE_SIZE;
                const u64 run_end = region.CpuAddr() + run.end * RegionManager::PAGE_SIZE;
                // Only bytes the GPU was told to write go back.
                written_ranges->ForEachInRange(run_begin, run_end, [&](u64 begin, u64 stop) {
                    copies.push_back({begin - arena->CpuAddr(), total, stop - begin});
                    total += AlignUp(stop - begin, DOWNLOAD_ALIGNMENT);
                });
                written_ranges->Subtract(run_begin, run_end);
            }
            region.Unlock();
        });
    if (total > 0) {
        const Vulkan::StagingBufferRef ref = staging.Request(total, MemoryType::HostCached);
        for (vk::BufferCopy& copy : copies) {
            copy.dstOffset += ref.offset;
        }
        runtime.CopyBuffer(arena, ref.buffer, AsSpan(copies));
        scheduler.Finish();
        ref.buffer->Invalidate(ref.offset, total);
        for (const vk::BufferCopy& copy : copies) {
            memory.TryWriteBacking(reinterpret_cast<void*>(arena->CpuAddr() + copy.srcOffset),
                                   ref.mapped + (copy.dstOffset - ref.offset), copy.size);
        }
    }
    // Every page looked at is settled, also when none of its bytes was written by the GPU: a page
    // left GPU-modified would be read back (and in mode 2 fault) again and again.
    memory_tracker->UnmarkRegionAsGpuModified(address, size);
}

} // namespace VideoCore
