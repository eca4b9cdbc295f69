// Stands in for the dynamic-state commands of the Vulkan dispatcher: while a CommandLog lives, every
// vkCmdSet* call that the dynamic-state commit makes is written as one line of text ("DepthTestEnable
// 1", "StencilReference FrontAndBack 7"), so tests compare what was recorded without a device.
#pragma once

#include <string>
#include <vector>

#include "video_core/renderer_vulkan/vk_dynamic_state.h"

namespace orvex::test {

class CommandLog {
public:
    CommandLog();
    ~CommandLog();
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    // The lines written since the last call.
    std::vector<std::string> Take();

    // A record callable that runs each closure at once on a placeholder command buffer.
    auto Recorder() {
        return [](auto&& closure) { closure(Placeholder()); };
    }
    static vk::CommandBuffer Placeholder();

private:
    vk::detail::DispatchLoaderDynamic saved;
    Vulkan::PFN_CmdSetAttachmentFeedbackLoopEnableEXT saved_feedback_loop;
};

} // namespace orvex::test
