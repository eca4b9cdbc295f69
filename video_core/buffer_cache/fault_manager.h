// The GPU fault buffer: one bit per block of the guest space, set by shaders that reached guest
// memory through an address whose block is not resident. After the GPU work, a compute shader
// compacts the set bits into a list of block addresses in host memory and clears them; once the GPU
// has finished, the listed blocks are made resident, so later work finds them in the page table.
#pragma once

#include <array>
#include <memory>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {
class Instance;
class Scheduler;
} // namespace Vulkan

namespace VideoCore {

class Buffer;
class BufferCache;
class RangeSet;

class FaultManager {
public:
    static constexpr u32 SLOTS = 8;
    static constexpr u64 SLOT_BYTES = 8ull << 10;
    // Entries 1 to 1023 of a slot hold block addresses; its first word counts what was found.
    static constexpr u32 MAX_PAGE_FAULTS = 1024;
    static constexpr u32 WORKGROUP_SIZE = 64;

    // What the last follow-up found: blocks counted by the GPU, blocks listed, ranges made resident.
    struct FollowUp {
        u32 count = 0;
        u32 listed = 0;
        u32 ranges = 0;
    };

    FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler,
                 BufferCache& buffer_cache, u32 block_bits, u64 num_blocks);
    ~FaultManager();

    FaultManager(const FaultManager&) = delete;
    FaultManager& operator=(const FaultManager&) = delete;

    // Records the parse of the fault bits into the next slot and defers its follow-up.
    void ProcessFaultBuffer();

    const Buffer& GetFaultBuffer() const {
        return *fault_buffer;
    }
    const FollowUp& LastFollowUp() const {
        return last_follow_up;
    }
    // Follow-ups that have run.
    u64 CompletedFollowUps() const {
        return completed_follow_ups;
    }

private:
    void FollowUpSlot(u32 slot);

    Vulkan::Scheduler& scheduler;
    BufferCache& buffer_cache;
    std::unique_ptr<RangeSet> fault_ranges;
    u64 page_size;
    u64 num_pages;
    u64 fault_buffer_size;
    std::unique_ptr<Buffer> fault_buffer;
    std::unique_ptr<Buffer> download_buffer;
    std::array<u64, SLOTS> slot_ticks{};
    u32 current_slot = 0;
    vk::Device device;
    vk::DescriptorSetLayout set_layout;
    vk::PipelineLayout pipeline_layout;
    vk::Pipeline pipeline;
    FollowUp last_follow_up;
    u64 completed_follow_ups = 0;
};

} // namespace VideoCore
