// The rules resource binding decides by, as functions of plain values and register files: the
// viewport transform the push data starts with, where an unaligned buffer binding starts, how much
// shared memory a dispatch moves to storage, and whether a pipeline's resources fit the per-draw
// lists.
#pragma once

#include "common/types.h"
#include "shader_recompiler/params.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_pipeline_common.h"

namespace AmdGpu {
struct ComputeProgram;
struct Image;
}

namespace Vulkan {

// Capacities of the per-draw lists.
inline constexpr u32 MaxDrawBufferInfos = 40;
inline constexpr u32 MaxDrawImageInfos = 64;
inline constexpr u32 MaxDrawBoundImages = 64;
inline constexpr u32 MaxDrawBufferAccesses = 40;

// Whether a T# binds: a null one (no base or no format) binds a null view silently, one the host
// cannot use (past the address space, an unknown format) with a warning.
enum class SharpUse { Null, Rejected, Bind };
SharpUse ClassifySharp(const AmdGpu::Image& sharp);

// Push data with viewport 0's transform as PA_CL_VTE_CNTL enables it: offsets 0 and scales 1 where
// it does not; everything else zero.
Shader::PushData ViewportPushData(const AmdGpu::Regs& regs);

// A binding that starts `offset` bytes into its host buffer, moved down to the offset alignment:
// the shader adds `adjust` to every access.
struct AlignedBinding {
    u64 offset = 0;
    u64 size = 0;
    u32 adjust = 0;
};
AlignedBinding AlignBinding(u64 offset, u64 size, u64 alignment);

// Shared memory of a whole dispatch, groups times bytes per group, in 64 bits.
u64 SharedMemoryBytes(const AmdGpu::ComputeProgram& program);

// What a pipeline's stages put into the per-draw lists.
struct BindingDemand {
    u32 buffers = 0;      // buffer infos and at most as many accesses
    u32 image_infos = 0;  // image descriptors and samplers
    u32 images = 0;       // image descriptors: each may bind an image
};
BindingDemand DemandOf(const StageInfos& stages);
// Whether the demand fits beside the targets already bound.
bool FitsDrawLists(const BindingDemand& demand, u32 bound_targets);

} // namespace Vulkan
