// One Vulkan device on the software driver with the validation layer for every scheduler, pool and
// staging test, and a host-visible buffer made from plain device memory for reading back what the
// GPU wrote. Any warning or error of the layer fails the test that is running.
#pragma once

#include <atomic>
#include <cstdio>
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

// The instance with a messenger that turns every warning or error of the layer, on whichever
// thread it is reported, into a failure of the running test. At process exit, when no test runs,
// the messages go to stderr.
class ValidatedInstance {
public:
    ValidatedInstance() : ValidatedInstance([] { return std::make_unique<Vulkan::Instance>(-1, true); }) {}

    // An instance made by `make` (with validation enabled), for instance one on a window.
    template <typename Make>
    explicit ValidatedInstance(Make&& make) {
        EXPECT_TRUE(VulkanTest::SoftwareDriverPresent());
        EXPECT_TRUE(VulkanTest::ValidationLayerPresent());
        instance = make();
        using Severity = vk::DebugUtilsMessageSeverityFlagBitsEXT;
        using Type = vk::DebugUtilsMessageTypeFlagBitsEXT;
        vk::DebugUtilsMessengerCreateInfoEXT info{};
        info.messageSeverity = Severity::eWarning | Severity::eError;
        info.messageType = Type::eGeneral | Type::eValidation | Type::ePerformance;
        info.pfnUserCallback = &ValidatedInstance::Report;
        const auto [result, created] = instance->GetInstance().createDebugUtilsMessengerEXT(info);
        EXPECT_EQ(result, vk::Result::eSuccess) << "no debug messenger: " << vk::to_string(result);
        messenger = created;
    }
    ~ValidatedInstance() {
        in_tests = false;
        instance->GetInstance().destroyDebugUtilsMessengerEXT(messenger);
    }

    std::unique_ptr<Vulkan::Instance> instance;

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL Report(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                 VkDebugUtilsMessageTypeFlagsEXT,
                                                 const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                 void*) {
        const char* text = data && data->pMessage ? data->pMessage : "(no text)";
        if (data != nullptr && ignore_general_layout_copies.load() &&
            static_cast<u32>(data->messageIdNumber) == general_layout_copy_hint) {
            return VK_FALSE;
        }
        if (in_tests) {
            ADD_FAILURE() << "validation message: " << text;
        } else {
            std::fprintf(stderr, "validation message after the tests: %s\n", text);
        }
        return VK_FALSE;
    }

public:
    // The performance hint that a copy reads an image in the general layout, for programs whose code
    // copies from the layout the image stays in on purpose.
    static inline std::atomic<bool> ignore_general_layout_copies{false};

private:
    static constexpr u32 general_layout_copy_hint = 0x4dae5635;
    static inline std::atomic<bool> in_tests{true};
    vk::DebugUtilsMessengerEXT messenger;
};

inline Vulkan::Instance& SharedInstance() {
    static ValidatedInstance validated;
    return *validated.instance;
}

// A host-visible, coherent buffer of u32 words.
class HostBuffer {
public:
    HostBuffer(const Vulkan::Instance& instance, vk::DeviceSize size,
               vk::BufferUsageFlags usage = vk::BufferUsageFlagBits::eTransferDst |
                                            vk::BufferUsageFlagBits::eTransferSrc)
        : device{instance.GetDevice()} {
        vk::BufferCreateInfo buffer_info{};
        buffer_info.size = size;
        buffer_info.usage = usage;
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
