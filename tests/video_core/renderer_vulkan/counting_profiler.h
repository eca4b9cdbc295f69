// A GPU profiler stand-in that notes the labels and timestamps it is given, installed as the
// process's profiler while it lives.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"

namespace VulkanTest {

// Records the labels and timestamps handed to it in plain vectors, in order of arrival, for a test
// to inspect. Construction points the inherited instance_ptr at this object and destruction sets
// it to null, so two must not overlap: the end of either would leave no profiler installed.
class CountingProfiler : public Vulkan::GpuProfiler {
public:
    explicit CountingProfiler(const Vulkan::Scheduler* scheduler_) : scheduler{scheduler_} {
        instance_ptr = this;
    }
    ~CountingProfiler() override {
        instance_ptr = nullptr;
    }
    const Vulkan::Scheduler* ProfiledScheduler() const override {
        return scheduler;
    }
    u64 LastLabel() const override {
        return last;
    }
    bool HasLabel(u64 id) const override {
        for (const auto& [known, name] : labels) {
            if (known == id) {
                return true;
            }
        }
        return false;
    }
    void AddLabel(u64 id, std::string name) override {
        // Appends without looking for the id, so a label added twice appears twice.
        labels.emplace_back(id, std::move(name));
    }
    void WriteTimestamp(u64 id) override {
        timestamps.push_back(id);
        // Timestamps alone move LastLabel; adding a label leaves it as it was, and it is 0 before
        // the first timestamp.
        last = id;
    }

    const Vulkan::Scheduler* scheduler;
    u64 last = 0;
    std::vector<std::pair<u64, std::string>> labels;
    std::vector<u64> timestamps;
};

} // namespace VulkanTest
