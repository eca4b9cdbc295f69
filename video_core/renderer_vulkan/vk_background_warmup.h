// The background warm-up's pieces: the stored stages it loads once however many pipelines share
// them, the hand-over queues between its workers and the render thread, its pool size and the
// state of one warm-up.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <tsl/robin_map.h>

#include "common/types.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_compute_pipeline.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_warmup_pool.h"

namespace Vulkan {

// A locked first-in first-out hand-over between the warm-up's workers and the render thread, which
// takes from it in bounded batches.
template <typename T>
class WarmupInbox {
public:
    void Push(T element) {
        const std::scoped_lock lock{mutex};
        queue.push_back(std::move(element));
    }

    // Up to `max_count` elements from the front, in order.
    std::vector<T> Take(u64 max_count) {
        std::vector<T> taken;
        const std::scoped_lock lock{mutex};
        while (!queue.empty() && taken.size() < max_count) {
            taken.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        return taken;
    }

    bool Empty() const {
        const std::scoped_lock lock{mutex};
        return queue.empty();
    }

private:
    mutable std::mutex mutex;
    std::deque<T> queue;
};

// Workers of the background warm-up: it must leave the game's threads room, so small machines get
// one.
constexpr u32 BackgroundWarmupThreads(u32 hardware_threads) {
    return hardware_threads < 5 ? 1u : std::min(hardware_threads - 2, 6u);
}

// One stored stage, loaded once for every pipeline that uses it. The reader fills it; from the
// first entry that refers to it, only the render thread changes it.
struct PipelineCache::WarmStage {
    WarmStage() = default;
    WarmStage(const WarmStage&) = delete;
    WarmStage& operator=(const WarmStage&) = delete;
    ~WarmStage() {
        if (module && !module_given) {
            device.destroyShaderModule(module);
        }
    }

    vk::Device device;
    std::unique_ptr<Program> program; // given to the program map when the program was new
    Shader::StageSpecialization spec;
    std::optional<Shader::Gcn::FetchShaderData> fetch;
    u64 perm_index = 0;
    Shader::SwStage slot = Shader::SwStage::Fragment; // the stage it was loaded as
    vk::ShaderModule module; // null when the stage could not be loaded
    bool resolved = false;     // merged or found unusable: never merged again
    bool module_given = false; // a program holds `module` now
    Program* merged_program = nullptr;
    vk::ShaderModule merged_module;
};

// One background warm-up: the reader's stage map, the two hand-over queues and the counters the
// progress and profile lines print. Atomics are shared with the workers; the rest belongs to the
// render thread.
struct PipelineCache::BackgroundWarmup {
    // One stored pipeline, read and waiting for the render thread.
    struct Entry {
        u64 queued_at = 0;
        bool is_compute = false;
        GraphicsPipelineKey graphics_key{};
        ComputePipelineKey compute_key = 0;
        GraphicsPipeline::SerializationSupport support;
        // By stage slot; empty where the pipeline has no stage (compute uses slot 0 only).
        std::array<std::shared_ptr<WarmStage>, 6> stage_refs;
    };
    // One pipeline a build job finished, with the modules it was built from.
    struct Built {
        GraphicsPipelineKey graphics_key{};
        ComputePipelineKey compute_key = 0;
        std::unique_ptr<GraphicsPipeline> graphics;
        std::unique_ptr<ComputePipeline> compute;
        std::array<vk::ShaderModule, 6> modules{};
    };

    explicit BackgroundWarmup(WarmupClock clock_) : clock{std::move(clock_)} {
        stage_map.max_load_factor(1.0f);
    }
    BackgroundWarmup(const BackgroundWarmup&) = delete;
    BackgroundWarmup& operator=(const BackgroundWarmup&) = delete;

    u64 Now() const {
        return clock();
    }

    tsl::robin_map<u64, std::shared_ptr<WarmStage>> stage_map; // the reader's alone
    WarmupInbox<Entry> entries;                                  // reader -> render thread
    WarmupInbox<Built> built;                                    // build jobs -> render thread

    std::atomic<u32> total{0}; // key blobs counted when the reader starts
    // Entries finished without a failed build job: inserted, duplicate, skipped or refused.
    std::atomic<u32> done{0};
    std::atomic<u8> reading{1};
    std::atomic<u8> stop_requested{0};

    // Nanosecond totals: the reader's wall time, time in ReadWarmEntry, stage meta and SPIR-V
    // reads, module creation, entries waiting in `entries`, build jobs waiting in the pool, and
    // build jobs running.
    std::atomic<u64> reader_wall_ns{0}, entries_ns{0}, meta_ns{0}, modules_ns{0},
        read_queue_ns{0}, build_queue_ns{0}, builds_ns{0};
    std::atomic<u32> read_count{0}, modules_count{0}, submitted{0}, builds_completed{0};

    // Render thread only.
    u64 pump_ns = 0, pump_max_ns = 0, gap_max_ns = 0;
    u32 batches = 0; // pump calls that took a batch (at least 4 ms after the previous one)
    bool finished = false;
    u32 loaded = 0; // pipelines inserted into the maps
    u32 threads = 0;
    // Clock readings; 0 is never.
    u64 start_time = 0, last_batch = 0, last_pump = 0, last_report = 0;

    const WarmupClock clock;
    // Last: its workers are joined before anything their jobs use goes.
    std::unique_ptr<WarmupPool> pool;
};

} // namespace Vulkan
