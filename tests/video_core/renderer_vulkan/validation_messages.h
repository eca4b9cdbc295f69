// Collects the warnings and errors the validation layer reports, so a test can check that it ran
// without any.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "video_core/renderer_vulkan/vk_common.h"

namespace VulkanTest {

class ValidationMessages {
public:
    // Starts collecting warning and error messages of `types` from `instance`.
    vk::Result Install(vk::Instance instance, vk::DebugUtilsMessageTypeFlagsEXT types) {
        vk::DebugUtilsMessengerCreateInfoEXT info{};
        info.messageSeverity = vk::DebugUtilsMessageSeverityFlagBitsEXT::eWarning |
                               vk::DebugUtilsMessageSeverityFlagBitsEXT::eError;
        info.messageType = types;
        info.pfnUserCallback = &ValidationMessages::Collect;
        info.pUserData = this;
        auto [result, created] = instance.createDebugUtilsMessengerEXT(info);
        messenger = created;
        return result;
    }

    void Remove(vk::Instance instance) {
        if (messenger) {
            instance.destroyDebugUtilsMessengerEXT(messenger);
            messenger = nullptr;
        }
    }

    // The messages so far; collecting starts over.
    std::vector<std::string> Take() {
        std::scoped_lock lock{mutex};
        return std::exchange(messages, {});
    }

private:
    static VKAPI_ATTR VkBool32 VKAPI_CALL Collect(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                  VkDebugUtilsMessageTypeFlagsEXT,
                                                  const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                  void* user) {
        auto* self = static_cast<ValidationMessages*>(user);
        std::scoped_lock lock{self->mutex};
        self->messages.emplace_back(data->pMessage ? data->pMessage : "(no text)");
        return VK_FALSE;
    }

    vk::DebugUtilsMessengerEXT messenger;
    std::mutex mutex;
    std::vector<std::string> messages;
};

} // namespace VulkanTest
