// A rasterizer that records the memory calls it receives, standing in for the real one.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "video_core/rasterizer_interface.h"

namespace core_test {

// Memory hooks are logged as Call values in the order they arrive, and a test drains the log with
// Take and compares it whole. Hooks may come from a guest thread while the test thread reads, so
// one mutex guards the log.
struct Call {
    char kind;  // 'r' register, 'm' map, 'u' unmap, 'i' invalidate, 'b' backing write
    uint64_t address, size;
    bool operator==(const Call&) const = default;
};

// GoogleTest prints a failed comparison through this; the stream is set back to decimal
// afterwards.
inline std::ostream& operator<<(std::ostream& out, const Call& call) {
    return out << call.kind << "(0x" << std::hex << call.address << ", 0x" << call.size << std::dec << ")";
}

class RecordingRasterizer : public VideoCore::RasterizerInterface {
public:
    void RegisterMemory(uint64_t address, uint64_t size) override { Add('r', address, size); }
    void MapMemory(uint64_t address, uint64_t size) override { Add('m', address, size); }
    void UnmapMemory(uint64_t address, uint64_t size) override { Add('u', address, size); }
    bool InvalidateMemory(uint64_t address, uint64_t size, bool on_gpu_thread) override {
        // An upper-case 'I' marks an invalidation from the GPU thread.
        Add(on_gpu_thread ? 'I' : 'i', address, size);
        return true;
    }
    // The queries give fixed answers and leave no record.
    bool IsMapped(uint64_t, uint64_t) override { return true; }
    bool OnWriteFault(uint64_t, bool) override { return false; }
    bool ReadMemory(uint64_t, uint64_t, bool) override { return false; }
    void NoteBackingWrite(uint64_t address, uint64_t size) override { Add('b', address, size); }
    bool IsGpuSideThread() override { return false; }

    std::vector<Call> Take() {
        std::scoped_lock lock{mutex};
        // The returned vector is built before the lock is released, and moving from the member
        // leaves it empty for the next round.
        return std::move(calls);
    }

private:
    void Add(char kind, uint64_t address, uint64_t size) {
        std::scoped_lock lock{mutex};
        calls.push_back({kind, address, size});
    }

    std::mutex mutex;
    std::vector<Call> calls;
};

} // namespace core_test
