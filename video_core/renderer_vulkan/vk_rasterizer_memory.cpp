// Guest memory and DMA: fills and copies of guest memory and GDS, the mapped ranges, and the
// invalidations, faults and readbacks the memory manager and the page manager bring here.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/assert.h"
#include "common/logging/log.h"
#include "core/memory.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace Vulkan {

namespace {

constexpr u32 DRAIN_RASTERIZER = 261;
constexpr u64 GDS_SIZE = VideoCore::BufferCache::GDS_BUFFER_SIZE;

using Interval = boost::icl::interval_set<u64>::interval_type;

// Byte `index` of a fill: the value's four bytes repeat from the fill's first byte.
u8 PatternByte(u32 value, u64 index) {
    return static_cast<u8>(value >> (8 * (index % 4)));
}

// The bytes before the first dword boundary at or after `address`, at most `bytes`.
u64 HeadBytes(u64 address, u64 bytes) {
    return std::min<u64>((4 - address % 4) % 4, bytes);
}

} // namespace

// ---- Mapped ranges ----

bool Rasterizer::IsMapped(u64 address, u64 size) {
    if (size == 0 || address + size < address) {
        return false;
    }
    Common::RecursiveSharedLock lock{mapped_ranges_mutex};
    return MappedBytesFrom(address, size) == size;
}

u64 Rasterizer::MappedBytesFrom(u64 address, u64 size) const {
    const auto it = mapped_ranges.find(address);
    if (it == mapped_ranges.end()) {
        return 0;
    }
    return std::min(it->upper() - address, size);
}

void Rasterizer::MapMemory(u64 address, u64 size) {
    std::scoped_lock lock{mapped_ranges_mutex};
    mapped_ranges.add(Interval::right_open(address, address + size));
}

void Rasterizer::RegisterMemory(u64 address, u64 size) {
    page_manager.OnGpuMap(address, size);
}

void Rasterizer::UnmapMemory(u64 address, u64 size) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "UnmapMemory");
    buffer_cache.InvalidateMemory(address, size, false);
    texture_cache.UnmapMemory(address, size);
    std::scoped_lock lock{mapped_ranges_mutex};
    mapped_ranges.subtract(Interval::right_open(address, address + size));
}

// ---- CPU writes, faults and readbacks ----

bool Rasterizer::InvalidateMemory(u64 address, u64 size, bool on_gpu_thread) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "InvalidateMemory");
    const bool mapped = IsMapped(address, size);
    if (mapped) {
        texture_cache.ResolveReadbacks(address, size, on_gpu_thread,
                                       VideoCore::ReadbackSource::CpuWrite);
        buffer_cache.InvalidateMemory(address, size, on_gpu_thread);
        texture_cache.InvalidateMemory(address, size);
    }
    return mapped;
}

bool Rasterizer::OnWriteFault(u64 address, bool on_gpu_thread) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "OnWriteFault");
    const bool mapped = InvalidateMemory(address, 8, on_gpu_thread);
    if (mapped) {
        buffer_cache.ExtendWriteFault(address);
    }
    return mapped;
}

bool Rasterizer::ReadMemory(u64 address, u64 size, bool on_gpu_thread) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ReadMemory");
    const bool mapped = IsMapped(address, size);
    if (mapped && (!texture_cache.ResolveReadbacks(address, size, on_gpu_thread,
                                                   VideoCore::ReadbackSource::CpuRead) ||
                   buffer_cache.IsRegionGpuModified(address, size))) {
        buffer_cache.ReadMemory(address, size, false, on_gpu_thread);
    }
    return mapped;
}

void Rasterizer::NoteBackingWrite(u64 address, u64 size) {
    texture_cache.NoteBackingWrite(address, size);
}

void Rasterizer::ProcessDownloadImages() {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ProcessDownloadImages");
    texture_cache.ProcessDownloadImages();
}

void Rasterizer::WaitHostCopies() {
    scheduler.WaitHostCopies();
}

void Rasterizer::SignalAfterHostCopies(std::function<void()> signal) {
    scheduler.SignalAfterHostCopies(std::move(signal));
}

void Rasterizer::WaitDeferredSignals() {
    scheduler.WaitDeferredSignals();
}

// ---- Fills, copies and GDS ----

u32 Rasterizer::ClampToGds(const char* operation, u64 offset, u32 size) const {
    const u64 inside = offset >= GDS_SIZE ? 0 : std::min<u64>(size, GDS_SIZE - offset);
    if (inside < size) {
        LOG_ERROR("Render.Vulkan", "{}: GDS bytes {:#x}..{:#x} lie outside the {} KiB GDS", operation,
                  offset + inside, offset + size, GDS_SIZE >> 10);
    }
    return static_cast<u32>(inside);
}

void Rasterizer::CpuFill(u64 address, u32 num_bytes, u32 value) {
    Common::RecursiveSharedLock lock{mapped_ranges_mutex};
    const u64 mapped = MappedBytesFrom(address, num_bytes);
    if (mapped < num_bytes) {
        LOG_ERROR("Render.Vulkan", "FillBuffer: guest bytes {:#x}..{:#x} are not mapped",
                  address + mapped, address + num_bytes);
    }
    // Whole dwords between the unaligned head and tail bytes.
    u8* const bytes = reinterpret_cast<u8*>(address);
    const u64 head = HeadBytes(address, mapped);
    const u64 words = (mapped - head) / 4;
    for (u64 i = 0; i < head; ++i) {
        bytes[i] = PatternByte(value, i);
    }
    std::fill_n(reinterpret_cast<u32*>(address + head), words, std::rotr(value, 8 * head));
    for (u64 i = head + 4 * words; i < mapped; ++i) {
        bytes[i] = PatternByte(value, i);
    }
}

void Rasterizer::GpuFill(const VideoCore::Buffer* buffer, u64 offset, u32 num_bytes, u32 value) {
    // The GPU fills whole dwords at dword offsets; the bytes before and after them are copied in
    // from the stream buffer.
    const u64 head = HeadBytes(offset, num_bytes);
    const u64 body = (num_bytes - head) & ~u64{3};
    const u64 tail = num_bytes - head - body;
    if (body != 0) {
        runtime.FillBuffer(buffer, offset + head, body, std::rotr(value, 8 * head));
    }
    const auto copy_bytes = [&](u64 at, u64 first_index, u64 count) {
        std::array<u8, 3> pattern{};
        for (u64 i = 0; i < count; ++i) {
            pattern[i] = PatternByte(value, first_index + i);
        }
        VideoCore::StreamBuffer& stream = buffer_cache.GetStreamBuffer();
        const vk::BufferCopy region{stream.Copy(pattern.data(), count), at, count};
        runtime.CopyBuffer(&stream, buffer, {&region, 1});
    };
    if (head != 0) {
        copy_bytes(offset, 0, head);
    }
    if (tail != 0) {
        copy_bytes(offset + head + body, head + body, tail);
    }
}

bool Rasterizer::DmaWritable(const char* operation, u64 address, u32 num_bytes) {
    u64 mapped;
    {
        Common::RecursiveSharedLock lock{mapped_ranges_mutex};
        mapped = MappedBytesFrom(address, num_bytes);
    }
    // The processor would fault for ever on memory the guest cannot write, and the GPU's bytes
    // would reach it through the runtime's own view.
    if (Core::MemoryManager::GuestAllows(address, mapped, true)) {
        return true;
    }
    LOG_ERROR("Render.Vulkan",
              "{}: guest bytes {:#x}..{:#x} are mapped without write access; the DMA is refused",
              operation, address, address + num_bytes);
    return false;
}

void Rasterizer::CpuCopy(u64 dst, u64 src, u32 num_bytes) {
    Common::RecursiveSharedLock lock{mapped_ranges_mutex};
    const u64 mapped = std::min(MappedBytesFrom(src, num_bytes), MappedBytesFrom(dst, num_bytes));
    if (mapped < num_bytes) {
        LOG_ERROR("Render.Vulkan",
                  "CopyBuffer: {} of {} bytes from {:#x} to {:#x} meet unmapped guest memory",
                  num_bytes - mapped, num_bytes, src, dst);
    }
    std::memmove(reinterpret_cast<void*>(dst), reinterpret_cast<const void*>(src), mapped);
}

void Rasterizer::GpuCopy(const VideoCore::Buffer* src, u64 src_offset, const VideoCore::Buffer* dst,
                         u64 dst_offset, u32 num_bytes) {
    const bool overlapping =
        src == dst && src_offset < dst_offset + num_bytes && dst_offset < src_offset + num_bytes;
    if (!overlapping) {
        const vk::BufferCopy region{src_offset, dst_offset, num_bytes};
        runtime.CopyBuffer(src, dst, {&region, 1});
        return;
    }
    // Copy regions of one buffer must not overlap: the bytes go through a buffer of their own.
    auto bounce = std::make_unique<VideoCore::Buffer>(instance, scheduler, 0, num_bytes,
                                                      VideoCore::MemoryType::DeviceLocal,
                                                      "Overlapping Copy");
    const vk::BufferCopy in{src_offset, 0, num_bytes};
    runtime.CopyBuffer(src, bounce.get(), {&in, 1});
    const vk::BufferCopy out{0, dst_offset, num_bytes};
    runtime.CopyBuffer(bounce.get(), dst, {&out, 1});
    scheduler.DeferRelease([bounce = std::move(bounce)]() mutable { bounce.reset(); });
}

void Rasterizer::FillBuffer(u64 address, u32 num_bytes, u32 value, bool is_gds) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "FillBuffer");
    // DMA_DATA's byte count is any 21-bit value: unaligned fills are split into whole dwords and
    // the bytes around them.
    if (is_gds) {
        const u32 inside = ClampToGds("FillBuffer", address, num_bytes);
        if (inside != 0) {
            GpuFill(&buffer_cache.GdsBuffer(), address, inside, value);
        }
        return;
    }
    // A fill at a metadata surface is a fast clear of every slice it covers.
    texture_cache.UpdateSurfaceMeta(address, ~0u, 0);
    if (num_bytes == 0 || !DmaWritable("FillBuffer", address, num_bytes)) {
        return;
    }
    if (!buffer_cache.IsRegionGpuModified(address, num_bytes)) {
        CpuFill(address, num_bytes, value);
        return;
    }
    // In pieces that one host buffer holds each: a range over an arena's end is cut there. Each
    // piece's pattern starts where the fill's has got to.
    for (u32 done = 0; done < num_bytes;) {
        const auto [buffer, offset, held] =
            buffer_cache.ObtainBuffer(address + done, num_bytes - done, true, false);
        if (held == 0) {
            return;
        }
        GpuFill(buffer, offset, held, std::rotr(value, 8 * (done % 4)));
        done += held;
    }
}

void Rasterizer::CopyBuffer(u64 dst, u64 src, u32 num_bytes, bool dst_gds, bool src_gds) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "CopyBuffer");
    if (dst_gds) {
        num_bytes = ClampToGds("CopyBuffer", dst, num_bytes);
    }
    if (src_gds) {
        num_bytes = ClampToGds("CopyBuffer", src, num_bytes);
    }
    if (num_bytes == 0 || (!dst_gds && !DmaWritable("CopyBuffer", dst, num_bytes))) {
        return;
    }
    if (!dst_gds && !src_gds && !buffer_cache.IsRegionGpuModified(dst, num_bytes) &&
        !buffer_cache.IsRegionGpuModified(src, num_bytes) &&
        !texture_cache.FindImageIdFromRange(src, num_bytes, true)) {
        CpuCopy(dst, src, num_bytes);
        return;
    }
    // A GDS destination is no guest memory: no image lies over it.
    if (!dst_gds) {
        texture_cache.InvalidateMemoryFromGPU(dst, num_bytes);
    }
    // In pieces that both host buffers hold: a range over an arena's end is cut there.
    const VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
    const auto obtain = [&](bool is_gds, u64 address, u32 size, bool written) {
        return is_gds ? VideoCore::ObtainedBuffer{&gds, address, size}
                      : buffer_cache.ObtainBuffer(address, size, written, true);
    };
    for (u32 done = 0; done < num_bytes;) {
        const VideoCore::ObtainedBuffer source = obtain(src_gds, src + done, num_bytes - done, false);
        const VideoCore::ObtainedBuffer destination =
            obtain(dst_gds, dst + done, num_bytes - done, true);
        const u32 size = std::min(source.size, destination.size);
        if (size == 0) {
            return;
        }
        GpuCopy(source.buffer, source.offset, destination.buffer, destination.offset, size);
        done += size;
    }
}

u32 Rasterizer::ReadDataFromGds(u32 gds_offset) {
    DrainDrawPipe(DRAIN_RASTERIZER, __LINE__, "ReadDataFromGds");
    if (ClampToGds("ReadDataFromGds", gds_offset, 4) < 4) {
        return 0;
    }
    const VideoCore::Buffer& gds = buffer_cache.GdsBuffer();
    if (!gds.IsCoherent()) {
        const_cast<VideoCore::Buffer&>(gds).Invalidate(gds_offset, 4);
    }
    u32 value = 0;
    std::memcpy(&value, gds.MappedData() + gds_offset, sizeof(value));
    return value;
}

} // namespace Vulkan
