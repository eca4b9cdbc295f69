/*
 * Hands out descriptor numbers in two walks that must agree: AssignStageBindings records every
 * binding in a list, while AdvanceStageBindings only moves the counters by the same totals. Both
 * size images through ImageDescriptorCount, so changing one walk without the other shifts the
 * numbers of the stages that follow. The caller's Bindings carries the position from stage to
 * stage.
 */
#include "shader_recompiler/backend/descriptor_bindings.h"

#include <bit>

#include "shader_recompiler/info.h"

namespace Shader::Backend {

u32 ImageDescriptorCount(const Info& info, const ImageResource& image) {
    if (image.mip_mode != MipMode::ShaderSelects) {
        return 1;
    }
    // Base level 2 and last level 5 give 5 - 2 + 1 = 4 descriptors.
    const AmdGpu::Image sharp = image.GetSharp(info);
    // A T# whose last level lies below its base names no level range; it still takes one binding
    // rather than wrapping around to billions of descriptors.
    return sharp.last_level() >= sharp.base_level() ? sharp.last_level() - sharp.base_level() + 1 : 1;
}

StageBindings AssignStageBindings(const Info& info, Bindings& bindings) {
    StageBindings stage;
    stage.first_buffer_slot = bindings.buffer_slot;
    const auto take = [&bindings](std::vector<DescriptorBinding>& list, DescriptorKind kind, u32 count) {
        list.push_back({kind, bindings.binding_slot, count});
        bindings.binding_slot += count;
    };
    for (size_t i = 0; i < info.buffers.size(); ++i) {
        take(stage.buffers, DescriptorKind::StorageBuffer, 1);
        ++bindings.buffer_slot;
    }
    for (const ImageResource& image : info.images) {
        const DescriptorKind kind =
            image.is_written ? DescriptorKind::StorageImage : DescriptorKind::SampledImage;
        take(stage.images, kind, ImageDescriptorCount(info, image));
    }
    for (size_t i = 0; i < info.samplers.size(); ++i) {
        take(stage.samplers, DescriptorKind::Sampler, 1);
    }
    return stage;
}

void AdvanceStageBindings(const Info& info, Bindings& bindings) {
    u32 descriptors = static_cast<u32>(info.buffers.size() + info.samplers.size());
    for (const ImageResource& image : info.images) {
        descriptors += ImageDescriptorCount(info, image);
    }
    // Two buffers, one four-level image array and one sampler move binding_slot by 2 + 4 + 1 = 7.
    bindings.binding_slot += descriptors;
    bindings.buffer_slot += static_cast<u32>(info.buffers.size());
    // AssignStageBindings leaves this counter alone. A ud_mask of 0b1011 moves it by 3.
    bindings.user_data_slot += static_cast<u32>(std::popcount(info.ud_mask));
}

} // namespace Shader::Backend
