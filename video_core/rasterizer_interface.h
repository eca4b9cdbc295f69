// What the rest of the GPU side asks of the rasterizer, without Vulkan types. The memory adapters
// and the command processor hold a pointer to it, null while no rasterizer is bound; the
// rasterizer implements it.
#pragma once

#include <cstdint>

namespace VideoCore {

class RasterizerInterface {
public:
    virtual ~RasterizerInterface() = default;

    // Guest memory: mappings, invalidation and write faults.

    // A new GPU-visible guest mapping, for the page manager's tracking.
    virtual void RegisterMemory(uint64_t address, uint64_t size) = 0;
    // Adds the range to the set of mapped ranges.
    virtual void MapMemory(uint64_t address, uint64_t size) = 0;
    // The range was unmapped: waits for pending GPU work, drops the cached buffers and images over
    // it and removes it from the mapped set.
    virtual void UnmapMemory(uint64_t address, uint64_t size) = 0;
    // The CPU wrote the range: pending readbacks are resolved and the caches over it invalidated.
    // True when the range is mapped.
    virtual bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) = 0;
    // The range lies inside the mapped ranges.
    virtual bool IsMapped(uint64_t address, uint64_t size) = 0;
    // A CPU write faulted on a watched page at `address`; true when the address is mapped.
    virtual bool OnWriteFault(uint64_t address, bool on_gpu_thread) = 0;
    // A CPU read of memory the GPU wrote: its bytes are read back first. True when mapped.
    virtual bool ReadMemory(uint64_t address, uint64_t size, bool on_gpu_thread) = 0;
    // The runtime wrote the range through its own view of guest memory, past page protection: the
    // texture cache's NoteBackingWrite, so images over it are refreshed before their next use.
    virtual void NoteBackingWrite(uint64_t address, uint64_t size) = 0;

    // Command processor: draws, dispatches, drains, markers, fills and copies.
};

} // namespace VideoCore
