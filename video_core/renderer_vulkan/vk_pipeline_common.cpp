/*
 * Turns a pipeline's stage infos into its Vulkan layouts and binds resources for its draws and
 * dispatches. The stages must be filled in first: the set layout is derived from them, and the
 * pipeline layout is then built around the set layout. The choice made with the set layout, push
 * descriptors or heap sets, later steers how each bind is recorded. Commands may run after the
 * caller has returned, so whatever they need is captured by value, copied into the scheduler's
 * record memory or already written to a descriptor set.
 */
#include "video_core/renderer_vulkan/vk_pipeline_common.h"

#include <cstring>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/descriptor_bindings.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_wave_stats.h"

namespace Vulkan {

namespace {

vk::DescriptorType TypeOf(Shader::Backend::DescriptorKind kind) {
    using Kind = Shader::Backend::DescriptorKind;
    // Without a default case the compiler can warn when a new kind is not handled here. A value
    // outside the enum ends in the message below.
    switch (kind) {
    case Kind::StorageBuffer:
        return vk::DescriptorType::eStorageBuffer;
    case Kind::SampledImage:
        return vk::DescriptorType::eSampledImage;
    case Kind::StorageImage:
        return vk::DescriptorType::eStorageImage;
    case Kind::Sampler:
        return vk::DescriptorType::eSampler;
    }
    UNREACHABLE_MSG("Unknown descriptor kind {}", static_cast<u32>(kind));
}

// Copies `count` elements of `source` into the current record chunk; null when there are none.
template <typename T>
const T* CopyToChunk(Scheduler& scheduler, const T* source, u32 count) {
    // A write normally fills just one of its three array pointers, so the unused ones stay null.
    if (source == nullptr || count == 0) {
        return nullptr;
    }
    void* copy = scheduler.AllocateRecordData(sizeof(T) * count);
    ASSERT(copy != nullptr);
    std::memcpy(copy, source, sizeof(T) * count);
    return static_cast<const T*>(copy);
}

} // namespace

SetLayoutBindings CollectSetBindings(const StageInfos& stages) {
    SetLayoutBindings set;
    // Shared by all stages and never reset between them, which keeps the binding numbers unique in
    // the set. If the fragment stage has two buffers and one image of one descriptor each, it
    // takes 0 to 2, and the next present stage starts at 3.
    Shader::Backend::Bindings counters{};
    for (u32 s = 0; s < Shader::NumSwStages; ++s) {
        if (stages[s] == nullptr) {
            continue;
        }
        const vk::ShaderStageFlags stage_bit = LogicalStageToStageBit[s];
        const Shader::Backend::StageBindings stage =
            Shader::Backend::AssignStageBindings(*stages[s], counters);
        for (const auto* list : {&stage.buffers, &stage.images, &stage.samplers}) {
            for (const Shader::Backend::DescriptorBinding& b : *list) {
                set.bindings.push_back({b.binding, TypeOf(b.kind), b.count, stage_bit, nullptr});
            }
        }
    }
    // The counter started at 0, so its final value is the total.
    set.descriptors = counters.binding_slot;
    return set;
}

// Creates no Vulkan objects and leaves the cache argument unused; the stages are all null until a
// derived class sets them.
Pipeline::Pipeline(const Instance& instance_, Scheduler& scheduler_, DescriptorHeap& desc_heap_,
                   const Shader::Profile& profile_, vk::PipelineCache, bool is_compute_)
    : instance{instance_}, scheduler{scheduler_}, desc_heap{desc_heap_}, profile{profile_},
      is_compute{is_compute_} {}

Pipeline::~Pipeline() = default;

void Pipeline::BuildSetLayout() {
    const SetLayoutBindings set = CollectSetBindings(stages);
    uses_push_descriptors = set.descriptors < instance.GetPushDescriptorProperties().maxPushDescriptors;
    vk::DescriptorSetLayoutCreateInfo create_info{};
    if (uses_push_descriptors) {
        // The flag has to agree with the way BindResources binds: Vulkan accepts pushed
        // descriptors only for a layout created with it, and does not allow sets to be allocated
        // from such a layout.
        create_info.flags = vk::DescriptorSetLayoutCreateFlagBits::ePushDescriptorKHR;
    }
    create_info.bindingCount = static_cast<u32>(set.bindings.size());
    // Points into `set`, which therefore has to live until the layout is created.
    create_info.pBindings = set.bindings.data();
    auto [result, layout] = instance.GetDevice().createDescriptorSetLayoutUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} descriptor set layout: {}",
               is_compute ? "compute" : "graphics", vk::to_string(result));
    desc_set_layout = std::move(layout);
}

void Pipeline::BuildPipelineLayout(std::string_view debug_name) {
    // BindResources pushes with the same stage mask and the full size of this range. Vulkan
    // requires the two masks to agree, so change them together.
    const vk::PushConstantRange push_range{is_compute ? vk::ShaderStageFlagBits::eCompute
                                                      : vk::ShaderStageFlagBits::eAllGraphics,
                                           0, sizeof(Shader::PushData)};
    const vk::DescriptorSetLayout set_layout = *desc_set_layout;
    vk::PipelineLayoutCreateInfo create_info{};
    create_info.setLayoutCount = 1;
    create_info.pSetLayouts = &set_layout;
    create_info.pushConstantRangeCount = 1;
    create_info.pPushConstantRanges = &push_range;
    auto [result, layout] = instance.GetDevice().createPipelineLayoutUnique(create_info);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create {} pipeline layout: {}",
               is_compute ? "compute" : "graphics", vk::to_string(result));
    pipeline_layout = std::move(layout);
    SetObjectName(instance.GetDevice(), *pipeline_layout, "{} PipelineLayout {}",
                  is_compute ? "Compute" : "Graphics", debug_name);
}

void Pipeline::BindResources(std::vector<vk::WriteDescriptorSet>& writes,
                             const Shader::PushData& push_data) const {
    const vk::PipelineBindPoint bind_point =
        is_compute ? vk::PipelineBindPoint::eCompute : vk::PipelineBindPoint::eGraphics;
    const vk::ShaderStageFlags push_stages =
        is_compute ? vk::ShaderStageFlagBits::eCompute : vk::ShaderStageFlagBits::eAllGraphics;
    // Recorded even when there is nothing else to bind. The lambda owns a copy of the data, since
    // the command may run after the caller's `push_data` is gone.
    scheduler.Record([layout = *pipeline_layout, push_stages, push_data](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushConstants(layout, push_stages, 0, sizeof(push_data), &push_data);
    });
    if (writes.empty()) {
        return;
    }
    if (!uses_push_descriptors) {
        const vk::DescriptorSet set = desc_heap.Commit(*desc_set_layout);
        for (vk::WriteDescriptorSet& write : writes) {
            write.dstSet = set;
        }
        // The driver reads the image and buffer arrays during this call, so the heap path needs no
        // copies of them. The recorded command carries just the set handle.
        instance.GetDevice().updateDescriptorSets(writes, {});
        scheduler.Record([bind_point, layout = *pipeline_layout, set](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindDescriptorSets(bind_point, layout, 0, set, {});
        });
        return;
    }
    PushDescriptorsRecorded(writes, bind_point);
}

void Pipeline::PushDescriptorsRecorded(const std::vector<vk::WriteDescriptorSet>& writes,
                                       vk::PipelineBindPoint bind_point) const {
    // One reservation for the writes and every array they point to, so that all of it lands in the
    // chunk of the command that uses it.
    u64 size = sizeof(vk::WriteDescriptorSet) * writes.size() + 64;
    for (const vk::WriteDescriptorSet& write : writes) {
        // On a 64-bit build, 56 bytes hold one element of each of the three arrays: 24 for a
        // buffer info, 24 for an image info and 8 for a texel buffer view. Two writes of one
        // descriptor each reserve 2 * 64 + 64 + 2 * (56 + 32) = 368 bytes.
        size += 56 * u64{write.descriptorCount} + 32;
    }
    // Must come before the first allocation, or the copies could be split between two chunks.
    scheduler.ReserveRecordData(size);
    auto* copies = static_cast<vk::WriteDescriptorSet*>(
        scheduler.AllocateRecordData(sizeof(vk::WriteDescriptorSet) * writes.size()));
    const vk::PipelineLayout layout = *pipeline_layout;
    if (copies == nullptr) {
        // Not recording into chunks: the push runs at once, from the caller's own writes.
        scheduler.Record([&writes, bind_point, layout](vk::CommandBuffer cmdbuf) {
            cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, writes);
        });
        return;
    }
    // This copies the structures but still leaves them pointing at the caller's arrays; the loop
    // below replaces those pointers with copies in the chunk.
    std::memcpy(copies, writes.data(), sizeof(vk::WriteDescriptorSet) * writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        vk::WriteDescriptorSet& copy = copies[i];
        copy.pBufferInfo = CopyToChunk(scheduler, copy.pBufferInfo, copy.descriptorCount);
        copy.pImageInfo = CopyToChunk(scheduler, copy.pImageInfo, copy.descriptorCount);
        copy.pTexelBufferView = CopyToChunk(scheduler, copy.pTexelBufferView, copy.descriptorCount);
    }
    const u32 count = static_cast<u32>(writes.size());
    // Capturing the bare pointer is enough, because `copies` lies in the same chunk as this
    // command.
    scheduler.Record([bind_point, layout, copies, count](vk::CommandBuffer cmdbuf) {
        cmdbuf.pushDescriptorSetKHR(bind_point, layout, 0, count, copies);
    });
}

std::string Pipeline::GetDebugString() const {
    std::string name;
    for (const Shader::Info* info : stages) {
        if (info == nullptr) {
            continue;
        }
        if (!name.empty()) {
            name += ',';
        }
        name += PipelineCache::GetShaderName(info->stage, info->pgm_hash);
    }
    return name;
}

void Pipeline::RecordWaveSizes() const {
    // The qualifier is needed: inside the class the plain name finds this method, not the free
    // function. The pipeline must have been created by now.
    Vulkan::RecordWaveSizes(instance, *pipeline, is_compute);
}

} // namespace Vulkan
