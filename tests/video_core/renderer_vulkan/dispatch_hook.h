// Puts a test's own function in place of one entry point of the default dispatcher, through which
// every Vulkan call of the GPU side goes, for the life of the object: to watch what code records,
// or to make a query or a present answer what a driver rarely does. The replacement usually
// forwards to Original().
#pragma once

#include "video_core/renderer_vulkan/vk_common.h"

namespace VulkanTest {

template <typename Fn>
class DispatchHook {
public:
    DispatchHook(Fn& slot_, Fn replacement) : slot{slot_}, original{slot_} {
        slot = replacement;
    }
    ~DispatchHook() {
        slot = original;
    }
    DispatchHook(const DispatchHook&) = delete;
    DispatchHook& operator=(const DispatchHook&) = delete;

    Fn Original() const {
        return original;
    }

private:
    Fn& slot;
    Fn original;
};

template <typename Fn>
DispatchHook(Fn&, Fn) -> DispatchHook<Fn>;

inline vk::detail::DispatchLoaderDynamic& Dispatcher() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

} // namespace VulkanTest
