// Descriptor set 0 of a pipeline: one running binding number over the stages in pipeline order,
// and within a stage every buffer, then every image, then every sampler in list order. The SPIR-V
// backend declares its resources with these numbers, the pipeline layout is built from them and
// the draw path writes its descriptors to them, so all three take them from here.
#pragma once

#include <vector>

#include "common/types.h"
#include "shader_recompiler/params.h"

namespace Shader {
struct Info;
struct ImageResource;
} // namespace Shader

namespace Shader::Backend {

enum class DescriptorKind : u8 {
    StorageBuffer, // every buffer, never a uniform buffer
    SampledImage,  // an image the shader only reads
    StorageImage,  // an image the shader writes
    Sampler,
};

struct DescriptorBinding {
    DescriptorKind kind;
    u32 binding;
    u32 count; // descriptors at this binding; the next binding follows after them

    constexpr bool operator==(const DescriptorBinding&) const = default;
};

// The bindings of one stage, each list in the order of the Info's resource list.
struct StageBindings {
    std::vector<DescriptorBinding> buffers;
    std::vector<DescriptorBinding> images;
    std::vector<DescriptorBinding> samplers;
    u32 first_buffer_slot = 0; // running buffer number of buffers[0] (its PushData offset byte)
};

// Numbers the stage's resources from `bindings.binding_slot` on, and advances `binding_slot` past
// them and `buffer_slot` by the number of buffers. Call it for the pipeline's stages in order
// (fragment, tessellation control, tessellation evaluation, vertex, geometry, compute) with one
// Bindings that starts at zero.
StageBindings AssignStageBindings(const Info& info, Bindings& bindings);

// Advances `bindings` as compiling the stage does, for a stage whose module already exists: the
// binding and buffer counters as AssignStageBindings moves them, the user-data counter by the
// registers the stage pushes.
void AdvanceStageBindings(const Info& info, Bindings& bindings);

// Descriptors an image takes: its T#'s mip levels (last minus base plus one) when the shader
// declares it as an array over them, else 1.
u32 ImageDescriptorCount(const Info& info, const ImageResource& image);

} // namespace Shader::Backend
