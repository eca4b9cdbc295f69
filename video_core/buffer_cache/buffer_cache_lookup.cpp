// Buffer lookup: the stream path for small read-only ranges, the arena path for everything else, the
// guest bytes of images, and the statistics of where requests go.
#include <algorithm>
#include <utility>

#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "core/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/buffer_stats.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache_interface.h"

namespace VideoCore {

namespace {

// Image ranges below this size go out as one small copy; larger ones are cut into pieces of this
// size, the last one shorter.
constexpr u64 IMAGE_COPY_PIECE = 1ull << 20;

// Out of the lookup's line, which runs for every buffer a draw binds.
[[gnu::noinline, gnu::cold]] void WarnBeyondAddressSpace(u64 address, u32 size) {
    LOG_WARNING("Render",
                "Buffer request {:#x} - {:#x} lies beyond the GPU address space; it reads zeros",
                address, address + size);
}

} // namespace

ObtainedBuffer BufferCache::ObtainBuffer(u64 address, u32 size, bool is_written,
                                         bool check_images) {
    // The second test subtracts instead of adding, so no sum can wrap; the first test has already
    // ruled out an underflow.
    if (address >= GUEST_ADDRESS_LIMIT || size > GUEST_ADDRESS_LIMIT - address) [[unlikely]] {
        // Neither arena slots nor page-table entries exist up there.
        WarnBeyondAddressSpace(address, size);
        // At most 64 KiB is offered here, so a larger request comes back shortened and the caller
        // has to go by the returned size.
        return {zero_buffer.get(), 0, static_cast<u32>(std::min<u64>(size, ZERO_BUFFER_SIZE))};
    }
    texture_cache.ResolveReadbacksIfPending(address, size, true, ReadbackSource::BufferObtain);
    if (stats) {
        stats->BeginRequest(address, size, OrvexStats::gpu_frames.load(std::memory_order_relaxed));
    }
    // The stream path copies from guest memory, so it must not serve a range whose newest bytes
    // the GPU wrote, nor one the GPU is about to write. The limit is inclusive: a read of 16384
    // bytes may stream, one of 16385 goes to the arena. An empty read streams without asking the
    // tracker.
    if (size <= STREAM_PATH_LIMIT && !is_written &&
        (size == 0 || !IsRegionGpuModified(address, size))) {
        if (stats) {
            stats->AddStream(address, size);
        }
        return ObtainStreamBuffer(address, size);
    }
    // The difference of this counter around the arena call is what the statistics charge to the
    // request as uploaded bytes.
    const u64 uploaded_before = OrvexStats::buffer_upload_bytes.load(std::memory_order_relaxed);
    const auto result = ObtainArenaBuffer(address, size, is_written, check_images);
    if (stats) {
        stats->AddArena(address, size,
                        OrvexStats::buffer_upload_bytes.load(std::memory_order_relaxed) -
                            uploaded_before);
    }
    return result;
}

ObtainedBuffer BufferCache::ObtainArenaBuffer(u64 address, u32 size, bool is_written,
                                              bool check_images) {
    const u32 bits = geometry.block_bits;
    const u64 first_block = address >> bits;
    // The block of the last byte, inclusive. Counting an empty request as one byte keeps it in its
    // own block: with 64 KiB blocks, address 0x20000 and size 0 would otherwise give block 1,
    // before first_block 2.
    Buffer* const arena = GetArena(first_block, (address + std::max<u32>(size, 1) - 1) >> bits);
    // A request over more than two arena slots was cut to the arena's end.
    const u64 end = std::min(address + size, arena->CpuAddr() + arena->SizeBytes());
    const u32 kept = static_cast<u32>(end - address);
    // Computed again from the kept size, so that no block past the arena's end is made resident
    // through this arena.
    const u64 last_block = (address + std::max<u32>(kept, 1) - 1) >> bits;
    if (!IsResident(first_block, last_block)) {
        EnsureResident(arena, first_block, last_block);
    }
    // Comes after residency, because the upload copies into arena memory that must already be
    // backed.
    SynchronizeMemory(arena, address, kept, is_written, check_images);
    if (is_written) {
        written_ranges->Add(address, end);
    }
    return {arena, address - arena->CpuAddr(), kept};
}

ObtainedBuffer BufferCache::ObtainStreamBuffer(u64 address, u32 size) {
    const u64 alignment = instance.GetLimits().minUniformBufferOffsetAlignment;
    if (size == 0 ||
        (stream_buffer->IsHostMapped() && !OptimizationDisabled(NO_DEFERRED_STREAM_COPIES_BIT))) {
        // Reserving only hands out space; the guest bytes follow through SmallGuestCopy and may
        // arrive after this returns. An empty request needs no mapping, since nothing is written
        // for it. If no space can be reserved, the immediate path below takes over.
        if (const std::optional<u64> offset = stream_buffer->Reserve(size, alignment, true)) {
            if (size != 0) {
                SmallGuestCopy({&RunGuestCopy, this, address, stream_buffer->MappedData() + *offset,
                                size, stream_buffer.get()});
            }
            return {stream_buffer.get(), *offset, size};
        }
    }
    const auto [pointer, offset] = stream_buffer->Map(size, alignment, true);
    ++copy_counts.on_caller;
    if (pointer != nullptr) {
        memory.CopySparseMemory(address, pointer, size);
    } else {
        // Stream memory the CPU cannot see: through staging.
        const Vulkan::StagingBufferRef ref = staging.Request(size, MemoryType::HostUncached);
        memory.CopySparseMemory(address, ref.mapped, size);
        // The CPU's writes must be flushed before the GPU reads them in the copy recorded next, as
        // the staging memory need not be coherent.
        ref.buffer->Flush(ref.offset, size);
        const vk::BufferCopy copy{ref.offset, offset, size};
        runtime.CopyBuffer(ref.buffer, stream_buffer.get(), {&copy, 1});
    }
    // Closes the Map above, once the bytes are written or their copy is recorded.
    stream_buffer->Commit();
    return {stream_buffer.get(), offset, size};
}

// The returned pair carries no size, so a caller could not notice a shortened range; whatever is
// returned for a non-empty request must therefore hold all of it.
std::pair<const Buffer*, u64> BufferCache::ObtainBufferForImage(u64 address, u32 size) {
    texture_cache.ResolveReadbacksIfPending(address, size, true, ReadbackSource::BufferForImage);
    if (size == 0) {
        return {zero_buffer.get(), 0};
    }
    if (IsRegionGpuModified(address, size)) {
        // The arena holds the newest bytes, unless the range was cut to an arena's end: then the
        // guest's bytes are the most the image can have in one buffer.
        const ObtainedBuffer obtained = ObtainBuffer(address, size, false, false);
        if (obtained.size == size) {
            return {obtained.buffer, obtained.offset};
        }
        // Logged once per process; every such range still falls through to the guest copy below.
        static bool warned = false;
        if (!std::exchange(warned, true)) {
            LOG_WARNING("Render",
                        "Image range {:#x} - {:#x} lies over an arena's end: it is taken from guest "
                        "memory",
                        address, address + size);
        }
    }
    const Vulkan::StagingBufferRef ref = staging.Request(
        size, MemoryType::HostUncached, instance.GetLimits().minStorageBufferOffsetAlignment);
    if (OptimizationDisabled(SYNCHRONOUS_COPIES_BIT)) {
        ++copy_counts.on_caller;
        memory.CopySparseMemory(address, ref.mapped, size);
        // Only this path flushes here, because its bytes are already written; the deferred copies
        // carry the staging buffer in their item instead.
        ref.buffer->Flush(ref.offset, size);
        return {ref.buffer, ref.offset};
    }
    if (size < IMAGE_COPY_PIECE) {
        SmallGuestCopy({&RunGuestCopy, this, address, ref.mapped, size, ref.buffer});
        return {ref.buffer, ref.offset};
    }
    // A range of 2.5 MiB becomes three tasks, at offsets 0, 1 MiB and 2 MiB, the last of 512 KiB.
    // The tasks write disjoint parts of one staging range, so their order does not matter.
    for (u64 piece = 0; piece < size; piece += IMAGE_COPY_PIECE) {
        OrvexCopy::Item item{&RunGuestCopy, this, address + piece, ref.mapped + piece,
                             std::min<u64>(IMAGE_COPY_PIECE, size - piece), ref.buffer};
        ++copy_counts.pool_tasks;
        // The item is captured by value because the task can outlive this loop iteration, and the
        // lambda is mutable because run takes a non-const reference.
        OrvexCopy::Async([item]() mutable { item.run(item); });
    }
    return {ref.buffer, ref.offset};
}

bool BufferCache::IsRegionGpuModified(u64 address, u64 size) {
    if (size == 0) {
        return false;
    }
    bool modified = false;
    memory_tracker->IterateRegions<false>(address, size,
                                          [&](RegionManager& region, u64 part, u64 part_size) {
                                              modified = region.IsGpuModified(part, part_size);
                                              // Returning the finding ends the walk at the first
                                              // modified region. The result depends on that: each
                                              // region overwrites `modified`, so a later
                                              // unmodified one would hide an earlier hit.
                                              return modified;
                                          });
    return modified;
}

bool BufferCache::IsRegionCpuModified(u64 address, u64 size) {
    return memory_tracker->IsRegionCpuModified(address, size);
}

} // namespace VideoCore
