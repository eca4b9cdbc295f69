/*
 * Turns the fault bits set by shaders into resident blocks, in two halves separated by GPU
 * completion. ProcessFaultBuffer records a compute pass that writes the list into one slot of a
 * ring in host memory; FollowUpSlot later reads that slot and requests the blocks from the buffer
 * cache. A slot's nonzero tick means that its follow-up is still due, and both halves rely on it
 * so that a list is not overwritten before it is read.
 */
#include "video_core/buffer_cache/fault_manager.h"

#include <algorithm>
#include <cstring>

#include "common/logging/log.h"
#include "video_core/buffer_cache/buffer.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "embedded_shaders/fault_buffer_process_comp.h"
#include "video_core/buffer_cache/range_set.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace VideoCore {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using Access = vk::AccessFlagBits2;

// Records a barrier for one buffer without a queue family transfer; by default it covers the whole
// buffer.
void BufferBarrier(vk::CommandBuffer cmdbuf, vk::Buffer buffer, vk::PipelineStageFlags2 src_stage,
                   vk::AccessFlags2 src_access, vk::PipelineStageFlags2 dst_stage,
                   vk::AccessFlags2 dst_access, u64 offset = 0, u64 size = VK_WHOLE_SIZE) {
    const vk::BufferMemoryBarrier2 barrier{src_stage, src_access, dst_stage, dst_access,
                                           VK_QUEUE_FAMILY_IGNORED, VK_QUEUE_FAMILY_IGNORED,
                                           buffer, offset, size};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 1, &barrier, 0, nullptr});
}

} // namespace

// The fault buffer takes one bit per block, hence num_blocks / 8 bytes, and the download buffer
// holds all slots back to back, 64 KiB in total. The members are initialized in declaration order,
// so fault_buffer_size must stay declared before the buffer that uses it.
FaultManager::FaultManager(const Vulkan::Instance& instance, Vulkan::Scheduler& scheduler_,
                           BufferCache& buffer_cache_, u32 block_bits, u64 num_blocks)
    : scheduler{scheduler_}, buffer_cache{buffer_cache_},
      fault_ranges{std::make_unique<RangeSet>()}, page_size{1ull << block_bits},
      num_pages{num_blocks}, fault_buffer_size{num_blocks / 8},
      fault_buffer{std::make_unique<Buffer>(instance, scheduler_, 0, fault_buffer_size,
                                            MemoryType::DeviceLocal, "Fault Buffer")},
      download_buffer{std::make_unique<Buffer>(instance, scheduler_, 0, SLOTS * SLOT_BYTES,
                                               MemoryType::HostCached, "Fault Download Buffer")},
      device{instance.GetDevice()} {
    // Binding 0 is the fault bits and binding 1 the output slot; the descriptor writes in
    // ProcessFaultBuffer must match.
    const std::array bindings{
        vk::DescriptorSetLayoutBinding{0, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute, nullptr},
        vk::DescriptorSetLayoutBinding{1, vk::DescriptorType::eStorageBuffer, 1,
                                       vk::ShaderStageFlagBits::eCompute, nullptr}};
    // With push descriptors the slot's offset is recorded into the command buffer, so no
    // descriptor set has to be kept alive or updated while earlier parses are in flight.
    set_layout = Vulkan::Check(device.createDescriptorSetLayout(
        {vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR, bindings}));

    const vk::ShaderModule module = Vulkan::CompileSPV(FAULT_BUFFER_PROCESS_COMP, device);
    Vulkan::SetObjectName(device, module, "Fault Buffer Parser");
    pipeline_layout = Vulkan::Check(device.createPipelineLayout({{}, 1, &set_layout, 0, nullptr}));

    // Constant 0 is the block size as a shift and constant 1 the number of entries in a slot, both
    // fixed when the pipeline is built. The map entries below place them at bytes 0 and 4.
    const std::array<u32, 2> constants{block_bits, MAX_PAGE_FAULTS};
    const std::array entries{vk::SpecializationMapEntry{0, 0, sizeof(u32)},
                             vk::SpecializationMapEntry{1, sizeof(u32), sizeof(u32)}};
    const vk::SpecializationInfo specialization{static_cast<u32>(entries.size()), entries.data(),
                                                sizeof(constants), constants.data()};
    const vk::PipelineShaderStageCreateInfo stage{
        {}, vk::ShaderStageFlagBits::eCompute, module, "main", &specialization};
    pipeline = Vulkan::Check(
        device.createComputePipeline({}, vk::ComputePipelineCreateInfo{{}, stage, pipeline_layout}));
    Vulkan::SetObjectName(device, pipeline, "Fault Buffer Parser Pipeline");
    // A shader module is no longer needed once the pipeline has been created.
    device.destroyShaderModule(module);
}

FaultManager::~FaultManager() {
    // Follow-ups still deferred use this manager and the cache: they run before both go.
    for (const u64 tick : slot_ticks) {
        if (tick != 0) {
            scheduler.Wait(tick);
        }
    }
    // Waiting only completes the GPU work; the follow-ups themselves run here, while the members
    // they use still exist.
    scheduler.PopPendingOperations();
    // The parse may still be recorded for the GPU: the objects go once it is done.
    scheduler.DeferRelease([device = device, pipeline = pipeline, layout = pipeline_layout,
                            set_layout = set_layout] {
        device.destroyPipeline(pipeline);
        device.destroyPipelineLayout(layout);
        device.destroyDescriptorSetLayout(set_layout);
    });
}

// Slots are used in turn, so up to eight parses can be outstanding before a call has to wait for
// the oldest one.
void FaultManager::ProcessFaultBuffer() {
    const u32 slot = current_slot;
    if (slot_ticks[slot] != 0) {
        // The slot's previous follow-up must have read it.
        scheduler.Wait(slot_ticks[slot]);
        scheduler.PopPendingOperations();
    }
    // Clears the count and entries of the slot's last use, so the parse starts from an empty list.
    // The flush makes the zeros visible to the GPU where the cached memory is not coherent.
    std::memset(download_buffer->MappedData() + slot * SLOT_BYTES, 0, SLOT_BYTES);
    download_buffer->Flush(slot * SLOT_BYTES, SLOT_BYTES);

    // Vulkan does not allow a dispatch inside a rendering scope.
    scheduler.EndRendering();
    const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Shaders (and the initial clear) set bits before the parse reads and clears them.
    BufferBarrier(cmdbuf, fault_buffer->Handle(), Stage::eAllCommands,
                  Access::eShaderWrite | Access::eTransferWrite, Stage::eComputeShader,
                  Access::eShaderRead | Access::eShaderWrite);
    cmdbuf.bindPipeline(vk::PipelineBindPoint::eCompute, pipeline);
    const vk::DescriptorBufferInfo input{fault_buffer->Handle(), 0, VK_WHOLE_SIZE};
    const vk::DescriptorBufferInfo output{download_buffer->Handle(), slot * SLOT_BYTES, SLOT_BYTES};
    const std::array writes{
        vk::WriteDescriptorSet{{}, 0, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &input},
        vk::WriteDescriptorSet{{}, 1, 0, 1, vk::DescriptorType::eStorageBuffer, nullptr, &output}};
    cmdbuf.pushDescriptorSetKHR(vk::PipelineBindPoint::eCompute, pipeline_layout, 0, writes);
    // One word holds the bits of 32 blocks, and the group count is rounded up so that a partial
    // group is still dispatched: 1048576 blocks are 32768 words and 512 groups, while 100 words
    // would take 2.
    const u32 words = static_cast<u32>(num_pages >> 5);
    cmdbuf.dispatch((words + WORKGROUP_SIZE - 1) / WORKGROUP_SIZE, 1, 1);
    // Later shaders set bits only after the clearing; the host reads the list once the tick is done.
    BufferBarrier(cmdbuf, fault_buffer->Handle(), Stage::eComputeShader, Access::eShaderWrite,
                  Stage::eAllCommands, Access::eShaderRead | Access::eShaderWrite);
    BufferBarrier(cmdbuf, download_buffer->Handle(), Stage::eComputeShader, Access::eShaderWrite,
                  Stage::eHost, Access::eHostRead, slot * SLOT_BYTES, SLOT_BYTES);

    // The slot is captured by value because current_slot moves on below. The tick is taken right
    // after, with no submission in between, so waiting for it also covers this parse and its
    // follow-up.
    scheduler.DeferOperation([this, slot] { FollowUpSlot(slot); });
    slot_ticks[slot] = scheduler.CurrentTick();
    current_slot = (slot + 1) % SLOTS;
}

// Runs once the GPU has finished the slot's parse. The invalidate has to come before the first
// read, or the host could see stale cached bytes.
void FaultManager::FollowUpSlot(u32 slot) {
    fault_ranges->Clear();
    download_buffer->Invalidate(slot * SLOT_BYTES, SLOT_BYTES);
    const u8* const data = download_buffer->MappedData() + slot * SLOT_BYTES;
    u32 count = 0;
    std::memcpy(&count, data, sizeof(count));
    // The count can exceed what a slot holds: with 1500 found, 1023 are listed and read. Entry 0
    // is the count's place, so addresses start at byte 8 and entry 1023 ends exactly at the slot's
    // 8 KiB.
    const u32 listed = std::min(count, MAX_PAGE_FAULTS - 1);
    for (u32 i = 1; i <= listed; ++i) {
        u64 address = 0;
        std::memcpy(&address, data + i * sizeof(u64), sizeof(address));
        // Each address stands for a whole block. Collecting them in a range set first lets the
        // cache be asked per range instead of per reported block.
        fault_ranges->Add(address, address + page_size);
        LOG_INFO("Render.Vulkan", "Accessed non-GPU cached memory at {:#x}", address);
    }
    u32 ranges = 0;
    // Through the arena road: every reported block must end up resident, small ranges included.
    fault_ranges->ForEach([&](u64 begin, u64 end) {
        buffer_cache.ObtainArenaBuffer(begin, static_cast<u32>(end - begin), false, false);
        ++ranges;
    });
    last_follow_up = {count, listed, ranges};
    ++completed_follow_ups;
    // Marks the slot as free, so the next parse that uses it does not wait. It comes last, after
    // the list has been read.
    slot_ticks[slot] = 0;
}

} // namespace VideoCore
