// What the draw side, the scheduler's submissions and the transfer marks need of the GPU timestamp
// profiler: the scheduler it profiles, its last label, its label names and timestamp writes. The
// profiler registers itself in `instance_ptr` while it runs; without one nothing is recorded.
#pragma once

#include <memory>
#include <string>

#include "common/types.h"

namespace Vulkan {

class Instance;
class Scheduler;

class GpuProfiler {
public:
    virtual ~GpuProfiler() = default;

    // With ORVEX_GPU_PROFILE beginning with '1' and no profiler yet: the timestamp profiler of
    // `scheduler`, registered in `instance_ptr` for as long as the caller keeps it. Null otherwise,
    // also when the device cannot reset queries from the host or lacks synchronization2.
    static std::unique_ptr<GpuProfiler> Init(const Instance& instance, Scheduler& scheduler);

    virtual const Scheduler* ProfiledScheduler() const = 0;
    // The id of the last timestamp written, 0 before the first.
    virtual u64 LastLabel() const = 0;
    virtual bool HasLabel(u64 id) const = 0;
    virtual void AddLabel(u64 id, std::string name) = 0;
    virtual void WriteTimestamp(u64 id) = 0;
    // A frame begins on the draw side.
    virtual void BeginFrame() {}

    // A timestamp under `id`, whose text `produce` makes only the first time the id is seen.
    template <typename Producer>
    void Mark(u64 id, Producer&& produce) {
        if (!HasLabel(id)) {
            AddLabel(id, produce());
        }
        WriteTimestamp(id);
    }

    static inline GpuProfiler* instance_ptr = nullptr;
};

} // namespace Vulkan
