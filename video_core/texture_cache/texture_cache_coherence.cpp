// How guest memory writes reach the cached images: CPU writes (faults and notifications), writes
// the runtime makes through its own view of guest memory, GPU buffer writes over image memory and
// unmaps; and the refresh that brings a dirty image back in step with guest memory.
#include "video_core/texture_cache/texture_cache.h"

#include <algorithm>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "common/orvex_stats.h"
#include "common/singleton.h"
#include "common/timer.h"
#include "core/memory.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/texture_cache/image_buffer_source.h"

namespace VideoCore {

namespace {

constexpr u64 WATCH_PAGE = 4096;
// Guest bytes are hashed through a buffer this size: small enough for the alternate signal stack
// the fault path runs on.
constexpr u64 HASH_CHUNK = 4096;
// Elements per side of the sample a maybe-dirty refresh compares.
constexpr u32 SAMPLE_SIDE = 8;

} // namespace

u64 TextureCache::HashGuestMemory(u64 address, u64 size) {
    // Read through the runtime's own view: parts of the range may be unmapped or protected, and a
    // direct read there would fault outside every range the fault handlers serve.
    Core::MemoryManager& memory = *Common::Singleton<Core::MemoryManager>::Instance();
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    u8 chunk[HASH_CHUNK];
    for (u64 done = 0; done < size;) {
        const u64 piece = std::min(HASH_CHUNK, size - done);
        memory.CopySparseMemory(address + done, chunk, piece);
        XXH3_64bits_update(&state, chunk, piece);
        done += piece;
    }
    return XXH3_64bits_digest(&state);
}

TextureCache::ImageIds TextureCache::WalkImages(u64 address, u64 size, u64 hit_begin, u64 hit_end,
                                                bool mark_picked) {
    ImageIds hits;
    const auto seen = [&](Common::SlotId id, const Image& image) {
        return mark_picked ? (image.flags & IMAGE_PICKED) != 0
                           : std::find(hits.begin(), hits.end(), id) != hits.end();
    };
    const u64 first = address >> Traits::PAGE_BITS;
    const u64 last = (address + std::max<u64>(size, 1) - 1) >> Traits::PAGE_BITS;
    for (u64 page = first; page <= last; ++page) {
        const Traits::Entry* entry = page_table.Find(page);
        if (entry == nullptr) {
            continue;
        }
        for (const Common::SlotId id : *entry) {
            Image& image = slot_images[id];
            if (seen(id, image)) {
                continue;
            }
            const u64 begin = image.info.guest_address;
            if (begin < hit_end && hit_begin < begin + image.info.guest_size) {
                if (mark_picked) {
                    image.flags.Set(IMAGE_PICKED);
                }
                hits.push_back(id);
            }
        }
    }
    if (mark_picked) {
        for (const Common::SlotId id : hits) {
            slot_images[id].flags.Clear(IMAGE_PICKED);
        }
    }
    return hits;
}

void TextureCache::InvalidateMemory(u64 address, u64 size) {
    if (size == 0) {
        return;
    }
    std::scoped_lock lock{cache_mutex};
    const u64 end = address + size;
    const u64 page_begin = address & ~(WATCH_PAGE - 1);
    const u64 page_end = (end + WATCH_PAGE - 1) & ~(WATCH_PAGE - 1);
    for (const Common::SlotId id : WalkImages(address, size, page_begin, page_end)) {
        Image& image = slot_images[id];
        const u64 image_begin = image.info.guest_address;
        const u64 image_end = image_begin + image.info.guest_size;
        if (image_begin < end && address < image_end) {
            InvalidateAlias(image);
            image.flags.Set(IMAGE_CPU_DIRTY);
            UntrackImage(id);
        } else if (page_end < image_end) {
            // The write ended in the image's first page, before its first byte.
            UntrackImageHead(id);
        } else if (image_begin < page_begin) {
            // The write started in the image's last page, after its last byte.
            UntrackImageTail(id);
        } else {
            // The image lies in pages the write shares with other data.
            MarkAsMaybeDirty(id, image);
        }
    }
}

void TextureCache::NoteBackingWrite(u64 address, u64 size) {
    std::scoped_lock lock{backing_write_mutex};
    backing_writes.emplace_back(address, size);
    has_backing_writes.store(true, std::memory_order_release);
}

void TextureCache::ApplyBackingWrites() {
    if (!has_backing_writes.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<std::pair<u64, u64>> writes;
    {
        std::scoped_lock lock{backing_write_mutex};
        writes.swap(backing_writes);
        has_backing_writes.store(false, std::memory_order_relaxed);
    }
    for (const auto& [address, size] : writes) {
        for (const Common::SlotId id : WalkImages(address, size, address, address + size)) {
            Image& image = slot_images[id];
            // GPU-written and aliased images keep their contents: a readback writing an image's
            // own bytes back comes this way too.
            if ((image.flags & (IMAGE_GPU_MODIFIED | IMAGE_ALIASED)) != 0) {
                continue;
            }
            image.flags.Set(IMAGE_CPU_DIRTY);
            UntrackImage(id);
        }
    }
}

void TextureCache::InvalidateMemoryFromGPU(u64 address, u64 size) {
    ResolveReadbacks(address, size, true, ReadbackSource::GpuPartialWrite);
    std::scoped_lock lock{cache_mutex};
    for (const Common::SlotId id : WalkImages(address, size, address, address + size)) {
        Image& image = slot_images[id];
        // A write starting inside an image is taken as data beside it, not a new surface.
        if (image.info.guest_address == address) {
            InvalidateAlias(image);
            image.flags.Set(IMAGE_GPU_DIRTY);
        }
    }
}

void TextureCache::UnmapMemory(u64 address, u64 size) {
    CancelReadbacks(address, size);
    const auto free_images = [&] {
        std::scoped_lock lock{cache_mutex};
        for (const Common::SlotId id : WalkImages(address, size, address, address + size)) {
            FreeImage(id);
        }
    };
    // The GPU thread walks the page table and keeps using the images it found without the cache
    // mutex: images are unregistered on it, between two packets, and the unmapping thread waits.
    // Without a command processor the caller is the only thread driving the cache.
    if (liverpool != nullptr) {
        liverpool->SendCommand<true>(free_images);
    } else {
        free_images();
    }
}

void TextureCache::RefreshImage(Image& image) {
    const u32 flags = image.flags;
    // Multi-fragment surfaces are never filled from guest memory; stencil placeholders have no
    // host image to fill.
    if ((flags & IMAGE_REFRESH_MASK) == 0 || image.info.num_fragments > 1 ||
        image.info.pixel_format == vk::Format::eUndefined) {
        return;
    }
    // Pending readbacks of the range land before its bytes are read.
    ResolveReadbacks(image.info.guest_address, image.info.guest_size, true,
                     ReadbackSource::ImageRefresh);
    const u64 start = OrvexStats::enabled ? Common::SteadyNanoseconds() : 0;
    UploadFromGuest(image, flags);
    if (OrvexStats::enabled) {
        OrvexStats::t_refresh.fetch_add(Common::SteadyNanoseconds() - start,
                                        std::memory_order_relaxed);
    }
}

bool TextureCache::SampleUnchanged(Image& image) {
    const ImageInfo& info = image.info;
    u64 width = std::min(info.size.width, SAMPLE_SIDE);
    u64 height = std::min(info.size.height, SAMPLE_SIDE);
    if (info.props.is_block) {
        width = (width + 3) / 4;
        height = (height + 3) / 4;
    }
    const u64 sample = HashGuestMemory(info.guest_address, height * (info.num_bits / 8) * width);
    if (sample == image.hash) {
        return true;
    }
    image.hash = sample;
    return false;
}

void TextureCache::UploadFromGuest(Image& image, u32 flags) {
    const ImageInfo& info = image.info;
    if ((flags & (IMAGE_MAYBE_CPU_DIRTY | IMAGE_CPU_DIRTY)) == IMAGE_MAYBE_CPU_DIRTY &&
        SampleUnchanged(image)) {
        // A pending GPU-dirty upload stays for the next refresh.
        image.flags.Clear(IMAGE_MAYBE_CPU_DIRTY | IMAGE_CPU_DIRTY);
        return;
    }
    OrvexStats::image_upload_bytes.fetch_add(info.guest_size, std::memory_order_relaxed);

    // Levels of a GPU-written image whose guest bytes did not change keep what the GPU made.
    const bool per_level_hash =
        (flags & (IMAGE_GPU_MODIFIED | IMAGE_GPU_DIRTY)) == IMAGE_GPU_MODIFIED;
    const vk::ImageAspectFlags aspect = image.aspect_mask & ~vk::ImageAspectFlagBits::eStencil;
    const u32 levels = std::min(info.resources.levels, ImageInfo::MAX_MIPS);
    boost::container::small_vector<vk::BufferImageCopy, 14> copies;
    for (u32 level = 0; level < levels; ++level) {
        const MipInfo& mip = info.mips_layout[level];
        if (per_level_hash) {
            const u64 level_hash = HashGuestMemory(info.guest_address + mip.offset, mip.size);
            if (level_hash == image.mip_hashes[level]) {
                continue;
            }
            image.mip_hashes[level] = level_hash;
        }
        u32 width = std::max(info.size.width >> level, 1u);
        u32 height = std::max(info.size.height >> level, 1u);
        const u32 depth = info.props.is_volume ? std::max(info.size.depth >> level, 1u) : 1u;
        if (mip.pitch != 0) {
            width = std::min(width, mip.pitch);
        }
        if (mip.height != 0) {
            height = std::min(height, mip.height);
        }
        copies.push_back(vk::BufferImageCopy{
            mip.offset, mip.pitch, mip.height,
            vk::ImageSubresourceLayers{aspect, level, 0, info.resources.layers},
            vk::Offset3D{0, 0, 0}, vk::Extent3D{width, height, depth}});
    }
    if (copies.empty()) {
        image.flags.Clear(IMAGE_REFRESH_MASK);
        return;
    }
    scheduler.EndRendering();
    const auto [guest_buffer, guest_offset] =
        buffer_cache.ObtainBufferForImage(info.guest_address, info.guest_size);
    const auto [linear_buffer, linear_offset] =
        tile_manager.DetileImage(guest_buffer, guest_offset, info);
    for (vk::BufferImageCopy& copy : copies) {
        copy.bufferOffset += linear_offset;
    }
    runtime.UploadImage(&image, linear_buffer, {copies.data(), copies.size()});
}

} // namespace VideoCore
