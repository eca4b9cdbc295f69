// What the pipeline object tests share: the validated device of the scheduler tests, a scheduler and
// descriptor heap for the pipelines, shader records with resources, host-visible storage buffers and
// small sampled images, and counters put in front of the dispatcher's bind commands.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "shader_recompiler/profile.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_descriptor_heap.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_shader_util.h"

namespace PipelineTest {

using SchedulerTest::SharedInstance;

// A scheduler (with or without its recorder thread), the heap the pipelines commit sets from and
// the host profile they keep a reference to.
struct PipelineEnv {
    // The heap is built from the scheduler, so the scheduler must exist first. The order of the
    // members below ensures this, not the order of this initializer list.
    explicit PipelineEnv(bool use_recorder = true)
        : scheduler{SharedInstance(), use_recorder},
          heap{SharedInstance(), scheduler, Vulkan::DescriptorHeapSizes} {}

    // Keep this above the heap: members are built in declaration order and destroyed in reverse,
    // so the heap goes away while its scheduler still exists.
    Vulkan::Scheduler scheduler;
    Vulkan::DescriptorHeap heap;
    Shader::Profile profile{};
};

// A compute stage's record with the given resources. The per-level image (when asked for) has an
// inline T# with levels 0 to levels - 1.
inline Shader::Info ComputeInfo(u32 buffers, u32 images = 0, u32 samplers = 0,
                                u32 per_level_images = 0, u32 levels = 1, u64 hash = 0xc0de) {
    // Plain images go in before per-level ones, so binding order follows from the counts: with
    // images = 2 and per_level_images = 1, the per-level image is at index 2 of info.images.
    Shader::Info info{Shader::HwStage::Cs, Shader::SwStage::Compute, hash};
    for (u32 i = 0; i < buffers; ++i) {
        info.buffers.push_back({});
    }
    for (u32 i = 0; i < images; ++i) {
        info.images.push_back({});
    }
    for (u32 i = 0; i < per_level_images; ++i) {
        Shader::ImageResource image{};
        AmdGpu::Image sharp = AmdGpu::Image::Null();
        sharp.set_base_level(0);
        // Levels must be at least 1, since the unsigned subtraction wraps at 0. With levels = 4
        // the T# covers levels 0 to 3.
        sharp.set_last_level(levels - 1);
        // The copy is made after both level fields are set, because later changes to the local T#
        // would not reach the record.
        std::memcpy(image.inline_dwords.data(), sharp.dword.data(), sizeof(sharp.dword));
        image.mip_mode = Shader::MipMode::ShaderSelects;
        info.images.push_back(image);
    }
    for (u32 i = 0; i < samplers; ++i) {
        info.samplers.push_back({});
    }
    return info;
}

// Returns the lowest memory type index that type_bits allows and that has all the wanted flags.
// With type_bits 0b110, type 0 is skipped even if its flags fit. Empty wanted flags accept the
// first allowed type.
inline u32 MemoryType(u32 type_bits, vk::MemoryPropertyFlags wanted) {
    const auto& properties = SharedInstance().GetMemoryProperties();
    for (u32 i = 0; i < properties.memoryTypeCount; ++i) {
        if ((type_bits & (1u << i)) &&
            (properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
            return i;
        }
    }
    // This records a test failure without leaving the function, so the caller goes on with type 0
    // and the test is already marked as failed.
    ADD_FAILURE() << "no memory type with the wanted properties";
    return 0;
}

// A host-visible, coherent storage buffer of u32 words, zeroed, with its descriptor.
class StorageBuffer {
public:
    // The size is given in words and the buffer is made in bytes: the default 16 words are 64
    // bytes.
    explicit StorageBuffer(u32 words_count = 16)
        : buffer{SharedInstance(), words_count * 4u, vk::BufferUsageFlagBits::eStorageBuffer},
          words{const_cast<u32*>(buffer.Words())},
          descriptor{buffer.Handle(), 0, VK_WHOLE_SIZE} {
        std::memset(words, 0, words_count * 4u);
    }

    // Must stay the first member: the pointer and the descriptor below are initialized from it and
    // are valid only as long as it lives.
    SchedulerTest::HostBuffer buffer;
    u32* words;
    vk::DescriptorBufferInfo descriptor;
};

// A 1x1 R32_UINT image cleared to a value, ready for sampling, with its view.
class ValueImage {
public:
    // The image, its memory and its view exist when the constructor returns, but the clear is only
    // recorded. The value is there once the scheduler's work has run on the device, so work that
    // samples the image must be recorded after this.
    ValueImage(Vulkan::Scheduler& scheduler, u32 value) : device{SharedInstance().GetDevice()} {
        vk::ImageCreateInfo info{};
        info.imageType = vk::ImageType::e2D;
        info.format = vk::Format::eR32Uint;
        info.extent = vk::Extent3D{1, 1, 1};
        info.mipLevels = 1;
        info.arrayLayers = 1;
        info.usage = vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst;
        image = Vulkan::Check(device.createImage(info));
        const auto requirements = device.getImageMemoryRequirements(image);
        memory = Vulkan::Check(device.allocateMemory(
            {requirements.size, MemoryType(requirements.memoryTypeBits, {})}));
        // Vulkan requires memory to be bound before a view of the image is created.
        Vulkan::Check(device.bindImageMemory(image, memory, 0));
        vk::ImageViewCreateInfo view_info{};
        view_info.image = image;
        view_info.viewType = vk::ImageViewType::e2D;
        view_info.format = info.format;
        view_info.subresourceRange = {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
        view = Vulkan::Check(device.createImageView(view_info));
        // The handle and the value are captured by copy because a recorder thread may run this
        // later, so the lambda does not read members of this object.
        scheduler.Record([image = image, value](vk::CommandBuffer cmdbuf) {
            const vk::ImageSubresourceRange range{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
            // The old layout keeps its default, undefined, which lets the driver discard the
            // contents. The clear overwrites the whole image anyway.
            vk::ImageMemoryBarrier to_transfer{};
            to_transfer.dstAccessMask = vk::AccessFlagBits::eTransferWrite;
            to_transfer.newLayout = vk::ImageLayout::eTransferDstOptimal;
            to_transfer.image = image;
            to_transfer.subresourceRange = range;
            to_transfer.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            to_transfer.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTopOfPipe,
                                   vk::PipelineStageFlagBits::eTransfer, {}, {}, {}, to_transfer);
            vk::ClearColorValue color;
            // The format is an unsigned integer one, so the clear goes through the uint32 member.
            // Only the first component is stored.
            color.uint32 = std::array<u32, 4>{value, 0, 0, 0};
            cmdbuf.clearColorImage(image, vk::ImageLayout::eTransferDstOptimal, color, range);
            // Copies the image, range and queue families, so only the access masks and layouts
            // need to change.
            vk::ImageMemoryBarrier to_read = to_transfer;
            to_read.srcAccessMask = vk::AccessFlagBits::eTransferWrite;
            to_read.dstAccessMask = vk::AccessFlagBits::eShaderRead;
            to_read.oldLayout = vk::ImageLayout::eTransferDstOptimal;
            to_read.newLayout = vk::ImageLayout::eShaderReadOnlyOptimal;
            // The cleared value is made visible to compute shaders only. Sampling in another stage
            // would need that stage added here.
            cmdbuf.pipelineBarrier(vk::PipelineStageFlagBits::eTransfer,
                                   vk::PipelineStageFlagBits::eComputeShader, {}, {}, {}, to_read);
        });
        // The layout must match the one the second barrier leaves. The sampler is left empty.
        descriptor = vk::DescriptorImageInfo{{}, view, vk::ImageLayout::eShaderReadOnlyOptimal};
    }
    // Nothing here waits for the device, so finish the work that uses the image before this runs.
    // The view goes before the image it refers to.
    ~ValueImage() {
        device.destroyImageView(view);
        device.destroyImage(image);
        device.freeMemory(memory);
    }
    // A copy would destroy the same handles a second time.
    ValueImage(const ValueImage&) = delete;
    ValueImage& operator=(const ValueImage&) = delete;

    vk::Device device;
    vk::Image image;
    vk::DeviceMemory memory;
    vk::ImageView view;
    vk::DescriptorImageInfo descriptor;
};

// The three counters add up over calls, while the other fields hold the values of the latest call.
struct BindCounts {
    u32 push_constants = 0;
    u32 push_descriptors = 0;
    u32 bind_sets = 0;
    VkShaderStageFlags push_stages = 0;
    u32 push_size = 0;
    // Stays at this value until a descriptor bind of either kind is seen.
    VkPipelineBindPoint bind_point = VK_PIPELINE_BIND_POINT_MAX_ENUM;
};

// Counts the bind commands the pipelines record, forwarding each to the driver, while alive.
class BindCounter {
public:
    // The dispatcher must already hold the device's functions, as those are what gets saved and
    // forwarded to. Keep one counter alive at a time: a second would save the hooks themselves as
    // the originals, and each hook would then call itself.
    BindCounter() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        push_constants = d.vkCmdPushConstants;
        push_descriptors = d.vkCmdPushDescriptorSetKHR;
        bind_sets = d.vkCmdBindDescriptorSets;
        d.vkCmdPushConstants = &PushConstants;
        d.vkCmdPushDescriptorSetKHR = &PushDescriptors;
        d.vkCmdBindDescriptorSets = &BindSets;
        counts = BindCounts{};
    }
    ~BindCounter() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        d.vkCmdPushConstants = push_constants;
        d.vkCmdPushDescriptorSetKHR = push_descriptors;
        d.vkCmdBindDescriptorSets = bind_sets;
    }

    // Read after the recorder has replayed (a Finish of the scheduler).
    static inline BindCounts counts;

private:
    // Vulkan function pointers carry no object, so the hooks are static and so is all they use.
    static VKAPI_ATTR void VKAPI_CALL PushConstants(VkCommandBuffer cmdbuf, VkPipelineLayout layout,
                                                    VkShaderStageFlags stages, uint32_t offset,
                                                    uint32_t size, const void* values) {
        ++counts.push_constants;
        counts.push_stages = stages;
        // Overwritten by each call: pushes of 16 and then 32 bytes leave a count of 2 and a size
        // of 32.
        counts.push_size = size;
        push_constants(cmdbuf, layout, stages, offset, size, values);
    }
    static VKAPI_ATTR void VKAPI_CALL PushDescriptors(VkCommandBuffer cmdbuf,
                                                      VkPipelineBindPoint bind_point,
                                                      VkPipelineLayout layout, uint32_t set,
                                                      uint32_t count,
                                                      const VkWriteDescriptorSet* writes) {
        // Counts calls, not writes: one push of three descriptors adds 1.
        ++counts.push_descriptors;
        counts.bind_point = bind_point;
        push_descriptors(cmdbuf, bind_point, layout, set, count, writes);
    }
    static VKAPI_ATTR void VKAPI_CALL BindSets(VkCommandBuffer cmdbuf, VkPipelineBindPoint bind_point,
                                               VkPipelineLayout layout, uint32_t first, uint32_t count,
                                               const VkDescriptorSet* sets, uint32_t dynamic_count,
                                               const uint32_t* dynamic_offsets) {
        ++counts.bind_sets;
        // Shared with the push descriptor hook, so it tells the bind point of whichever call came
        // last.
        counts.bind_point = bind_point;
        bind_sets(cmdbuf, bind_point, layout, first, count, sets, dynamic_count, dynamic_offsets);
    }

    static inline PFN_vkCmdPushConstants push_constants = nullptr;
    static inline PFN_vkCmdPushDescriptorSetKHR push_descriptors = nullptr;
    static inline PFN_vkCmdBindDescriptorSets bind_sets = nullptr;
};

} // namespace PipelineTest
