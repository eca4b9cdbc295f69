// A pipeline key builder without programs for draw preparation without a device: every slot a
// worker reaches is refused.
#pragma once

#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_pipeline_selection.h"

namespace DrawPrepTest {

class NoPrograms final : public Vulkan::PipelineKeyBuilder {
public:
    NoPrograms() : PipelineKeyBuilder{Vulkan::PipelineDeviceCaps{}, Shader::Profile{}} {}
    Vulkan::ProgramResult GetProgram(Vulkan::PipelineSelection&, Shader::HwStage, Shader::SwStage,
                                     const Shader::ShaderParams&,
                                     Shader::Backend::Bindings&) override {
        return {};
    }

protected:
    const AmdGpu::ComputeProgram& DispatchedProgram() const override {
        return compute;
    }
    AmdGpu::ComputeProgram compute{};
};

} // namespace DrawPrepTest
