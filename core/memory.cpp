#include "core/memory.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/orvex_write_log.h"
#include "common/singleton.h"
#include "runtime/core_services.h"
#include "video_core/rasterizer_interface.h"
#include "video_core/renderer_vulkan/orvex_copy.h"

namespace Core {

namespace {

MemoryManager& Manager() {
    return *Common::Singleton<MemoryManager>::Instance();
}

// The runtime core calls these after releasing its memory lock.
void OnMap(uint64_t address, uint64_t size) {
    Manager().WithRasterizer([&](VideoCore::RasterizerInterface& rasterizer) {
        rasterizer.RegisterMemory(address, size);
        rasterizer.MapMemory(address, size);
    });
}

void OnUnmap(uint64_t address, uint64_t size) {
    Manager().WithRasterizer(
        [&](VideoCore::RasterizerInterface& rasterizer) { rasterizer.UnmapMemory(address, size); });
}

void OnInvalidate(uint64_t address, uint64_t size) {
    Manager().InvalidateMemory(address, size);
}

// One walk over areas and gaps through the runtime's own view of guest memory: pages the GPU side
// protects for its tracking never fault here, whichever thread copies.
void CopyWalk(u64 address, u8* destination, u64 size) {
    runtime_memory_read_backing(address, destination, size);
}

} // namespace

u64 SparseCopyChunks(u64 size, bool pool_enabled) {
    if (size < kSparseCopySplit || !pool_enabled) {
        return 1;
    }
    return (size + kSparseCopyChunk - 1) / kSparseCopyChunk;
}

void MemoryManager::SetRasterizer(VideoCore::RasterizerInterface* bound) {
    rasterizer.store(bound);
    if (bound != nullptr) {
        runtime_memory_set_gpu_hooks(OnMap, OnUnmap, OnInvalidate);
        return;
    }
    // A call that read the old rasterizer counted itself in before reading it.
    while (calls_in_flight.load() != 0) {
        std::this_thread::yield();
    }
}

void MemoryManager::InvalidateMemory(u64 address, u64 size) {
    WithRasterizer([&](VideoCore::RasterizerInterface& bound) {
        bound.InvalidateMemory(address, size, false);
    });
}

u64 MemoryManager::ClampRangeSize(u64 address, u64 size) {
    return runtime_memory_clamp(address, size);
}

bool MemoryManager::GuestAllows(u64 address, u64 size, bool write) {
    return runtime_memory_allows(address, size, write ? 1 : 0) != 0;
}

void MemoryManager::CopySparseMemory(u64 source, u8* destination, u64 size) {
    if (size == 0) {
        return;
    }
    const u64 chunks = SparseCopyChunks(size, size >= kSparseCopySplit && OrvexCopy::Enabled());
    if (chunks == 1) {
        CopyWalk(source, destination, size);
        return;
    }
    OrvexCopy::ParallelFor(chunks, [=](u64 i) {
        const u64 offset = i * kSparseCopyChunk;
        CopyWalk(source + offset, destination + offset, std::min(size - offset, kSparseCopyChunk));
    });
}

bool MemoryManager::TryWriteBacking(void* address, const void* data, u64 size) {
    const u64 guest = reinterpret_cast<u64>(address);
    OrvexWriteLog::Note(guest, data, size, OrvexWriteLog::Source::Backing);
    const bool written = runtime_memory_write_backing(guest, data, size) != 0;
    // Label and fence writes (8 bytes and less) are no image data.
    if (written && size > 8) {
        WithRasterizer(
            [&](VideoCore::RasterizerInterface& bound) { bound.NoteBackingWrite(guest, size); });
    }
    return written;
}

} // namespace Core
