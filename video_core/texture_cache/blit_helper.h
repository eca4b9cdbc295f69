// The fragment-shader passes the transfer runtime needs for copies that Vulkan's transfer commands
// cannot do: between sample counts, and colour values into a multisampled depth image.
#pragma once

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace VideoCore {

class BlitHelper {
public:
    virtual ~BlitHelper() = default;

    // The source is in SHADER_READ_ONLY_OPTIMAL, the destination in DEPTH_STENCIL_ATTACHMENT_OPTIMAL.
    virtual void ReinterpretColorAsMsDepth(u32 width, u32 height, u32 num_samples,
                                           vk::Format src_format, vk::Format dst_format,
                                           vk::Image src, vk::Image dst) = 0;
    // The source is in SHADER_READ_ONLY_OPTIMAL, the destination in COLOR_ATTACHMENT_OPTIMAL, where
    // it is left after colour-attachment writes.
    virtual void CopyBetweenMsImages(u32 width, u32 height, u32 num_samples, vk::Format format,
                                     bool src_msaa, vk::Image src, vk::Image dst) = 0;
};

} // namespace VideoCore
