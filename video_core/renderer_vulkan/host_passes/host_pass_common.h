// What the host passes share: the debug label around a pass, their sampler's common form and the
// layout transition of one single-level colour image.
#pragma once

#include "common/settings.h"
#include "video_core/renderer_vulkan/vk_common.h"
#include "video_core/renderer_vulkan/vk_platform.h"

namespace Vulkan::HostPasses {

// A debug-utils label around the commands of one host pass, for graphics debuggers, while host
// markers are switched on (ORVEX_VK_MARKERS).
class HostPassLabel {
public:
    HostPassLabel(vk::CommandBuffer cmd_, const char* name)
        : cmd{cmd_}, active{EmulatorSettingsImpl::IsVkHostMarkersEnabled() && IsDebugUtilsEnabled()} {
        if (active) {
            vk::DebugUtilsLabelEXT label{};
            label.pLabelName = name;
            cmd.beginDebugUtilsLabelEXT(label);
        }
    }
    ~HostPassLabel() {
        if (active) {
            cmd.endDebugUtilsLabelEXT();
        }
    }

    HostPassLabel(const HostPassLabel&) = delete;
    HostPassLabel& operator=(const HostPassLabel&) = delete;

private:
    vk::CommandBuffer cmd;
    bool active;
};

// Linear filtering within level 0, edges clamped; the passes adjust what differs.
inline vk::SamplerCreateInfo LinearClampSamplerInfo() {
    vk::SamplerCreateInfo info{};
    info.magFilter = vk::Filter::eLinear;
    info.minFilter = vk::Filter::eLinear;
    info.mipmapMode = vk::SamplerMipmapMode::eNearest;
    info.addressModeU = vk::SamplerAddressMode::eClampToEdge;
    info.addressModeV = vk::SamplerAddressMode::eClampToEdge;
    info.addressModeW = vk::SamplerAddressMode::eClampToEdge;
    info.borderColor = vk::BorderColor::eFloatTransparentBlack;
    return info;
}

// A barrier of level 0, layer 0 of a colour image, without a queue-family transfer.
inline vk::ImageMemoryBarrier2 ColorImageBarrier(vk::Image image, vk::ImageLayout old_layout,
                                                 vk::ImageLayout new_layout,
                                                 vk::PipelineStageFlags2 src_stage,
                                                 vk::AccessFlags2 src_access,
                                                 vk::PipelineStageFlags2 dst_stage,
                                                 vk::AccessFlags2 dst_access) {
    return vk::ImageMemoryBarrier2{src_stage,
                                   src_access,
                                   dst_stage,
                                   dst_access,
                                   old_layout,
                                   new_layout,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   VK_QUEUE_FAMILY_IGNORED,
                                   image,
                                   {vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}};
}

// Records image barriers as one dependency.
inline void RecordBarriers(vk::CommandBuffer cmd, vk::ArrayProxy<const vk::ImageMemoryBarrier2> barriers) {
    cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
}

} // namespace Vulkan::HostPasses
