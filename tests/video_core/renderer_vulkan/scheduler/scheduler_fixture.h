// One Vulkan device on the software driver for every scheduler test, and a host-visible buffer made
// from plain device memory for reading back what the GPU wrote.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/types.h"
#include "tests/video_core/renderer_vulkan/vulkan_test_paths.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace SchedulerTest {

// Whether this run expects the draw scheduler's recorder thread (ORVEX_VK_RECORD_THREAD not '0').
inline bool RecorderExpected() {
    const char* value = std::getenv("ORVEX_VK_RECORD_THREAD");
    return value == nullptr || value[0] != '0';
}

inline Vulkan::Instance& SharedInstance() {
    static std::unique_ptr<Vulkan::Instance> instance = [] {
        EXPECT_TRUE(VulkanTest::SoftwareDriverPresent());
        return std::make_unique<Vulkan::Instance>(-1, false);
    }();
    return *instance;
}

// A host-visible, coherent buffer of u32 words.
class HostBuffer {
public:
    HostBuffer(const Vulkan::Instance& instance, vk::DeviceSize size) : device{instance.GetDevice()} {
        vk::BufferCreateInfo buffer_info{};
        buffer_info.size = size;
        buffer_info.usage =
            vk::BufferUsageFlagBits::eTransferDst | vk::BufferUsageFlagBits::eTransferSrc;
        buffer = Vulkan::Check(device.createBuffer(buffer_info));
        const vk::MemoryRequirements requirements = device.getBufferMemoryRequirements(buffer);
        const auto& memory_properties = instance.GetMemoryProperties();
        const vk::MemoryPropertyFlags wanted =
            vk::MemoryPropertyFlagBits::eHostVisible | vk::MemoryPropertyFlagBits::eHostCoherent;
        u32 type = UINT32_MAX;
        for (u32 i = 0; i < memory_properties.memoryTypeCount; ++i) {
            if ((requirements.memoryTypeBits & (1u << i)) &&
                (memory_properties.memoryTypes[i].propertyFlags & wanted) == wanted) {
                type = i;
                break;
            }
        }
        EXPECT_NE(type, UINT32_MAX) << "no host-visible coherent memory type";
        vk::MemoryAllocateInfo alloc_info{};
        alloc_info.allocationSize = requirements.size;
        alloc_info.memoryTypeIndex = type;
        memory = Vulkan::Check(device.allocateMemory(alloc_info));
        Vulkan::Check(device.bindBufferMemory(buffer, memory, 0));
        words = static_cast<u32*>(Vulkan::Check(device.mapMemory(memory, 0, VK_WHOLE_SIZE)));
    }
    ~HostBuffer() {
        device.unmapMemory(memory);
        device.destroyBuffer(buffer);
        device.freeMemory(memory);
    }
    HostBuffer(const HostBuffer&) = delete;
    HostBuffer& operator=(const HostBuffer&) = delete;

    vk::Buffer Handle() const {
        return buffer;
    }
    volatile u32* Words() const {
        return words;
    }

private:
    vk::Device device;
    vk::Buffer buffer;
    vk::DeviceMemory memory;
    u32* words = nullptr;
};

} // namespace SchedulerTest
