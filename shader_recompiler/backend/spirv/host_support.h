// What the host device offers that changes generated code but is not part of the stored profile:
// the pipeline cache takes it from the device and passes it to the backend beside the profile.
#pragma once

#include "common/types.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/stage.h"

namespace Shader::Backend::SPIRV {

struct HostSupport {
    static constexpr u32 AllStages = (1u << NumSwStages) - 1;

    // Bit n: logical stage n (Shader::SwStage) may use subgroup operations.
    u32 subgroup_stages = AllStages;
    // Arrays of storage images (one per mip level) may be indexed by a value computed at run
    // time; otherwise the level is selected among constant indices.
    bool storage_image_array_dynamic_indexing = true;

    bool HasSubgroups(SwStage stage) const {
        return (subgroup_stages >> static_cast<u32>(stage) & 1) != 0;
    }
};

HostSupport MakeHostSupport(const DeviceProperties& device);

} // namespace Shader::Backend::SPIRV
