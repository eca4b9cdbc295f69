// The background warm-up's pieces: the stored stages it loads once however many pipelines share
// them, the hand-over queues between its workers and the render thread, and its pool size.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/types.h"
#include "shader_recompiler/specialization.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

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
    vk::ShaderModule module; // null when the stage could not be loaded
    bool resolved = false;     // merged or found unusable: never merged again
    bool module_given = false; // a program holds `module` now
    Program* merged_program = nullptr;
    vk::ShaderModule merged_module;
};

} // namespace Vulkan
