// Stands in for the rasterizer's guest-memory calls: faults and invalidations go to a memory tracker
// in the order the rasterizer makes them (the buffer cache's invalidation of the written bytes, then
// the fault window), and every call is recorded. It runs inside the fault handler, so it uses fixed
// tables only: no locks, no allocation.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>
#include <vector>

#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/rasterizer_interface.h"

namespace orvex::test {

class TrackingRasterizer final : public VideoCore::RasterizerInterface {
public:
    struct Call {
        char kind; // 'w' write fault, 'r' read, 'i' invalidation, 'u' unmap, 'b' backing write
        uint64_t address;
        uint64_t size;
        bool on_gpu_thread;
        bool operator==(const Call&) const = default;
    };

    static constexpr size_t MAX_RANGES = 16;
    static constexpr size_t MAX_CALLS = 1024;

    void SetTracker(VideoCore::MemoryTracker* tracker_) {
        tracker = tracker_;
    }
    // The aligned window a write fault opens; 4 KiB (the default) opens the faulting page only.
    void SetFaultWindow(uint64_t bytes) {
        fault_window = bytes;
    }
    // The thread IsGpuSideThread answers true on.
    void SetGpuThread(std::thread::id id) {
        gpu_thread.store(id);
    }
    // Ranges are added before any fault can look at them.
    void AddMapped(uint64_t address, uint64_t size) {
        const size_t index = range_count.load();
        if (index < MAX_RANGES) {
            ranges[index] = {address, address + size};
            range_count.store(index + 1);
        }
    }

    std::vector<Call> TakeCalls() {
        const size_t count = std::min<size_t>(call_count.exchange(0), MAX_CALLS);
        return {calls.begin(), calls.begin() + static_cast<std::ptrdiff_t>(count)};
    }

    void RegisterMemory(uint64_t, uint64_t) override {}
    void MapMemory(uint64_t address, uint64_t size) override {
        AddMapped(address, size);
    }
    void UnmapMemory(uint64_t address, uint64_t size) override {
        Record('u', address, size, false);
    }
    bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        Record('i', address, size, on_gpu_thread);
        if (!IsMapped(address, size)) {
            return false;
        }
        InvalidateBuffers(address, size);
        return true;
    }
    bool IsMapped(uint64_t address, uint64_t size) override {
        if (size == 0) {
            return false;
        }
        const size_t count = range_count.load();
        for (size_t i = 0; i < count; ++i) {
            if (address >= ranges[i].begin && address + size <= ranges[i].end) {
                return true;
            }
        }
        return false;
    }
    bool OnWriteFault(uint64_t address, bool on_gpu_thread) override {
        Record('w', address, 8, on_gpu_thread);
        if (!IsMapped(address, 8)) {
            return false;
        }
        InvalidateBuffers(address, 8);
        if (tracker != nullptr && fault_window > 4096) {
            tracker->ExtendWriteFault(address - address % fault_window, fault_window);
        }
        return true;
    }
    bool ReadMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        Record('r', address, size, on_gpu_thread);
        if (!IsMapped(address, size)) {
            return false;
        }
        // The readback itself is the buffer cache's: here the marks go as they do after it.
        if (tracker != nullptr) {
            tracker->UnmarkRegionAsGpuModified(address, size);
        }
        return true;
    }
    void NoteBackingWrite(uint64_t address, uint64_t size) override {
        Record('b', address, size, false);
    }
    bool IsGpuSideThread() override {
        return gpu_thread.load() == std::this_thread::get_id();
    }

private:
    struct Range {
        uint64_t begin, end;
    };

    // The buffer cache's invalidation: GPU data under the write is read back first, then the pages
    // become CPU-modified.
    void InvalidateBuffers(uint64_t address, uint64_t size) {
        if (tracker == nullptr) {
            return;
        }
        bool gpu_modified = false;
        tracker->IterateRegions<false>(address, size, [&](VideoCore::RegionManager& region,
                                                          uint64_t part_address, uint64_t part_size) {
            gpu_modified = region.IsGpuModified(part_address, part_size);
            return gpu_modified;
        });
        if (gpu_modified && tracker->Options().readbacks_mode != 0) {
            tracker->UnmarkRegionAsGpuModified(address, size);
        }
        tracker->MarkRegionAsCpuModified(address, size);
    }

    void Record(char kind, uint64_t address, uint64_t size, bool on_gpu_thread) {
        const size_t index = call_count.fetch_add(1);
        if (index < MAX_CALLS) {
            calls[index] = {kind, address, size, on_gpu_thread};
        }
    }

    VideoCore::MemoryTracker* tracker = nullptr;
    uint64_t fault_window = 4096;
    std::atomic<std::thread::id> gpu_thread{};
    std::array<Range, MAX_RANGES> ranges{};
    std::atomic<size_t> range_count{0};
    std::array<Call, MAX_CALLS> calls{};
    std::atomic<size_t> call_count{0};
};

inline std::ostream& operator<<(std::ostream& out, const TrackingRasterizer::Call& call) {
    return out << call.kind << "(0x" << std::hex << call.address << ", 0x" << call.size << std::dec
               << (call.on_gpu_thread ? ", gpu" : "") << ")";
}

} // namespace orvex::test
