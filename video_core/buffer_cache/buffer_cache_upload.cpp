// Uploads: CPU-modified pages copied into the arenas before the GPU uses them, written ranges marked
// GPU-modified, and image contents written into texel ranges that alias them. The copies from guest
// memory run, where possible, off the calling thread.
#include <algorithm>
#include <memory>

#include "common/logging/log.h"
#include "common/orvex_stats.h"
#include "core/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/texture_cache_interface.h"

namespace VideoCore {

namespace {

// Uploads of this many bytes and more are copied on the pool in batches of about this size.
constexpr u64 UPLOAD_BATCH_BYTES = 1ull << 20;
// Synchronous uploads of this many bytes and more, in several copies, are spread over the pool.
constexpr u64 PARALLEL_UPLOAD_BYTES = 2ull << 20;

constexpr u32 HTILE_CLEAR_WORD = 0x0000000F;

// Holds its own pointers and size, not an index into the copy list: UploadCopies rewrites that
// list's offsets while pool tasks may still be running, and the list itself lives on its caller's
// stack.
struct HostCopy {
    u64 guest_address;
    u8* destination;
    u64 size;
};
using HostCopyBatch = boost::container::small_vector<HostCopy, 8>;

// Which region parts of a written range are held locked until they are marked GPU-modified.
struct HeldPart {
    RegionManager* region;
    u64 address;
    u64 size;
};

} // namespace

// Brings guest bytes in first and image contents second, so an image that aliases the range
// overwrites what the upload placed there. The result is true only if the image step wrote to the
// buffer; an upload from guest memory alone still gives false. A written range skips the image
// step.
bool BufferCache::SynchronizeMemory(Buffer* buffer, u64 address, u32 size, bool is_written,
                                    bool check_images) {
    // Pending image readbacks land in guest memory before the pages are taken, and before any
    // region lock: resolving one may wait, and a fault it takes needs those locks.
    if (size > 0) {
        texture_cache.ResolveReadbacksIfPending(address, size, true, ReadbackSource::BufferUpload);
    }
    // A read of pages the CPU has not written since their upload is answered by the lock-free
    // test: nothing to take, stage or copy.
    if (is_written || !memory_tracker->NothingToUpload(address, size)) {
        UploadModifiedPages(buffer, address, size, is_written);
    }
    if (!is_written && check_images) {
        return SynchronizeMemoryFromImage(buffer, address, size);
    }
    return false;
}

// Collects the ranges to upload, stages them, settles the page state and only then records the GPU
// copy. While collecting, srcOffset counts from the start of the staging request and dstOffset is
// still a guest address; UploadCopies turns both into real buffer offsets.
void BufferCache::UploadModifiedPages(Buffer* buffer, u64 address, u32 size, bool is_written) {
    CopyList copies;
    u64 total = 0;
    boost::container::small_vector<HeldPart, 4> held;
    memory_tracker->IterateRegions<true>(
        address, size, [&](RegionManager& region, u64 part, u64 part_size) {
            region.ForEachUploadRange(part, part_size, is_written, [&](u64 guest, u64 bytes) {
                copies.push_back({total, guest, bytes});
                total += bytes;
            });
            // For a write the region comes back from ForEachUploadRange still locked and is
            // remembered here. For a read nothing is held, so there is nothing to unlock below.
            if (is_written) {
                held.push_back({&region, part, part_size});
            }
        });
    Buffer* const source = UploadCopies(buffer, copies, total);
    // Runs even when nothing needed uploading, since the pages still have to become GPU-modified
    // and the locks have to be released. Holding the locks until here keeps another thread from
    // changing the page state between taking the ranges and marking them.
    for (const HeldPart& part : held) {
        part.region->ChangeRegionState<Type::GPU, true>(part.address, part.size);
        part.region->Unlock();
    }
    if (source != nullptr) {
        runtime.CopyBuffer(source, buffer, AsSpan(copies));
    }
}

// Stages all ranges in one request and returns its buffer, or null for an empty list. On return
// the offsets suit a GPU copy: with an arena at 0x100000000 and a request at offset 0x800, a first
// entry {0, 0x100004000} becomes {0x800, 0x4000}. The host copies may still be outstanding then,
// unless synchronous copies are selected.
Buffer* BufferCache::UploadCopies(Buffer* buffer, CopyList& copies, u64 total) {
    if (copies.empty()) {
        return nullptr;
    }
    OrvexStats::buffer_upload_bytes.fetch_add(total, std::memory_order_relaxed);
    const Vulkan::StagingBufferRef ref = staging.Request(total, MemoryType::HostUncached);
    const bool synchronous = OptimizationDisabled(SYNCHRONOUS_COPIES_BIT);
    if (total >= UPLOAD_BATCH_BYTES && !synchronous) {
        auto batch = std::make_shared<HostCopyBatch>();
        u64 batch_bytes = 0;
        // Moves the current batch into a task and starts a new one, as the moved-from pointer is
        // null. The task captures the staging reference by value because it can outlive this call,
        // and flushes after its own copies so that its bytes are covered whichever batch finishes
        // last.
        const auto hand_over = [&] {
            ++copy_counts.pool_tasks;
            OrvexCopy::Async([this, batch = std::move(batch), ref] {
                for (const HostCopy& copy : *batch) {
                    memory.CopySparseMemory(copy.guest_address, copy.destination, copy.size);
                }
                ref.buffer->Flush(ref.offset, ref.size);
            });
            batch = std::make_shared<HostCopyBatch>();
            batch_bytes = 0;
        };
        for (const vk::BufferCopy& copy : copies) {
            batch->push_back({copy.dstOffset, ref.mapped + copy.srcOffset, copy.size});
            batch_bytes += copy.size;
            // Ranges are not split, so a batch can exceed the limit. Three ranges of 600 KiB give
            // one task with two of them (1200 KiB) and a second task with the last; a single 10
            // MiB range is one task.
            if (batch_bytes >= UPLOAD_BATCH_BYTES) {
                hand_over();
            }
        }
        // The last range may have just filled a batch, which leaves an empty one that needs no
        // task.
        if (!batch->empty()) {
            hand_over();
        }
    } else if (synchronous) {
        const auto copy_one = [&](u64 index) {
            const vk::BufferCopy& copy = copies[index];
            memory.CopySparseMemory(copy.dstOffset, ref.mapped + copy.srcOffset, copy.size);
        };
        // The work is divided by range, so a single range gains nothing from the pool, however
        // large, and is copied in the plain loop.
        if (total >= PARALLEL_UPLOAD_BYTES && copies.size() >= 2) {
            OrvexCopy::ParallelFor(copies.size(), copy_one);
        } else {
            for (u64 index = 0; index < copies.size(); ++index) {
                copy_one(index);
            }
        }
        copy_counts.on_caller += copies.size();
        ref.buffer->Flush(ref.offset, total);
    } else {
        for (const vk::BufferCopy& copy : copies) {
            SmallGuestCopy({&RunGuestCopy, this, copy.dstOffset, ref.mapped + copy.srcOffset,
                            copy.size, ref.buffer});
        }
    }
    // Has to follow the branches above, which still read dstOffset as a guest address and
    // srcOffset as an offset from ref.mapped.
    for (vk::BufferCopy& copy : copies) {
        copy.srcOffset += ref.offset;
        copy.dstOffset -= buffer->CpuAddr();
    }
    return ref.buffer;
}

// Either records the copy with the scheduler's work or puts it on the copy queue. In both cases
// the item travels by value, so the caller's temporary may go away at once.
void BufferCache::SmallGuestCopy(const OrvexCopy::Item& item) {
    if (scheduler.UsesRecorder() && !scheduler.IsDirectMode() &&
        !OptimizationDisabled(NO_CHUNK_RECORDING_BIT | POOLED_SMALL_COPIES_BIT)) {
        ++copy_counts.recorded;
        scheduler.RecordHostCopy([item] {
            // The captured item is const inside the lambda, while run takes a mutable reference,
            // hence the local copy.
            OrvexCopy::Item copy = item;
            copy.run(copy);
        });
        return;
    }
    ++copy_counts.queued;
    OrvexCopy::QueueCopy(item);
}

// Static so that it fits the plain function pointer in the item; the cache arrives through the
// owner field. The flush offset is recovered from the destination pointer, so that pointer must
// lie inside the mapping of item.buffer.
void BufferCache::RunGuestCopy(OrvexCopy::Item& item) {
    auto* const cache = static_cast<BufferCache*>(item.owner);
    auto* const destination = static_cast<u8*>(item.destination);
    cache->memory.CopySparseMemory(item.guest_address, destination, item.size);
    auto* const buffer = static_cast<Buffer*>(item.buffer);
    buffer->Flush(static_cast<u64>(destination - buffer->MappedData()), item.size);
}

// Uploads CPU-modified pages of all backings as plain reads, without looking for images. With 16
// KiB blocks a piece is 131072 blocks (2 GiB), so a 4 GiB backing takes two calls, where a single
// u32 size would wrap to 0. The lower bound of one block keeps the loop advancing.
void BufferCache::SynchronizeDmaBuffers() {
    const u32 bits = geometry.block_bits;
    // A backing may reach 4 GiB, more than one request's size holds.
    const u64 piece_blocks = std::max<u64>((1ull << 31) >> bits, 1);
    for (const Backing& backing : backings) {
        Buffer* const arena = arenas[backing.begin >> geometry.ArenaBlockShift()];
        for (u64 block = backing.begin; block < backing.end; block += piece_blocks) {
            const u64 blocks = std::min(piece_blocks, backing.end - block);
            SynchronizeMemory(arena, block << bits, static_cast<u32>(blocks << bits), false, false);
        }
    }
}

// Tries surface metadata first, then a registered image, and returns true only if it recorded a
// write to the buffer or the range is HTile metadata.
bool BufferCache::SynchronizeMemoryFromImage(Buffer* buffer, u64 address, u32 size) {
    const u64 buffer_offset = address - buffer->CpuAddr();
    if (const std::optional<MetaDataType> meta = texture_cache.FindSurfaceMeta(address)) {
        if (*meta == MetaDataType::HTile) {
            // Depth metadata reads as fully expanded.
            const u64 words = size & ~u64{3};
            if (words != 0) {
                runtime.FillBuffer(buffer, buffer_offset, words, HTILE_CLEAR_WORD);
            }
            return true;
        }
        LOG_WARNING("Render.Vulkan", "Unhandled metadata type {}", MetaDataTypeName(*meta));
    }
    // Remembers lookups that found no image. Ranges can share a slot, so address and size are
    // compared in full, and a collision merely costs a new lookup. A changed registration
    // generation makes an entry stale, because an image may have been registered since.
    ImageMemoEntry& memo = image_memo[(static_cast<u32>(address >> 6) ^ (size * 177u)) %
                                      IMAGE_MEMO_SIZE];
    const u64 generation = texture_cache.RegistrationGeneration();
    if (memo.address == address && memo.size == size && memo.generation == generation &&
        !OptimizationDisabled(NO_IMAGE_MEMO_BIT)) {
        return false;
    }
    Image* const image = texture_cache.FindImageFromRange(address, size, true);
    if (image == nullptr) {
        memo = {address, size, generation};
        return false;
    }
    runtime.RunPreOpHook();
    texture_cache.TouchImage(*image);
    // The mip offsets below count from the start of the image, so they fit only when the range
    // starts there too. Otherwise the buffer keeps the bytes it already has.
    if (address != image->info.guest_address) {
        LOG_CRITICAL("Debug", "Texel buffer aliases image subresources {:x} : {:x}", address,
                     image->info.guest_address);
        return false;
    }
    boost::container::small_vector<vk::BufferImageCopy, 8> copies;
    const ImageInfo& info = image->info;
    for (u32 level = 0; level < info.resources.levels; ++level) {
        const MipInfo& mip = info.mips_layout[level];
        // The bound is the end of the whole buffer, not the requested size. Levels after the first
        // that does not fit are dropped as well.
        if (buffer_offset + mip.offset + mip.size > buffer->SizeBytes()) {
            break;
        }
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height,
            vk::ImageSubresourceLayers{image->aspect_mask & ~vk::ImageAspectFlagBits::eStencil,
                                       level, 0, info.resources.layers},
            vk::Offset3D{0, 0, 0},
            vk::Extent3D{std::max(info.size.width >> level, 1u),
                         std::max(info.size.height >> level, 1u),
                         std::max(info.size.depth >> level, 1u)}});
    }
    if (copies.empty()) {
        return false;
    }
    texture_cache.TileImage(*image, AsSpan(copies), *buffer, buffer_offset);
    return true;
}

} // namespace VideoCore
